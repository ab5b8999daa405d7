// SPDX-License-Identifier: GPL-3.0-or-later
// The bundled assets: every path the screens load resolves from the resources linked in with
// tolvan_assets, pictures decode at a size that stays crisp where they are shown, emoticons are
// animated, sounds are well-formed MP3 of a sensible length, and the fonts answer to the family
// names the screens ask for.

#include "assetfonts.h"

#include <optional>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QTest>

namespace {

// Picture paths with the smallest acceptable size: twice the size a screen shows them at, or the
// natural size for pieces that are tiled.
struct Picture
{
    // Path inside the resources without the leading colon; readers prepend ':' themselves, so the
    // same string also serves as the data row's name.
    const char *path;
    // Lower bounds only: a larger picture passes, so an asset can be swapped for a sharper one
    // without touching this table.
    int minWidth;
    int minHeight;
};

// Each entry becomes one row of pictureDecodes, named by its path, and must decode, meet both
// minimums and carry an alpha channel. The one-pixel toolbar strips and the 2×1 and 1×2 edge
// pieces are the tiled kind, checked at their natural size.
const Picture pictures[] = {
    {"/quib-logo.png", 48, 48},
    {"/quib.png", 48, 48},
    {"/tolvan-logo.png", 72, 72},
    {"/tolvan-banner.png", 176, 176},
    {"/background-logo.png", 512, 256},
    {"/quib-background.png", 600, 200},
    {"/quib-mail.png", 64, 64},
    {"/butterfly.png", 64, 64},
    {"/quib-person.png", 80, 80},
    {"/quib-ai.png", 80, 80},
    {"/quib-add.png", 96, 96},
    {"/group-plus.png", 80, 80},
    {"/group-minus.png", 80, 80},
    {"/chat-plus.png", 64, 64},
    {"/trash.png", 40, 40},
    {"/info-icon.png", 32, 32},
    {"/text.png", 64, 64},
    {"/emoticon.png", 64, 64},
    {"/audio-clip.png", 64, 64},
    {"/audio-recording.png", 64, 64},
    {"/wink.png", 64, 64},
    {"/nudge.png", 64, 64},
    {"/sound.png", 80, 80},
    {"/mic.png", 28, 28},
    {"/speaker.png", 28, 28},
    {"/webcam.png", 28, 28},
    {"/expand-left.png", 18, 18},
    {"/down.png", 12, 8},
    {"/main-corner-left.png", 4, 4},
    {"/main-corner-right.png", 4, 4},
    {"/main-left.png", 2, 1},
    {"/main-right.png", 2, 1},
    {"/main-bottom.png", 1, 2},
    {"/toolbar/invite.png", 64, 64},
    {"/toolbar/send-files.png", 64, 64},
    {"/toolbar/webcam.png", 64, 64},
    {"/toolbar/voice.png", 64, 64},
    {"/toolbar/games.png", 64, 64},
    {"/toolbar/small-block.png", 40, 40},
    {"/toolbar/small-paint.png", 40, 40},
    {"/toolbar/background/left.png", 1, 58},
    {"/toolbar/background/middle.png", 1, 58},
    {"/toolbar/background/right.png", 1, 58},
    {"/file-icons/gif.png", 128, 128},
    {"/file-icons/image.png", 128, 128},
    {"/file-icons/audio.png", 128, 128},
    {"/file-icons/text.png", 128, 128},
    {"/file-icons/file.png", 128, 128},
    {"/chatgpt.png", 32, 32},
    {"/google.png", 32, 32},
    {"/claude.png", 32, 32},
    {"/xai.png", 32, 32},
    {"/app-icon.png", 256, 256},
    {"/app-icon-unread.png", 256, 256},
};

// Base names only; pictureDecodes_data turns each into /default-profile-pictures/<name>.png with a
// 192×192 minimum, and these are the only pictures excused from the alpha check.
const char *const displayPictures[] = {
    "beach_chairs",  "chess_pieces", "dirt_bike",      "friendly_dog", "orange_daisy", "palm_trees",
    "rocket_launch", "rubber_ducky", "running_horses", "skateboarder", "soccer_ball",
};

// Each id names /emoticons/<id>.gif and is also the row name, so a failure report points straight
// at the emoticon.
const char *const emoticonIds[] = {
    "regular_smile",
    "sad_smile",
    "wink_smile",
    "tongue_smile",
    "teeth_smile",
    "confused_smile",
    "cry_smile",
    "angry_smile",
    "angel_smile",
    "devil_smile",
    "red_smile",
    "shades_smile",
    "omg_smile",
    "what_smile",
    "kiss",
    "baring_teeth_smile",
    "eye_rolling_smile",
    "idk_smile",
    "nerd_smile",
    "party_smile",
    "sarcastic_smile",
    "secret_telling_smile",
    "sick_smile",
    "sleepy_smile",
    "thinking_smile",
    "zip_smile",
    "heart",
    "broken_heart",
    "rose",
    "wilted_rose",
    "cake",
    "present",
    "beer_mug",
    "martini",
    "coffee",
    "phone",
    "camera",
    "film",
    "note",
    "envelope",
    "clock",
    "lightbulb",
    "airplane",
    "bowl",
    "car",
    "computer",
    "island",
    "mobile_phone",
    "money",
    "pizza",
    "plate",
    "soccer",
    "umbrella",
    "star",
    "moon",
    "thumbs_up",
    "thumbs_down",
    "lightning",
    "stormy",
    "cat",
    "dog",
    "bat",
    "guy",
    "girl",
    "guy_hug",
    "girl_hug",
    "messenger",
    "black_sheep",
    "snail",
};

// MPEG audio layer III frame walk: returns the playing time in seconds, or nothing when the data
// is not a clean sequence of layer III frames (an optional ID3v2 tag before, ID3v1 after).
std::optional<double> mp3Duration(const QByteArray &data)
{
    // Unsigned bytes, so the header bit tests below compare against 0xff instead of a negative
    // char.
    const auto *b = reinterpret_cast<const unsigned char *>(data.constData());
    const qsizetype n = data.size();
    // pos is always the offset where the next frame header must begin; the loop advances it by
    // whole frames.
    qsizetype pos = 0;
    // An ID3v2 header is ten bytes and its size is synchsafe, four bytes of seven bits each: bytes
    // 00 00 02 01 give 2·128 + 1 = 257, so the first frame is expected at offset 267.
    if (n >= 10 && data.startsWith("ID3"))
        pos = 10 + ((b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f));
    // Kilobit rates of MPEG-1 layer III by the four-bit bitrate field; indexes 0 and 15 never
    // reach the lookup because the check below rejects them.
    static const int bitratesV1[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                     112, 128, 160, 192, 224, 256, 320};
    // The layer III rates shared by MPEG-2 and MPEG-2.5.
    static const int bitratesV2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    // MPEG-1 sample rates; the lower versions divide these by two or four.
    static const int ratesV1[] = {44100, 48000, 32000};
    double seconds = 0;
    int frames = 0;
    // A header needs four bytes; a tail too short for one ends the loop with pos short of the end,
    // which the final check rejects.
    while (pos + 4 <= n) {
        // A 128-byte block beginning with TAG and ending exactly at the end of the data is an
        // ID3v1 tag, not a frame, so the walk stops there.
        if (pos + 128 == n && data.mid(pos, 3) == "TAG")
            break;
        // Every frame must start with the eleven set sync bits; anything else, including junk
        // between frames, fails the whole file.
        if (b[pos] != 0xff || (b[pos + 1] & 0xe0) != 0xe0)
            return std::nullopt;
        const int version = (b[pos + 1] >> 3) & 3; // 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5
        const int layer = (b[pos + 1] >> 1) & 3;   // 1 = layer III
        const int bitrateIndex = b[pos + 2] >> 4;
        const int rateIndex = (b[pos + 2] >> 2) & 3;
        const int padding = (b[pos + 2] >> 1) & 1;
        // Version 1 is reserved, the layer must be III, bitrate index 0 (free format) and 15 give
        // no usable frame size, and sample rate index 3 is reserved.
        if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
            return std::nullopt;
        const bool v1 = version == 3;
        const int rate = ratesV1[rateIndex] / (v1 ? 1 : (version == 2 ? 2 : 4));
        const int bitrate = (v1 ? bitratesV1 : bitratesV2)[bitrateIndex] * 1000;
        const int samples = v1 ? 1152 : 576;
        // Frame bytes are samples/8 × bits per second / rate, truncated, plus the padding byte.
        // MPEG-1 at 128 kbit/s and 44100 Hz: 144 × 128000 / 44100 = 417, or 418 padded. The
        // product stays within int even at 320 kbit/s.
        const int length = samples / 8 * bitrate / rate + padding;
        pos += length;
        // Each frame plays samples/rate seconds, e.g. 1152 / 44100 ≈ 0.0261 s, so a 7 s clip is
        // roughly 268 frames.
        seconds += double(samples) / rate;
        ++frames;
    }
    // The walk must land exactly on the end or exactly on a trailing ID3v1 tag; a last frame
    // overrunning the data, or no frame at all, fails.
    if (frames == 0 || (pos != n && pos + 128 != n))
        return std::nullopt;
    return seconds;
}

// Reads a bundled file through the ':' resource prefix; a missing or unreadable resource gives an
// empty array, which soundIsMp3 reports with the path.
QByteArray readResource(const QString &path)
{
    QFile f(QLatin1Char(':') + path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestAssets : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test function, so the families fontAnswersToFamily looks up in
    // QFontDatabase are whatever tolvan::assets::registerFonts has added by then.
    void initTestCase() { tolvan::assets::registerFonts(); }

    void pictureDecodes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("minWidth");
        QTest::addColumn<int>("minHeight");
        for (const Picture &p : pictures)
            QTest::newRow(p.path) << QString::fromLatin1(p.path) << p.minWidth << p.minHeight;
        for (const char *name : displayPictures) {
            const QString path =
                QStringLiteral("/default-profile-pictures/%1.png").arg(QLatin1String(name));
            // Rows here are named by the full resource path, like the rows from the pictures
            // table.
            QTest::newRow(qPrintable(path)) << path << 192 << 192;
        }
    }

    void pictureDecodes()
    {
        QFETCH(QString, path);
        QFETCH(int, minWidth);
        QFETCH(int, minHeight);
        // Checked before decoding so a missing file fails with its path in the message, not as an
        // anonymous null image.
        QVERIFY2(QFile::exists(QLatin1Char(':') + path), qPrintable(path));
        const QImage image(QLatin1Char(':') + path);
        QVERIFY(!image.isNull());
        QVERIFY2(image.width() >= minWidth && image.height() >= minHeight,
                 qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
        // Every other picture must carry alpha so it can lie over any background; only the default
        // profile set is exempt.
        QVERIFY(image.hasAlphaChannel() ||
                path.startsWith(QLatin1String("/default-profile-pictures/")));
    }

    void emoticonIsAnimated_data()
    {
        QTest::addColumn<QString>("path");
        for (const char *id : emoticonIds) {
            const QString path = QStringLiteral("/emoticons/%1.gif").arg(QLatin1String(id));
            QTest::newRow(id) << path;
        }
    }

    void emoticonIsAnimated()
    {
        QFETCH(QString, path);
        // A reader rather than QImage, so the format, animation support and frame count can be
        // asked before any frame is decoded.
        QImageReader reader(QLatin1Char(':') + path);
        // format() is what the reader detected for the file, so a file named .gif that holds
        // another format fails here.
        QCOMPARE(reader.format(), QByteArray("gif"));
        QVERIFY(reader.supportsAnimation());
        // More than one frame is what makes it animated; a single-frame GIF would still pass the
        // animation-support check above.
        QVERIFY2(reader.imageCount() > 1, "a still picture");
        const QImage first = reader.read();
        QVERIFY(!first.isNull());
        // Square and drawn for 20-24 px at twice the resolution.
        QCOMPARE(first.width(), first.height());
        // Only the first frame is measured; later frames are not checked for size or transparency.
        QVERIFY(first.width() >= 40 && first.width() <= 48);
        // Transparent corners, so the picture sits on any background.
        QCOMPARE(qAlpha(first.pixel(0, 0)), 0);
    }

    // Each row gives an accepted duration range in seconds, measured by walking the MP3 frames
    // rather than by playing the sound.
    void soundIsMp3_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<double>("minSeconds");
        QTest::addColumn<double>("maxSeconds");
        // The short notification sounds share one 0.3–2.5 s range.
        QTest::newRow("message") << QStringLiteral("/sounds/new_mesage.mp3") << 0.3 << 2.5;
        QTest::newRow("nudge") << QStringLiteral("/sounds/nudge.mp3") << 0.3 << 2.5;
        QTest::newRow("online") << QStringLiteral("/sounds/contact_online.mp3") << 0.3 << 2.5;
        // The ring loops every 7 s; the encoder adds a few milliseconds of padding.
        QTest::newRow("video call") << QStringLiteral("/sounds/video_call.mp3") << 6.95 << 7.15;
    }

    void soundIsMp3()
    {
        QFETCH(QString, path);
        QFETCH(double, minSeconds);
        QFETCH(double, maxSeconds);
        // The whole file is read, since the frame walk must see where the frames end relative to
        // the end of the data.
        const QByteArray data = readResource(path);
        QVERIFY2(!data.isEmpty(), qPrintable(path));
        const std::optional<double> seconds = mp3Duration(data);
        // Fails for anything that is not a clean run of layer III frames, MP3s of other layers
        // included.
        QVERIFY2(seconds.has_value(), "not a sequence of MP3 frames");
        QVERIFY2(*seconds >= minSeconds && *seconds <= maxSeconds,
                 qPrintable(QString::number(*seconds)));
    }

    // Eight rows: each of the four requested families in regular and bold, paired with the bundled
    // family expected to answer.
    void fontAnswersToFamily_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QString>("bundled");
        for (bool bold : {false, true}) {
            const char *weight = bold ? " bold" : "";
            // addRow formats the row name, giving names such as "pixel" and "pixel bold".
            QTest::addRow("pixel%s", weight)
                << tolvan::assets::pixelFamily << bold << QStringLiteral("Pixelated Sans Serif");
            QTest::addRow("tahoma%s", weight)
                << tolvan::assets::tahomaFamily << bold << QStringLiteral("Tolvan Sans Narrow");
            QTest::addRow("verdana%s", weight)
                << tolvan::assets::verdanaFamily << bold << QStringLiteral("Tolvan Sans");
            QTest::addRow("trebuchet%s", weight)
                << tolvan::assets::trebuchetFamily << bold << QStringLiteral("Tolvan Humanist");
        }
    }

    void fontAnswersToFamily()
    {
        QFETCH(QString, requested);
        QFETCH(bool, bold);
        QFETCH(QString, bundled);
        // The bundled family must exist and offer a Bold style, checked independently of which
        // face the requested name resolves to.
        QVERIFY2(QFontDatabase::hasFamily(bundled), qPrintable(bundled));
        QVERIFY(QFontDatabase::styles(bundled).contains(QStringLiteral("Bold")));
        // When the requested name is a different family installed on the machine, font matching
        // picks that face over the bundled one, so the row is skipped rather than failed.
        if (requested != bundled && QFontDatabase::families().contains(requested))
            QSKIP("the original face is installed on this machine and takes precedence");
        // QFontInfo reports the face the font actually resolved to, not the name asked for, which
        // is what the comparisons below rely on.
        QFont font(requested);
        font.setPixelSize(11);
        font.setBold(bold);
        const QFontInfo info(font);
        QCOMPARE(info.family(), bundled);
        QCOMPARE(info.bold(), bold);
    }
};

// A QGuiApplication must exist before fonts, QFontDatabase or images are used, so it is created
// before the test object runs.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TestAssets test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_assets.moc"
