// SPDX-License-Identifier: GPL-3.0-or-later
// A bare Qt Quick window (QGuiApplication, QQmlApplicationEngine, one Rectangle and one Text) that
// writes the same "startup-trace <µs> first-frame" line as the app at its first frame, so that
// bench_startup can measure both the same way in the same run. The Qt Quick backend is the one
// the app chooses on a machine without a GPU (software) unless QT_QUICK_BACKEND says otherwise.
#include <cstdio>
#include <ctime>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        QQuickWindow::setSceneGraphBackend(QStringLiteral("software"));
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/BenchBare/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return 1;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] {
            static bool first = true;
            if (!first)
                return;
            first = false;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::fprintf(stderr, "startup-trace %lld first-frame\n",
                         static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000);
            std::fflush(stderr);
        },
        Qt::DirectConnection);
    return app.exec();
}
