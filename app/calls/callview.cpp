// SPDX-License-Identifier: GPL-3.0-or-later
#include "callview.h"

#include "calllog.h"
#include "callmedia.h"

#include <memory>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSGSimpleTextureNode>
#include <QVideoFrame>
#include <QVideoSink>

namespace tolvan::chat {

namespace {

/// A texture node that owns its texture and lets go of the previous one on replacement.
class VideoNode : public QSGSimpleTextureNode
{
public:
    void replace(QSGTexture *texture)
    {
        setTexture(texture);
        m_texture.reset(texture);
    }

private:
    std::unique_ptr<QSGTexture> m_texture;
};

const char *sinkProperty(bool remote)
{
    return remote ? "remoteVideoSink" : "localVideoSink";
}

} // namespace

// ---- VideoView ----

VideoView::VideoView(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

VideoView::~VideoView()
{
    detach();
}

void VideoView::componentComplete()
{
    QQuickItem::componentComplete();
    attach();
}

void VideoView::setMedia(QObject *media)
{
    if (media == m_media)
        return;
    detach();
    m_media = media;
    // A new call starts without the last picture of the previous one.
    m_image = {};
    update();
    attach();
    emit mediaChanged();
}

void VideoView::setRemote(bool remote)
{
    if (remote == m_remote)
        return;
    detach();
    m_remote = remote;
    attach();
    emit mediaChanged();
}

void VideoView::attach()
{
    if (!m_media || !isComponentComplete())
        return;
    if (!m_sink) {
        // Made with the first call that shows video: a video sink starts Qt's media framework,
        // which a chat window without a video call never needs.
        m_sink = new QVideoSink(this);
        connect(m_sink, &QVideoSink::videoFrameChanged, this, &VideoView::showFrame);
    }
    m_media->setProperty(sinkProperty(m_remote), QVariant::fromValue(m_sink));
}

void VideoView::detach()
{
    // Only our own sink is taken back: another view may have taken the media's slot since.
    if (m_media && m_sink &&
        m_media->property(sinkProperty(m_remote)).value<QVideoSink *>() == m_sink)
        m_media->setProperty(sinkProperty(m_remote), QVariant::fromValue<QVideoSink *>(nullptr));
}

void VideoView::showFrame(const QVideoFrame &source)
{
    if (!source.isValid())
        return;
    QVideoFrame frame = source;
    QImage image;
    const auto format = frame.pixelFormat();
    if ((format == QVideoFrameFormat::Format_RGBX8888 ||
         format == QVideoFrameFormat::Format_RGBA8888) &&
        frame.map(QVideoFrame::ReadOnly)) {
        image = QImage(frame.bits(0), frame.width(), frame.height(), frame.bytesPerLine(0),
                       QImage::Format_RGBX8888)
                    .copy();
        frame.unmap();
    } else {
        image = frame.toImage();
    }
    if (image.isNull())
        return;
    m_image = std::move(image);
    m_imageChanged = true;
    ++m_frameCount;
    emit frameCountChanged();
    update();
}

QSGNode *VideoView::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<VideoNode *>(old);
    if (m_image.isNull() || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new VideoNode;
        node->setFiltering(QSGTexture::Linear);
        m_imageChanged = true;
    }
    if (m_imageChanged) {
        node->replace(window()->createTextureFromImage(m_image));
        m_imageChanged = false;
    }
    // Fitted without cropping, centred.
    const QSizeF fitted = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatio);
    node->setRect(QRectF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2,
                         fitted.width(), fitted.height()));
    return node;
}

// ---- CallLevel ----

CallLevel::CallLevel(QObject *parent) : QObject(parent)
{
    // One analysis per display frame of the screen the app shows on.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal rate = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60.0;
    m_frames.setInterval(int(1000.0 / rate));
    connect(&m_frames, &QTimer::timeout, this, &CallLevel::tick);
}

void CallLevel::setMedia(QObject *media)
{
    if (media == m_media)
        return;
    disconnect(m_streams);
    m_media = media;
    if (auto *callMedia = qobject_cast<CallMedia *>(media))
        m_streams = connect(callMedia, &CallMedia::streamsChanged, this, &CallLevel::restart);
    restart();
    emit mediaChanged();
}

void CallLevel::setRemote(bool remote)
{
    if (remote == m_remote)
        return;
    m_remote = remote;
    restart();
    emit mediaChanged();
}

void CallLevel::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    restart();
    emit runningChanged();
}

void CallLevel::stop()
{
    m_frames.stop();
    m_analyser.reset();
    setLevel(0);
}

void CallLevel::restart()
{
    stop();
    if (!m_running)
        return;
    auto *media = qobject_cast<CallMedia *>(m_media.data());
    float probe[1];
    if (!media || !media->latestAudio(m_remote, probe, 0)) {
        qCWarning(lcCall).noquote()
            << "Microphone setup failed:"
            << (media ? QStringLiteral("the stream has no sound") : QStringLiteral("no media"));
        return;
    }
    m_frames.start();
}

void CallLevel::tick()
{
    auto *media = qobject_cast<CallMedia *>(m_media.data());
    std::array<float, LevelAnalyser::kFftSize> samples{};
    if (!media || !media->latestAudio(m_remote, samples.data(), int(samples.size()))) {
        stop();
        return;
    }
    setLevel(m_analyser.level(samples.data()));
}

void CallLevel::setLevel(int level)
{
    if (level == m_level)
        return;
    m_level = level;
    emit levelChanged();
}

} // namespace tolvan::chat
