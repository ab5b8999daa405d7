// SPDX-License-Identifier: GPL-3.0-or-later
#include "botavatar.h"

#include <cmath>
#include <numbers>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

namespace tolvan::windows {

namespace {

constexpr double kCanvas = 80;
// Scaled by the same factor as the shapes before blurring, so the blur looks alike at every size:
// at 160 device px, 7 units become a sigma of 14 px.
constexpr double kBlurStdDev = 7; // in canvas units

// Points are in canvas units and the first point is repeated last; some lie past the 80-unit
// square, and whatever falls outside it after placement only reaches the picture through the blur.
QPolygonF backgroundShape1()
{
    // A tall wedge on the right with a notch cut into its left side.
    return QPolygonF({{32.414, 59.35},
                      {50.376, 70.5},
                      {72.5, 70.5},
                      {72.5, -0.5},
                      {33.728, -0.5},
                      {26.5, 13.381},
                      {45.557, 40.461},
                      {32.414, 59.35}});
}

QPolygonF backgroundShape2()
{
    // A broad zigzag across the lower half.
    return QPolygonF({{22.216, 24},
                      {0, 46.75},
                      {14.108, 84.879},
                      {78, 86},
                      {74.919, 26.724},
                      {52.541, 30.729},
                      {65.513, 50.915},
                      {42.163, 78.31},
                      {22.215, 24}});
}

/// Points are scaled about the origin, then rotated about the canvas centre, then shifted.
QTransform placement(double scale, double rotation, double shiftX, double shiftY)
{
    // Qt applies the last added operation to a point first, so read this bottom-up: scale, move
    // the canvas centre to the origin, rotate, move back, then shift.
    QTransform t;
    t.translate(shiftX, shiftY);
    t.translate(kCanvas / 2, kCanvas / 2);
    t.rotate(rotation);
    t.translate(-kCanvas / 2, -kCanvas / 2);
    t.scale(scale, scale);
    return t;
}

/// Sizes of three box blurs that together approximate a Gaussian of `sigma`.
std::array<int, 3> boxSizes(double sigma)
{
    constexpr int n = 3;
    // A box of odd width w has variance (w²−1)/12, so n equal boxes of this width add up to σ²;
    // for σ = 7 this is sqrt(197) ≈ 14.04.
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = int(std::floor(ideal));
    // Box widths must be odd so each window has a centre pixel; 14 becomes 13, and 15 is then the
    // upper width.
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    // The number of the three boxes that take the lower width, chosen so the summed variance comes
    // closest to σ². For σ = 7: (588 − 507 − 156 − 9) / (−56) = 1.5, which rounds to 2, giving
    // sizes {13, 13, 15} and radii 6, 6, 7.
    const double mIdeal =
        (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
    const int m = int(std::round(mIdeal));
    std::array<int, 3> sizes{};
    for (int i = 0; i < n; ++i)
        sizes[i] = i < m ? lower : upper;
    return sizes;
}

/// One box blur pass of radius r along rows (horizontal) or columns, on premultiplied pixels;
/// outside the image counts as transparent.
void boxBlurPass(QImage &image, int r, bool horizontal)
{
    // A radius of 0 would leave the line unchanged.
    if (r <= 0)
        return;
    const int w = image.width();
    const int h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    const int window = 2 * r + 1;
    // A copy of the current line: results are written back in place, so the sums must be read from
    // the values as they were before this pass.
    QList<QRgb> src(length);
    for (int line = 0; line < lines; ++line) {
        // Addresses pixel i of the current line, which is a row when horizontal and a column
        // otherwise; the cast to QRgb relies on 32-bit pixels, which the premultiplied ARGB layer
        // has.
        auto at = [&](int i) -> QRgb & {
            return horizontal ? reinterpret_cast<QRgb *>(image.scanLine(line))[i]
                              : reinterpret_cast<QRgb *>(image.scanLine(i))[line];
        };
        for (int i = 0; i < length; ++i)
            src[i] = at(i);
        // The running window sums start with pixels 0..r; the r pixels to the left of pixel 0 lie
        // outside the image and add nothing.
        int sa = 0, sr = 0, sg = 0, sb = 0;
        for (int i = 0; i <= r && i < length; ++i) {
            sa += qAlpha(src[i]);
            sr += qRed(src[i]);
            sg += qGreen(src[i]);
            sb += qBlue(src[i]);
        }
        for (int i = 0; i < length; ++i) {
            // Dividing by the full window width, even near the ends, is what makes outside pixels
            // count as transparent. Because each channel is summed and divided the same way,
            // premultiplied colour never exceeds alpha.
            at(i) = qRgba(sr / window, sg / window, sb / window, sa / window);
            // Slides the window one step: the pixel entering on the right is added and the one
            // leaving on the left is dropped, each only when it lies inside the line.
            const int in = i + r + 1;
            const int out = i - r;
            if (in < length) {
                sa += qAlpha(src[in]);
                sr += qRed(src[in]);
                sg += qGreen(src[in]);
                sb += qBlue(src[in]);
            }
            if (out >= 0) {
                sa -= qAlpha(src[out]);
                sr -= qRed(src[out]);
                sg -= qGreen(src[out]);
                sb -= qBlue(src[out]);
            }
        }
    }
}

void gaussianBlur(QImage &image, double sigma)
{
    // Each box size is applied along rows and then along columns, for six passes in all.
    for (int size : boxSizes(sigma)) {
        // For example, width 13 gives radius 6.
        const int r = (size - 1) / 2;
        boxBlurPass(image, r, true);
        boxBlurPass(image, r, false);
    }
}

// The path is in device pixels with its corner at the origin: a rounded square when square,
// otherwise a circle.
QPainterPath outline(double sizePx, bool square, double cornerPx)
{
    QPainterPath path;
    if (square)
        path.addRoundedRect(QRectF(0, 0, sizePx, sizePx), cornerPx, cornerPx);
    else
        path.addEllipse(QRectF(0, 0, sizePx, sizePx));
    return path;
}

/// The blurred background, clipped to its outline, `devicePx` pixels square.
QImage renderBackground(const BotAvatarLook &look, int devicePx, bool square, double cornerDevicePx)
{
    // k is device px per canvas unit. The 3σ margin on every side gives the blur room to spread
    // without the layer's edge cutting it off. At 80 px: k = 1, σ = 7, margin 21, layer 122 px
    // square.
    const double k = devicePx / kCanvas;
    const double sigma = kBlurStdDev * k;
    const int margin = int(std::ceil(3 * sigma));
    QImage layer(devicePx + 2 * margin, devicePx + 2 * margin, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Drawing starts at the margin, so canvas point (0,0) lands at the top-left of the visible
        // square.
        p.translate(margin, margin);
        p.scale(k, k);
        const BotAvatarLook::Shape &s1 = look.shapes[1];
        const BotAvatarLook::Shape &s2 = look.shapes[2];
        // The first shape takes its placement from itself but its size from the second.
        p.setBrush(s1.color);
        p.drawPolygon(
            placement(s2.scale, s1.rotation, s1.shiftX, s1.shiftY).map(backgroundShape1()));
        // The second shape is blended onto the first shape and the transparent layer with Overlay
        // instead of covering them.
        p.setCompositionMode(QPainter::CompositionMode_Overlay);
        p.setBrush(s2.color);
        p.drawPolygon(
            placement(s2.scale, s2.rotation, s2.shiftX, s2.shiftY).map(backgroundShape2()));
    }
    // The layer is blurred before it is clipped, so the outline still cuts the soft shapes with a
    // clean edge.
    gaussianBlur(layer, sigma);

    QImage out(devicePx, devicePx, QImage::Format_ARGB32_Premultiplied);
    // The first shape contributes only its colour, as the flat base; its shift, scale and rotation
    // are not used here.
    out.fill(look.shapes[0].color);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawing at minus the margin drops the extra border and keeps only the central devicePx
    // square.
    p.drawImage(-margin, -margin, layer);
    // Cut to the outline with a soft edge.
    QImage mask(devicePx, devicePx, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter m(&mask);
        m.setRenderHint(QPainter::Antialiasing);
        m.fillPath(outline(devicePx, square, cornerDevicePx), Qt::black);
    }
    // DestinationIn keeps the picture only where the mask has alpha. Pixels outside the circle or
    // rounded square become transparent, and the antialiased edge of the mask leaves them partly
    // transparent.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, mask);
    return out;
}

/// The face in canvas units (the painter maps the 80 × 80 canvas).
void paintFace(QPainter &p, const BotAvatarLook &look, const BotAvatarLook::Frame &frame)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The face is scaled 2.5 times about the origin, then rotated and shifted like a shape, so
    // face x 14 lands at canvas x 35 before the rotation.
    p.setTransform(placement(2.5, look.faceRotation, look.faceShiftX, look.faceShiftY), true);
    p.setPen(Qt::NoPen);
    p.setBrush(look.faceColor);
    const double eyeWidth = 1.5;
    const double h = frame.eyeHeight;
    // Corner radii are at most 1 unit and never more than half a side; a 1.5-wide eye gets 0.75.
    const double rx = std::min(1.0, eyeWidth / 2);
    const double ry = std::min(1.0, h / 2);
    // At height 0, mid-blink, no eyes are drawn at all.
    if (h > 0) {
        // eyeSpread pushes the two eyes apart by the same amount, outward from x 14 and x 20.
        p.drawRoundedRect(QRectF(14 - look.eyeSpread, 14, eyeWidth, h), rx, ry);
        p.drawRoundedRect(QRectF(20 + look.eyeSpread, 14, eyeWidth, h), rx, ry);
    }
    const double y = frame.mouthY;
    QPainterPath mouth;
    // Smiling: a 1-unit round-capped stroke from x 15 to x 21 that sags 0.75 units below y at its
    // middle.
    if (frame.smiling) {
        mouth.moveTo(15, y);
        mouth.cubicTo(17, y + 1, 19, y + 1, 21, y);
        QPen pen(look.faceColor, 1);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(mouth);
    } else {
        // Open mouth: the 180° sweep runs from the left of a 10 × 7.5 ellipse through its lower
        // half to the right, and closing the subpath across the top gives a filled half-ellipse
        // hanging below y.
        mouth.moveTo(13, y);
        mouth.arcTo(QRectF(13, y - 3.75, 10, 7.5), 180, 180);
        mouth.closeSubpath();
        p.drawPath(mouth);
    }
    p.restore();
}

} // namespace

qint64 BotAvatarLook::nameHash(const QString &name)
{
    quint32 h = 0; // unsigned arithmetic wraps exactly like the signed 32-bit value
    // Each UTF-16 unit folds in as h·31 + unit; for example, "ab" gives 97·31 + 98 = 3105.
    for (QChar c : name)
        h = h * 31u + c.unicode();
    const qint32 s = qint32(h);
    return std::abs(qint64(s));
}

int BotAvatarLook::digit(qint64 v, int k)
{
    // A negative v would give a negative digit; of() only passes non-negative values.
    for (int i = 0; i < k; ++i)
        v /= 10;
    return int(v % 10);
}

double BotAvatarLook::signedMod(double v, double m, int k)
{
    // std::fmod keeps the sign of v; of() passes non-negative v, so r lies in [0, m).
    const double r = std::fmod(v, m);
    // Worked: v = 3105, m = 8, k = 1 gives r = 1; the tens digit is 0, which is even, so the
    // result is −1.
    if (k >= 0 && digit(qint64(v), k) % 2 == 0)
        return -r;
    return r;
}

QList<QColor> BotAvatarLook::defaultPalette()
{
    return {QColor(0x04, 0x81, 0xF6), QColor(0x4E, 0xDF, 0xB3), QColor(0xFF, 0x00, 0x5B),
            QColor(0xFF, 0x7D, 0x10), QColor(0xFF, 0xB2, 0x38)};
}

BotAvatarLook BotAvatarLook::of(const QString &name, const QList<QColor> &palette)
{
    BotAvatarLook look;
    const qint64 h = nameHash(name);
    // Setting n to 1 keeps the modulo defined when the palette is empty; every colour is then
    // gray.
    const qint64 n = palette.isEmpty() ? 1 : palette.size();
    auto colour = [&](qint64 i) {
        return palette.isEmpty() ? QColor(Qt::gray) : palette.at(int(i % n));
    };
    look.hash = h;
    for (int i = 0; i < 3; ++i) {
        // Multiplying the hash by i + 1 gives each shape its own shift, scale and angle from the
        // one name.
        const qint64 v = h * (i + 1);
        Shape &s = look.shapes[i];
        // Shape i takes palette entry (h + i) mod n, so the three shapes get consecutive entries
        // that wrap round; shape 0 gets the same entry as base below.
        s.color = colour(h + i);
        // The shift lies within −7..7 units. shiftX and rotation both take their sign from the
        // tens digit, and shiftY takes its sign from the hundreds digit.
        s.shiftX = signedMod(double(v), 8, 1);
        s.shiftY = signedMod(double(v), 8, 2);
        // Gives 1.2, 1.3, 1.4 or 1.5.
        s.scale = 1.2 + double(v % 4) / 10;
        s.rotation = signedMod(double(v), 360, 1);
    }
    const QColor base = colour(h);
    // Weighted luma of the base colour, on a 0–255 scale; the face is black on light bases and
    // white on dark ones. Worked for 0x0481F6: (1196 + 75723 + 28044) / 1000 ≈ 105, so the face is
    // white.
    const double brightness =
        (299.0 * base.red() + 587.0 * base.green() + 114.0 * base.blue()) / 1000;
    look.faceColor = brightness >= 128 ? QColor(Qt::black) : QColor(Qt::white);
    look.eyeSpread = int(h % 5);
    look.mouthOffset = int(h % 3);
    look.faceRotation = signedMod(double(h), 10, 3);
    look.faceShiftX = signedMod(double(h), 8, 1);
    look.faceShiftY = signedMod(double(h), 7, 2);
    // Ranges: a blink of 150–249 ms every 3000–4999 ms, a mouth cycle of 1000–1499 ms, and a
    // breathing depth from 0.3 up to, but not reaching, 0.5 units.
    look.blinkLengthMs = 150 + int(h % 100);
    look.blinkIntervalMs = 3000 + int(h % 2000);
    look.mouthPeriodMs = 1000 + int(h % 500);
    look.breathingDepth = 0.3 + std::fmod(double(h), 0.2);
    return look;
}

BotAvatarLook::Frame BotAvatarLook::frame(qint64 f) const
{
    constexpr double twoPi = 2 * std::numbers::pi;
    constexpr double frameMs = BotAvatar::kFrameMs;
    Frame out;
    // One full sine cycle takes mouthPeriodMs. |sin| exceeds 0.5 between 30° and 150° of every
    // half-cycle, so the mouth smiles two-thirds of the time.
    const double phase = double(f) * twoPi / (mouthPeriodMs / frameMs);
    out.smiling = std::abs(std::sin(phase)) > 0.5;
    // Breathing lowers the mouth by up to breathingDepth; |sin| repeats every 60 frames, which is
    // 960 ms.
    const double breathing = std::abs(std::sin(double(f) * twoPi / 120)) * breathingDepth;
    out.mouthY = 19 + mouthOffset + breathing;
    // Blink timing is counted in whole frames. With an interval of 3000 ms and a length of 150 ms:
    // the period is 197 frames, the eyes start closing at frame 188 of each period, and a blink
    // lasts 10 frames.
    const qint64 period = qint64(std::ceil((blinkIntervalMs + blinkLengthMs) / frameMs));
    const qint64 closedFrom = qint64(std::ceil(blinkIntervalMs / frameMs));
    const qint64 length = qint64(std::ceil(blinkLengthMs / frameMs));
    const qint64 m = f % period;
    const double k = std::max(0.0, double(m - closedFrom) / double(length));
    // The height falls linearly from 2 to 0 at the middle of the blink, then rises again. With the
    // numbers above, m = 193 gives k = 0.5 and height 0; the period ends at m = 196 with height
    // 1.2, and the next frame starts at 2 again.
    out.eyeHeight = m >= closedFrom ? 2 * std::abs(2 * k - 1) : 2;
    return out;
}

BotAvatar::BotAvatar(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    m_timer.setInterval(kFrameMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &BotAvatar::tick);
    // Until setName is called, the look is the one for the empty name.
    m_look = BotAvatarLook::of(m_name);
}

void BotAvatar::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    // A new name gives a new look and drops the cached background; paint rebuilds it on the next
    // update.
    m_look = BotAvatarLook::of(name);
    m_background = {};
    emit nameChanged();
    update();
}

