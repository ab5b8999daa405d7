// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// Conversations, messages, the chat window and message toasts.
Q_DECLARE_LOGGING_CATEGORY(lcChat)
