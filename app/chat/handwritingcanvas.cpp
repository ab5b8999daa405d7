// SPDX-License-Identifier: GPL-3.0-or-later
#include "handwritingcanvas.h"

#include <QBuffer>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPainter>

namespace tolvan::chat {

HandwritingCanvas::HandwritingCanvas(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    // Only the left button draws; hover events are accepted so that hoverLeaveEvent is delivered
    // and can end a stroke when the pointer leaves the item.
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    setFillColor(Qt::white);
}

void HandwritingCanvas::ensureImage()
{
    // The drawing size is fixed by the first real size the canvas gets.
    if (!m_image.isNull() || width() < 1 || height() < 1)
        return;
    // The image keeps this size from now on; later geometry changes return early above, so
    // QPainter clips segments beyond its edges and they draw nothing.
    m_image = QImage(int(width()), int(height()), QImage::Format_RGB32);
    m_image.fill(Qt::white);
}

void HandwritingCanvas::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    ensureImage();
}

void HandwritingCanvas::beginStroke(const QPointF &at)
{
    // A press before the item has a real size leaves the image null, and continueStroke then
    // ignores every move of that stroke.
    ensureImage();
    m_drawing = true;
    m_last = at;
}

void HandwritingCanvas::continueStroke(const QPointF &to)
{
    if (!m_drawing || m_image.isNull())
        return;
    // Each move paints one segment from the previous point straight into the image, so the picture
    // accumulates there and paint() only has to copy it.
    QPainter painter(&m_image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(m_last, to);
    m_last = to;
    // The notify signal fires once, on the first segment; a press and release without movement
    // leaves hasDrawing false.
    if (!m_hasDrawing) {
        m_hasDrawing = true;
        emit hasDrawingChanged();
    }
    update();
}

void HandwritingCanvas::endStroke() { m_drawing = false; }

void HandwritingCanvas::clear()
{
    // The image keeps its size and is only repainted white, so later strokes land on the same
    // picture.
    if (!m_image.isNull())
        m_image.fill(Qt::white);
    m_drawing = false;
    if (m_hasDrawing) {
        m_hasDrawing = false;
        emit hasDrawingChanged();
    }
    update();
}

QString HandwritingCanvas::toDataUrl() const
{
    if (m_image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The PNG bytes are written into the in-memory buffer and then Base64-encoded; a canvas that
    // never got a size gives an empty string.
    m_image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

void HandwritingCanvas::paint(QPainter *painter)
{
    if (!m_image.isNull())
        painter->drawImage(QPointF(0, 0), m_image);
}

void HandwritingCanvas::mousePressEvent(QMouseEvent *event) { beginStroke(event->position()); }
void HandwritingCanvas::mouseMoveEvent(QMouseEvent *event) { continueStroke(event->position()); }
void HandwritingCanvas::mouseReleaseEvent(QMouseEvent *) { endStroke(); }
void HandwritingCanvas::hoverLeaveEvent(QHoverEvent *) { endStroke(); }

} // namespace tolvan::chat
