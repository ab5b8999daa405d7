// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tolvan::chat {

/// Registers the chat window ("chat-window.html") and the message toast ("notification.html")
/// with the page router, and the incoming-message watcher and the upload host as background duties
/// of the main window. Call once at start-up, before the first window opens.
void registerChatPages();

} // namespace tolvan::chat
