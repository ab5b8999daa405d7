// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt Quick renderer chosen at start: software rasterisers (and machines without a graphics
// device) get Qt Quick's own software renderer, a GPU keeps Qt's default, and a choice made in the
// environment stands.
#include "quickbackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvan::host;

// Covers three functions. quickBackendForRenderer maps an OpenGL renderer string to a backend
// name. hasGraphicsDevice looks for device nodes under a directory. chooseQuickBackend combines
// the two unless the environment already chose.
class TestQuickBackend : public QObject
{
    Q_OBJECT

private slots:
    // An empty backend means Qt's default is kept. The match ignores case ("LLVMpipe") and finds
    // the rasteriser's name inside longer strings. The AMD row mentions LLVM and the virgl row
    // names a GPU, yet neither counts as software. An empty renderer string, no OpenGL at all,
    // also gives software.
    void backendForRenderer_data()
    {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<QString>("backend");
        QTest::newRow("llvmpipe") << "llvmpipe (LLVM 15.0.6, 256 bits)"
                                  << "software";
        QTest::newRow("llvmpipe, other case") << "LLVMpipe"
                                              << "software";
        QTest::newRow("softpipe") << "softpipe"
                                  << "software";
        QTest::newRow("swrast") << "Mesa DRI swrast"
                                << "software";
        QTest::newRow("classic software rasterizer") << "Software Rasterizer"
                                                     << "software";
        QTest::newRow("no OpenGL at all") << ""
                                          << "software";
        QTest::newRow("Intel") << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"
                               << "";
        QTest::newRow("AMD") << "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)"
                             << "";
        QTest::newRow("NVIDIA") << "NVIDIA GeForce RTX 3060/PCIe/SSE2"
                                << "";
        QTest::newRow("virgl") << "virgl (NVIDIA GeForce GTX 1080)"
                               << "";
        QTest::newRow("Apple") << "Apple M1"
                               << "";
    }

    void backendForRenderer()
    {
        QFETCH(QString, renderer);
        QFETCH(QString, backend);
        QCOMPARE(quickBackendForRenderer(renderer), backend);
    }

    // Nodes are made inside a temporary directory passed as the device root, and a trailing slash
    // makes a directory. Directories alone, even dri/by-path/, find nothing; a dri render or card
    // node, or an nvidia node, does.
    void graphicsDevice_data()
    {
        QTest::addColumn<QStringList>("nodes");
        QTest::addColumn<bool>("found");
        QTest::newRow("none") << QStringList() << false;
        QTest::newRow("empty dri folder") << QStringList{"dri/"} << false;
        QTest::newRow("other devices only") << QStringList{"null", "tty0", "dri/by-path/"} << false;
        QTest::newRow("render node") << QStringList{"dri/renderD128"} << true;
        QTest::newRow("card only") << QStringList{"dri/card0"} << true;
        QTest::newRow("NVIDIA") << QStringList{"nvidia0", "nvidiactl"} << true;
    }

    void graphicsDevice()
    {
        QFETCH(QStringList, nodes);
        QFETCH(bool, found);
        QTemporaryDir dev;
        QVERIFY(dev.isValid());
        // Parent directories come first, then empty files; existence is all the probe is given.
        for (const QString &node : nodes) {
            const QString path = dev.filePath(node);
            if (node.endsWith(u'/')) {
                QVERIFY(QDir().mkpath(path));
            } else {
                QVERIFY(QDir().mkpath(QFileInfo(path).path()));
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }
        QCOMPARE(hasGraphicsDevice(dev.path()), found);
    }

    void environmentChoiceStands()
    {
        // The test environment sets QT_QUICK_BACKEND=software: nothing is probed or changed.
        QVERIFY(qEnvironmentVariableIsSet("QT_QUICK_BACKEND"));
        const QString before = QQuickWindow::sceneGraphBackend();
        // An empty return means no backend was chosen, and the scene graph backend Qt reports
        // stays as it was.
        QCOMPARE(chooseQuickBackend(), QString());
        QCOMPARE(QQuickWindow::sceneGraphBackend(), before);
    }

    void choiceFollowsTheRenderer()
    {
        // The variable is cleared only for this call and put back right after, so the choice is
        // made as on a machine without it.
        const QByteArray saved = qgetenv("QT_QUICK_BACKEND");
        qunsetenv("QT_QUICK_BACKEND");
        const QString chosen = chooseQuickBackend();
        qputenv("QT_QUICK_BACKEND", saved);
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN)
        // On macOS and Windows nothing is chosen.
        QCOMPARE(chosen, QString());
#else
        // Without a graphics device nothing is probed: the software backend.
        QCOMPARE(chosen, hasGraphicsDevice() ? quickBackendForRenderer(probeOpenGlRenderer())
                                             : QStringLiteral("software"));
        // When software is chosen, chooseQuickBackend has also applied it to QQuickWindow.
        if (chosen == QLatin1String("software"))
            QCOMPARE(QQuickWindow::sceneGraphBackend(), QString("software"));
#endif
    }
};

QTEST_MAIN(TestQuickBackend)
#include "tst_quickbackend.moc"
