// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"

#include <QHash>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvan::host {

/// What is remembered of one window between runs. Size and position are the window's normal
/// (not maximised, not full-screen) geometry in logical pixels.
struct WindowState
{
    QSize size;
    std::optional<QPoint> position;
    bool maximized = false;
    bool visible = true;
    bool decorations = false;
    bool fullScreen = false;

    bool operator==(const WindowState &) const = default;
};

/// The remembered states of all window labels ever opened, kept in one JSON file. The window
/// manager updates it while windows live and saves it at exit; a file that cannot be read is
/// treated as empty (and logged), so a damaged file never stops the application.
class WindowStateStore
{
public:
    explicit WindowStateStore(QString path = {});

    /// Reads the file; a missing file is an empty store. The error is also logged.
    Status load();
    /// Writes every remembered state (two-space indented JSON, directories created first).
    Status save() const;

    std::optional<WindowState> state(const QString &label) const;
    void update(const QString &label, const WindowState &state);
    QStringList labels() const;
    QString path() const { return m_path; }

private:
    QString m_path;
    QHash<QString, WindowState> m_states;
    QStringList m_order;
};

} // namespace tolvan::host
