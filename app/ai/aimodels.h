// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"

#include <functional>
#include <memory>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QVariantList>

namespace tolvan::host {
class KeyValueStore;
}

namespace tolvan::windows {

Q_DECLARE_LOGGING_CATEGORY(lcAiChat)

/// A language model the AI chat offers.
struct AiModel
{
    QString id;
    QString label;
    QString icon; // resource path
};

/// The models offered, in menu order, and how an id is shown.
struct AiModels
{
    static const QList<AiModel> &all();
    static QString defaultId();
    /// The label of a model id, or "Model" for an id the table does not know.
    static QString labelOf(const QString &id);
    /// The icon of a model id; empty for an unknown one.
    static QString iconOf(const QString &id);
    /// The table for a view: {id, label, icon} each.
    static QVariantList menu();
};

/// Where the chosen model is kept: the key `selectedModel` of the shared key-value store
/// "ai-settings.json" (one file for every profile). Failures are logged, never shown: a store that
/// cannot be read gives the default model, and a selection that cannot be written stays selected.
class AiModelStore
{
public:
    using StoreOpener = std::function<Result<std::shared_ptr<host::KeyValueStore>>()>;
    static constexpr const char *kFileName = "ai-settings.json";
    static constexpr const char *kKey = "selectedModel";

    explicit AiModelStore(StoreOpener opener);

    /// The stored model id, or the default when none is stored or the store cannot be read.
    QString load();
    /// Writes the id under `selectedModel` and saves the file.
    Status save(const QString &modelId);

private:
    StoreOpener m_opener;
};

} // namespace tolvan::windows
