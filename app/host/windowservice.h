// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"

#include <optional>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tolvan::host {

/// Options for a new window, as a page asks for it.
struct WindowOptions
{
    QString title;
    int width = 0;  // logical pixels; 0 = the page's own default
    int height = 0;
    int minWidth = 0; // 0 = no minimum
    int minHeight = 0;
    bool resizable = true;
    bool decorations = false;
    bool transparent = true;
    bool center = false;
    bool alwaysOnTop = false;
    bool skipTaskbar = false;
    bool focus = true;
    bool visible = true;

    /// Options as a page gives them (keys as above; missing keys keep their defaults).
    static WindowOptions fromVariantMap(const QVariantMap &map);
};

/// Named screen positions a window can be moved to.
enum class ScreenCorner { TopRight, BottomRight };

/// The host's window service as pages use it: every window has a unique label and shows one page
/// address ("chat-window.html?contactUserId=…"). Implemented by the host's window manager.
class WindowService
{
public:
    virtual ~WindowService() = default;

    /// Opens a window; fails when the label is taken (the open window stays unchanged), the label
    /// cannot be held, or the page is unknown.
    virtual Status createWindow(const QString &label, const QString &pageAddress, const WindowOptions &options) = 0;
    virtual bool hasWindow(const QString &label) const = 0;
    /// Focus state of a window, for "is that conversation's window in front?" questions.
    virtual bool isWindowFocused(const QString &label) const = 0;
    /// `open_chat_window`: brings the chat window of that contact forward if it is open, else opens
    /// it (titled with `contactName` when given, else the user id).
    virtual Status openChatWindow(const QString &userId, const std::optional<QString> &contactName) = 0;
    /// The labels of the open windows, sorted.
    virtual QStringList windowLabels() const { return {}; }
    /// Closes a window now (as its close button would, but without asking its page); nothing
    /// for a label that is not open. The main window is hidden, never closed.
    virtual void closeWindow(const QString &label) { Q_UNUSED(label) }
};

} // namespace tolvan::host
