// SPDX-License-Identifier: GPL-3.0-or-later
// The generated bot face: the values one name derives, its frames, and that a name always draws
// the same picture.
#include "botavatar.h"

#include <QTest>

using namespace tolvan::windows;

// Exercises BotAvatarLook::of and BotAvatar::render: the numbers one name derives, the eyes and
// mouth at chosen frames, repeatable rendering, the outline mask, and whether a frame number
// changes the image.
class TestBotAvatar : public QObject
{
    Q_OBJECT
private slots:
    // Rows cover the empty name, plain ASCII, a non-ASCII letter, a character stored as a UTF-16
    // surrogate pair, and a name whose hash magnitude does not fit a signed 32-bit int; the colour
    // column holds indices into defaultPalette, not colours.
    void derivedValues_data()
    {
        QTest::addColumn<QString>("name");
        // Declared qint64 so the last row can hold 2147483648, one more than the largest signed
        // 32-bit value.
        QTest::addColumn<qint64>("hash");
        QTest::addColumn<QList<int>>("colours");   // palette index of shapes 0..2
        QTest::addColumn<QList<double>>("shape1"); // shift x, shift y, scale, rotation
        QTest::addColumn<QList<double>>("shape2");
        QTest::addColumn<QString>("face");
        QTest::addColumn<QList<double>>(
            "faceValues");                      // spread, mouth offset, rotation, shift x, shift y
        QTest::addColumn<QList<int>>("timing"); // blink length, blink interval, mouth period

        // Base case: hash 0 leaves every shift, rotation and face value at 0, picks palette
        // entries 0, 1 and 2, and gives the 150, 3000 and 1000 ms timings.
        QTest::newRow("empty name")
            << "" << qint64(0) << QList<int>{0, 1, 2} << QList<double>{0, 0, 1.2, 0}
            << QList<double>{0, 0, 1.2, 0} << "#ffffff" << QList<double>{0, 0, 0, 0, 0}
            << QList<int>{150, 3000, 1000};
        QTest::newRow("Ada") << "Ada" << qint64(65662) << QList<int>{2, 3, 4}
                             << QList<double>{-4, 4, 1.2, -284} << QList<double>{-2, 2, 1.4, -66}
                             << "#ffffff" << QList<double>{2, 1, 2, -6, -2}
                             << QList<int>{212, 4662, 1162};
        QTest::newRow("Marvin") << "Marvin" << qint64(1997428195) << QList<int>{0, 1, 2}
                                << QList<double>{6, 6, 1.4, 110} << QList<double>{-1, 1, 1.3, -345}
                                << "#ffffff" << QList<double>{0, 1, -5, 3, 0}
                                << QList<int>{245, 3195, 1195};
        QTest::newRow("non-ASCII")
            << QString::fromUtf8("Zoë") << qint64(90166) << QList<int>{1, 2, 3}
            << QList<double>{4, 4, 1.2, 332} << QList<double>{2, -2, 1.4, 138} << "#000000"
            << QList<double>{1, 1, -6, -6, 6} << QList<int>{216, 3166, 1166};
        QTest::newRow("surrogate pair")
            << QString::fromUtf8("😀bot") << qint64(1276924292) << QList<int>{2, 3, 4}
            << QList<double>{0, 0, 1.2, -304} << QList<double>{4, -4, 1.2, 276} << "#ffffff"
            << QList<double>{2, 2, -2, 4, 0} << QList<int>{242, 3292, 1292};
        // Its 32-bit hash is the smallest int: the absolute value does not fit 32 bits.
        QTest::newRow("smallest 32-bit hash")
            << "polygenelubricants" << qint64(2147483648) << QList<int>{3, 4, 0}
            << QList<double>{0, 0, 1.2, 256} << QList<double>{0, 0, 1.2, -24} << "#000000"
            << QList<double>{3, 2, 8, 0, -2} << QList<int>{198, 4648, 1148};
    }
    // Compares the look derived from one name field by field; shape 0 is checked only for its
    // colour, shapes 1 and 2 also for position, scale and rotation.
    void derivedValues()
    {
        QFETCH(QString, name);
        QFETCH(qint64, hash);
        QFETCH(QList<int>, colours);
        QFETCH(QList<double>, shape1);
        QFETCH(QList<double>, shape2);
        QFETCH(QString, face);
        QFETCH(QList<double>, faceValues);
        QFETCH(QList<int>, timing);

        const BotAvatarLook look = BotAvatarLook::of(name);
        const QList<QColor> palette = BotAvatarLook::defaultPalette();
        // Compared as qint64, so the 2147483648 row fails if the hash is kept in 32 bits.
        QCOMPARE(look.hash, hash);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(look.shapes[i].color, palette.at(colours.at(i)));
        // qFuzzyCompare cannot match a value against 0.0, so shifts and rotations, which are often
        // 0 here, are compared after adding 1; scale is compared as is because every row has a
        // scale of 1.2 or more.
        auto same = [](const BotAvatarLook::Shape &s, const QList<double> &v) {
            return qFuzzyCompare(1 + s.shiftX, 1 + v[0]) && qFuzzyCompare(1 + s.shiftY, 1 + v[1]) &&
                   qFuzzyCompare(s.scale, v[2]) && qFuzzyCompare(1 + s.rotation, 1 + v[3]);
        };
        QVERIFY(same(look.shapes[1], shape1));
        QVERIFY(same(look.shapes[2], shape2));
        // QColor::name() gives lowercase "#rrggbb", which is why the face column is written
        // "#ffffff" or "#000000".
        QCOMPARE(look.faceColor.name(), face);
        // The expected list is double, so whole numbers are turned back into int for the int
        // fields.
        QCOMPARE(look.eyeSpread, int(faceValues[0]));
        QCOMPARE(look.mouthOffset, int(faceValues[1]));
        // Adding 0.0 makes the left side a double, so QCOMPARE sees the same type on both sides
        // whatever type the face fields have.
        QCOMPARE(look.faceRotation + 0.0, faceValues[2]);
        QCOMPARE(look.faceShiftX + 0.0, faceValues[3]);
        QCOMPARE(look.faceShiftY + 0.0, faceValues[4]);
        QCOMPARE(look.blinkLengthMs, timing[0]);
        QCOMPARE(look.blinkIntervalMs, timing[1]);
        QCOMPARE(look.mouthPeriodMs, timing[2]);
        // No exact value is pinned for breathing depth, only the range 0.3 to 0.5, with 1e-9 of
        // slack so a computed 0.5 still passes.
        QVERIFY(look.breathingDepth >= 0.3 && look.breathingDepth < 0.5 + 1e-9);
    }

