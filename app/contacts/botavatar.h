// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QQuickPaintedItem>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace tolvan::windows {

/// Everything a bot's face and background derive from its name: one name, one picture. The
/// picture is an 80 × 80 design scaled to the size it is shown at.
struct BotAvatarLook
{
    struct Shape
    {
        QColor color;
        double shiftX = 0;
        double shiftY = 0;
        double scale = 1;
        double rotation = 0; // degrees
    };

    qint64 hash = 0; // non-negative
    Shape shapes[3];
    QColor faceColor;
    int eyeSpread = 0;
    int mouthOffset = 0;
    double faceRotation = 0;
    double faceShiftX = 0;
    double faceShiftY = 0;
    int blinkLengthMs = 0;
    int blinkIntervalMs = 0;
    int mouthPeriodMs = 0;
    double breathingDepth = 0;

    /// The face at one frame of the 16 ms clock.
    struct Frame
    {
        double eyeHeight = 2;
        double mouthY = 0;
        bool smiling = false; // a curved line; otherwise an open half-ellipse
    };
    Frame frame(qint64 f) const;

    static QList<QColor> defaultPalette();
    static BotAvatarLook of(const QString &name, const QList<QColor> &palette = defaultPalette());

    /// Java-style string hash over UTF-16 code units, wrapped to 32 bits, made non-negative (the
    /// smallest 32-bit value becomes 2147483648).
    static qint64 nameHash(const QString &name);
    /// The k-th decimal digit of v, counted from the units.
    static int digit(qint64 v, int k);
    /// v modulo m, negated when digit(v, k) is even (k < 0: never negated).
    static double signedMod(double v, double m, int k = -1);
};

/// A bot's generated, animated face: a blurred three-colour background (drawn once per size and
/// kept) under eyes that blink and a mouth that talks and breathes. Animates on a 16 ms frame
/// clock only while shown.
class BotAvatar : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    /// A circle (contact list) or a square with 7 px corners (chat window, call view).
    Q_PROPERTY(bool square READ square WRITE setSquare NOTIFY squareChanged)
    /// Whether the frame clock runs (shown and in a window).
    Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged)
    Q_PROPERTY(qint64 frame READ frame NOTIFY frameChanged)
public:
    explicit BotAvatar(QQuickItem *parent = nullptr);

    static constexpr int kFrameMs = 16;
    static constexpr double kSquareCornerPx = 7;

    QString name() const { return m_name; }
    void setName(const QString &name);
    bool square() const { return m_square; }
    void setSquare(bool square);
    bool animating() const { return m_timer.isActive(); }
    qint64 frame() const { return m_frame; }
    const BotAvatarLook &look() const { return m_look; }

    void paint(QPainter *painter) override;

    /// The whole picture at `frame`, `size` px square (for tests and other renderers).
    static QImage render(const BotAvatarLook &look, int size, bool square, qint64 frame,
                         qreal dpr = 1);

signals:
    void nameChanged();
    void squareChanged();
    void animatingChanged();
    void frameChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void updateClock();
    void tick();

    QString m_name;
    bool m_square = false;
    BotAvatarLook m_look;
    qint64 m_frame = 0;
    QTimer m_timer;
    QImage m_background; // blurred and clipped, at the current size
};

} // namespace tolvan::windows
