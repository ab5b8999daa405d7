// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "levelanalyser.h"

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>

class QVideoFrame;
class QVideoSink;

namespace tolvan::chat {

class CallMedia;

/// Shows the pictures of one stream of a call: the own camera (`remote` false) or the contact's
/// video. It hands its video sink to the media (whose `localVideoSink` / `remoteVideoSink` take
/// it) and draws the newest picture fitted into the item without cropping. Drawn as a plain
/// texture, so it works with every scene-graph backend, the software one included.
class VideoView : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *media READ media WRITE setMedia NOTIFY mediaChanged)
    Q_PROPERTY(bool remote READ remote WRITE setRemote NOTIFY mediaChanged)
    /// Pictures shown since the view was made.
    Q_PROPERTY(int frameCount READ frameCount NOTIFY frameCountChanged)
public:
    explicit VideoView(QQuickItem *parent = nullptr);
    ~VideoView() override;

    QObject *media() const { return m_media; }
    void setMedia(QObject *media);
    bool remote() const { return m_remote; }
    void setRemote(bool remote);
    int frameCount() const { return m_frameCount; }

signals:
    void mediaChanged();
    void frameCountChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void componentComplete() override;

private:
    void attach();
    void detach();
    void showFrame(const QVideoFrame &frame);

    QPointer<QObject> m_media;
    bool m_remote = false;
    QVideoSink *m_sink = nullptr;
    QImage m_image;
    bool m_imageChanged = false;
    int m_frameCount = 0;
};

/// The sound level of one stream of a call for its meter, analysed once per display frame
/// while `running`: the own frame's `localStream` (`remote` false) or the contact's
/// `remoteStream`. Stops (level 0) when it stops running, and starts again on the current
/// stream when the media's streams change.
class CallLevel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *media READ media WRITE setMedia NOTIFY mediaChanged)
    Q_PROPERTY(bool remote READ remote WRITE setRemote NOTIFY mediaChanged)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    /// 0 to 100.
    Q_PROPERTY(int level READ level NOTIFY levelChanged)
public:
    explicit CallLevel(QObject *parent = nullptr);

    QObject *media() const { return m_media; }
    void setMedia(QObject *media);
    bool remote() const { return m_remote; }
    void setRemote(bool remote);
    bool running() const { return m_running; }
    void setRunning(bool running);
    int level() const { return m_level; }

signals:
    void mediaChanged();
    void runningChanged();
    void levelChanged();

private:
    void restart();
    void stop();
    void tick();
    void setLevel(int level);

    QPointer<QObject> m_media;
    QMetaObject::Connection m_streams;
    bool m_remote = false;
    bool m_running = false;
    int m_level = 0;
    QTimer m_frames;
    LevelAnalyser m_analyser;
};

} // namespace tolvan::chat