    // Expected eye height, smile and mouth position at single frame numbers; Marvin's rows step
    // through one blink around frames 200 to 215.
    void frames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("frame");
        QTest::addColumn<double>("eyeHeight");
        QTest::addColumn<bool>("smiling");
        QTest::addColumn<double>("mouthY");
        // Marvin: blink period 215 frames, eyes start closing at frame 200 and take 16 frames.
        QTest::newRow("start") << "Marvin" << qint64(0) << 2.0 << false << 20.0;
        // By frame 199 the mouth has turned to a smile and mouthY has moved off its frame-0 value
        // of 20.
        QTest::newRow("before blink") << "Marvin" << qint64(199) << 2.0 << true << 20.419335;
        QTest::newRow("blink starts") << "Marvin" << qint64(200) << 2.0 << true << 20.433013;
        // Frame 208 is the middle of the blink, where the eyes are fully closed (height 0);
        // framesChangeThePicture renders this frame as well.
        QTest::newRow("eyes shut") << "Marvin" << qint64(208) << 0.0 << true << 20.497261;
        QTest::newRow("reopening") << "Marvin" << qint64(214) << 1.5 << true << 20.489074;
        // Frame 215 starts the next blink period, so the eyes are fully open again.
        QTest::newRow("next period") << "Marvin" << qint64(215) << 2.0 << true << 20.482963;
        // A different name blinks on its own schedule: at frame 206 its eyes are still open, and
        // they are shut by 214.
        QTest::newRow("other rhythm")
            << QString::fromUtf8("😀bot") << qint64(206) << 2.0 << false << 21.489074;
        QTest::newRow("other rhythm shut")
            << QString::fromUtf8("😀bot") << qint64(214) << 0.0 << true << 21.489074;
    }
    // Builds the look and takes one frame from it; the mouthY values are written to six decimals,
    // so they are compared with tolerances instead of exactly.
    void frames()
    {
        QFETCH(QString, name);
        QFETCH(qint64, frame);
        QFETCH(double, eyeHeight);
        QFETCH(bool, smiling);
        QFETCH(double, mouthY);
        const BotAvatarLook::Frame f = BotAvatarLook::of(name).frame(frame);
        // On failure the message prints the height actually produced, so a new expected value can
        // be read off the test log.
        QVERIFY2(std::abs(f.eyeHeight - eyeHeight) < 1e-6,
                 qPrintable(QString::number(f.eyeHeight)));
        QCOMPARE(f.smiling, smiling);
        QVERIFY2(std::abs(f.mouthY - mouthY) < 1e-5, qPrintable(QString::number(f.mouthY, 'f', 6)));
    }

    // Two looks built from the same name must render equal images at both sizes, and a different
    // name must not.
    void sameNameSamePicture()
    {
        for (bool square : {false, true}) {
            const int size = square ? 96 : 32;
            const QImage a =
                BotAvatar::render(BotAvatarLook::of("Tolvan Assistant"), size, square, 37);
            const QImage b =
                BotAvatar::render(BotAvatarLook::of("Tolvan Assistant"), size, square, 37);
            const QImage other = BotAvatar::render(BotAvatarLook::of("Marvin"), size, square, 37);
            QCOMPARE(a.size(), QSize(size, size));
            // QImage's operator== compares pixels, so this fails if anything varies between
            // renders of the same look, frame and size.
            QCOMPARE(a, b);
            QVERIFY(a != other);
        }
    }

    void outlineIsCut()
    {
        // Circle: the corners are transparent, the centre opaque. Square: corners cut only by the
        // 7 px rounding, so a point 7 px in along the edge is opaque.
        const QImage circle = BotAvatar::render(BotAvatarLook::of("Ada"), 32, false, 0);
        // Pixel (0,0) lies outside the circle inscribed in the 32 px image, so it must be fully
        // transparent.
        QCOMPARE(qAlpha(circle.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(circle.pixel(16, 16)), 255);
        const QImage square = BotAvatar::render(BotAvatarLook::of("Ada"), 96, true, 0);
        QCOMPARE(qAlpha(square.pixel(0, 0)), 0);
        // In from the corner along the top edge, past the 7 px rounding: alpha 255.
        QCOMPARE(qAlpha(square.pixel(8, 0)), 255);
        QCOMPARE(qAlpha(square.pixel(0, 48)), 255);
    }

    void framesChangeThePicture()
    {
        const BotAvatarLook look = BotAvatarLook::of("Marvin");
        // Frame 208 is Marvin's shut-eyes frame, so its image must differ from frame 0, where the
        // eyes are open.
        QVERIFY(BotAvatar::render(look, 96, true, 0) != BotAvatar::render(look, 96, true, 208));
    }
};

QTEST_MAIN(TestBotAvatar)
#include "tst_botavatar.moc"
