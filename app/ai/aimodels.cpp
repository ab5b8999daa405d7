// SPDX-License-Identifier: GPL-3.0-or-later
#include "aimodels.h"

#include "keyvaluestore.h"

#include <QVariantMap>

Q_LOGGING_CATEGORY(tolvan::windows::lcAiChat, "tolvan.ui.ai")

namespace tolvan::windows {

// The list is a function-local static, built on the first call and shared by every later call. Its
// order is the menu order that menu() reports.
const QList<AiModel> &AiModels::all()
{
    static const QList<AiModel> models{
        {QStringLiteral("openai/gpt-5-mini"), QStringLiteral("GPT-5 Mini"),
         QStringLiteral("qrc:/chatgpt.png")},
        {QStringLiteral("google/gemini-2.5-flash"), QStringLiteral("Gemini 2.5 Flash"),
         QStringLiteral("qrc:/google.png")},
        {QStringLiteral("anthropic/claude-4.5-sonnet"), QStringLiteral("Claude 4.5 Sonnet"),
         QStringLiteral("qrc:/claude.png")},
        {QStringLiteral("x-ai/grok-4.1-fast"), QStringLiteral("Grok 4.1 Fast"),
         QStringLiteral("qrc:/xai.png")},
    };
    return models;
}

// This id is one of the table's entries, so labelOf and iconOf resolve it.
QString AiModels::defaultId()
{
    return QStringLiteral("anthropic/claude-4.5-sonnet");
}

// Linear scan of the table; the first entry whose id matches exactly wins.
QString AiModels::labelOf(const QString &id)
{
    for (const AiModel &model : all())
        if (model.id == id)
            return model.label;
    return QStringLiteral("Model");
}

QString AiModels::iconOf(const QString &id)
{
    for (const AiModel &model : all())
        if (model.id == id)
            return model.icon;
    return {};
}

// One map per model, in table order, with the keys id, label and icon, so a view can bind to them
// by name.
QVariantList AiModels::menu()
{
    QVariantList out;
    for (const AiModel &model : all())
        out.append(QVariantMap{{QStringLiteral("id"), model.id},
                               {QStringLiteral("label"), model.label},
                               {QStringLiteral("icon"), model.icon}});
    return out;
}

AiModelStore::AiModelStore(StoreOpener opener) : m_opener(std::move(opener)) {}

// The opener is run on each load and save. A missing opener is a failure named "no store". A
// missing key returns the default without a warning, since nothing chosen yet is normal. A present
// key that is not a non-empty string is logged before the default is returned. A stored string is
// returned even when the table does not list it; labelOf then shows "Model" for it.
QString AiModelStore::load()
{
    auto store =
        m_opener ? m_opener()
                 : Result<std::shared_ptr<host::KeyValueStore>>(fail(QStringLiteral("no store")));
    if (!store) {
        qCWarning(lcAiChat).noquote()
            << "Failed to load selected model from storage:" << store.error();
        return AiModels::defaultId();
    }
    const QJsonValue value = store.value()->get(QLatin1String(kKey));
    if (value.isUndefined())
        return AiModels::defaultId();
    if (!value.isString() || value.toString().isEmpty()) {
        qCWarning(lcAiChat).noquote() << "Failed to load selected model from storage:"
                                      << "the stored value is not a model id";
        return AiModels::defaultId();
    }
    return value.toString();
}

// The returned status is the failure to open the store, or else the result of set; either failure
// is logged here as well. The caller's selection is left as it is.
Status AiModelStore::save(const QString &modelId)
{
    auto store =
        m_opener ? m_opener()
                 : Result<std::shared_ptr<host::KeyValueStore>>(fail(QStringLiteral("no store")));
    Status saved =
        store ? store.value()->set(QLatin1String(kKey), modelId) : Status(fail(store.error()));
    if (!saved)
        qCWarning(lcAiChat).noquote()
            << "Failed to save selected model to storage:" << saved.error();
    return saved;
}

} // namespace tolvan::windows
