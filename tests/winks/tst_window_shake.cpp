// SPDX-License-Identifier: GPL-3.0-or-later
// The shake on a real window: ten moves by whole-pixel offsets around where the window stood, then
// back exactly there, driven by the shaker's own timer and the window's own position operations.
#include "windowhandle.h"
#include "windowmanager.h"
#include "windowshaker.h"

#include <QGuiApplication>
#include <QtMath>
#include <QSignalSpy>
#include <QTest>

using namespace tolvan;
using namespace tolvan::chat;

class TestWindowShake : public QObject
{
    Q_OBJECT

private slots:
    void shakesAndReturns()
    {
        host::HostWindow window(QStringLiteral("chat-u2"));
        window.setFlags(Qt::Window | Qt::FramelessWindowHint);
        window.resize(320, 240);
        window.setPosition(QPoint(211, 173));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        host::WindowHandle handle(nullptr, &window, window.label());

        const QPoint start = handle.outerPosition();
        // On a scaled screen a window stands on whole device-independent pixels only, so a move
        // lands on the nearest of them.
        const qreal ratio = window.devicePixelRatio();
        const int slack = ratio > 1 ? qCeil(ratio / 2) : 0;
        const QPoint probe = start + QPoint(7, -5) * qCeil(ratio);
        // A window system may place a window elsewhere than asked; then a move cannot be read back.
        handle.setOuterPosition(probe);
        if (handle.outerPosition() != probe)
            QSKIP(qPrintable(QStringLiteral("The platform '%1' at scale %2 does not put a moved window where asked")
                                 .arg(QGuiApplication::platformName())
                                 .arg(ratio)));
        handle.setOuterPosition(start);
        QCOMPARE(handle.outerPosition(), start);

        QList<QPoint> asked;
        QList<QPoint> landed;
        WindowShaker shaker([&] { return handle.outerPosition(); },
                            [&](const QPoint &p) {
                                asked.append(p);
                                handle.setOuterPosition(p);
                                landed.append(handle.outerPosition());
                            });
        QSignalSpy finished(&shaker, &WindowShaker::finished);
        shaker.start();
        QVERIFY(shaker.running());
        QVERIFY(asked.isEmpty()); // every move comes from the timer
        QVERIFY(finished.wait(5000));
        QVERIFY(!shaker.running());

        QCOMPARE(asked.size(), WindowShaker::kMoves + 1);
        bool moved = false;
        for (int i = 0; i < WindowShaker::kMoves; ++i) {
            const QPoint d = asked[i] - start;
            QVERIFY2(d.x() >= -10 && d.x() < 10 && d.y() >= -10 && d.y() < 10,
                     qPrintable(QStringLiteral("move %1 off by (%2, %3)").arg(i).arg(d.x()).arg(d.y())));
            QVERIFY2(qAbs(landed[i].x() - asked[i].x()) <= slack && qAbs(landed[i].y() - asked[i].y()) <= slack,
                     qPrintable(QStringLiteral("move %1 landed %2 px away").arg(i).arg((landed[i] - asked[i]).manhattanLength())));
            moved = moved || !d.isNull();
        }
        QVERIFY(moved);
        QCOMPARE(asked.last(), start);
        QCOMPARE(handle.outerPosition(), start);

        // A second nudge after the first has ended shakes from the same place again.
        asked.clear();
        shaker.start();
        QCOMPARE(shaker.origin(), start);
        QVERIFY(finished.wait(5000));
        QCOMPARE(asked.size(), WindowShaker::kMoves + 1);
        QCOMPARE(handle.outerPosition(), start);
    }
};

QTEST_MAIN(TestWindowShake)
#include "tst_window_shake.moc"
