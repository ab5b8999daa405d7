// SPDX-License-Identifier: GPL-3.0-or-later
#include "startuptrace.h"

#include <cstdio>
#include <ctime>
#include <QQuickItem>
#include <QQuickWindow>

namespace tolvan::host {

namespace {

long long monotonicMicros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

/// The visible item named `name` in the tree under `item` (the page's root is an item child of the
/// window's content item, not a QObject child).
const QQuickItem *findShown(const QQuickItem *item, const QString &name)
{
    if (!item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (const QQuickItem *child : item->childItems())
        if (const QQuickItem *found = findShown(child, name))
            return found;
    return nullptr;
}

/// What the window shows, from the object names of its screens' items.
QByteArray screenOf(const QQuickWindow *window)
{
    const QQuickItem *content = window->contentItem();
    if (const QQuickItem *list = findShown(content, QStringLiteral("contactListView")))
        return "contacts " + QByteArray::number(list->property("count").toInt());
    if (findShown(content, QStringLiteral("emailField")))
        return "sign-in";
    if (findShown(content, QStringLiteral("initializingText")))
        return "initializing";
    return "other";
}

} // namespace

void traceStartup(QQuickWindow *window)
{
    if (!window || !qEnvironmentVariableIsSet("TOLVAN_STARTUP_TRACE"))
        return;
    auto last = std::make_shared<QByteArray>();
    // The time is read where the frame was swapped (the render thread with some backends); the
    // items are looked at on the window's own thread.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [window, last] {
            const long long swapped = monotonicMicros();
            QMetaObject::invokeMethod(
                window,
                [window, last, swapped] {
                    if (last->isNull()) {
                        std::fprintf(stderr, "startup-trace %lld first-frame\n", swapped);
                        *last = "";
                    }
                    const QByteArray screen = screenOf(window);
                    if (screen != *last) {
                        std::fprintf(stderr, "startup-trace %lld screen %s\n", swapped,
                                     screen.constData());
                        *last = screen;
                    }
                    std::fflush(stderr);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

} // namespace tolvan::host
