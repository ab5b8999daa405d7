// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tolvan::chat {

/// The handwriting canvas: a white picture the size the item had when it was first shown, drawn
/// on with black 2-pixel round strokes while the button is held. `hasDrawing` turns true with the
/// first stroke; `toDataUrl` gives the picture as a PNG data URL.
class HandwritingCanvas : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasDrawing READ hasDrawing NOTIFY hasDrawingChanged)
public:
    explicit HandwritingCanvas(QQuickItem *parent = nullptr);

    bool hasDrawing() const { return m_hasDrawing; }
    QImage image() const { return m_image; }

    /// Stroke gestures, in item coordinates.
    Q_INVOKABLE void beginStroke(const QPointF &at);
    Q_INVOKABLE void continueStroke(const QPointF &to);
    Q_INVOKABLE void endStroke();
    /// Back to all white.
    Q_INVOKABLE void clear();
    Q_INVOKABLE QString toDataUrl() const;

    void paint(QPainter *painter) override;

signals:
    void hasDrawingChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hoverLeaveEvent(QHoverEvent *event) override;

private:
    void ensureImage();

    QImage m_image;
    QPointF m_last;
    bool m_drawing = false;
    bool m_hasDrawing = false;
};

} // namespace tolvan::chat