void BotAvatar::setSquare(bool square)
{
    if (m_square == square)
        return;
    m_square = square;
    // The outline has changed, so the cached background must be rebuilt.
    m_background = {};
    emit squareChanged();
    update();
}

QImage BotAvatar::render(const BotAvatarLook &look, int size, bool square, qint64 frame, qreal dpr)
{
    // Work is done in device pixels; the ratio set at the end makes the image report its size in
    // logical px.
    const int devicePx = int(std::round(size * dpr));
    // The corner radius is scaled by the ratio so it stays 7 logical px.
    QImage image = renderBackground(look, devicePx, square, kSquareCornerPx * dpr);
    QPainter p(&image);
    p.scale(devicePx / kCanvas, devicePx / kCanvas);
    paintFace(p, look, look.frame(frame));
    p.end();
    image.setDevicePixelRatio(dpr);
    return image;
}

void BotAvatar::paint(QPainter *painter)
{
    // The largest square that fits, placed at the item's top-left corner.
    const double side = std::min(width(), height());
    if (side <= 0)
        return;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const int devicePx = int(std::round(side * dpr));
    // The width also differs after a change of device pixel ratio, which geometryChange does not
    // notice.
    if (m_background.isNull() || m_background.width() != devicePx) {
        m_background = renderBackground(m_look, devicePx, m_square, kSquareCornerPx * dpr);
        m_background.setDevicePixelRatio(dpr);
    }
    // Only the background is cached; the face is drawn fresh on top of it every frame.
    painter->drawImage(QRectF(0, 0, side, side), m_background);
    painter->scale(side / kCanvas, side / kCanvas);
    paintFace(*painter, m_look, m_look.frame(m_frame));
}

void BotAvatar::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    // UniqueConnection keeps a single connection when the item enters the same window again.
    if (change == ItemSceneChange && value.window)
        connect(value.window, &QWindow::visibleChanged, this, &BotAvatar::updateClock,
                Qt::UniqueConnection);
    // Whether the clock runs depends on both the item's visibility and its window's visibility.
    if (change == ItemVisibleHasChanged || change == ItemSceneChange)
        updateClock();
}

void BotAvatar::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // Only a change of size invalidates the cached picture; a move keeps it.
    if (newGeometry.size() != oldGeometry.size())
        m_background = {};
}

void BotAvatar::updateClock()
{
    const bool shown = isVisible() && window() && window()->isVisible();
    // animatingChanged fires only when the clock really starts or stops.
    if (shown == m_timer.isActive())
        return;
    if (shown)
        m_timer.start();
    else
        m_timer.stop();
    emit animatingChanged();
}

void BotAvatar::tick()
{
    // The frame count only grows while the clock runs and keeps its value while stopped, so the
    // animation resumes where it paused.
    ++m_frame;
    emit frameChanged();
    update();
}

} // namespace tolvan::windows
