// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"

#include <functional>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tolvan::chat {

/// The callbacks a peer connection reports through; any may be left empty.
struct PeerHandlers
{
    std::function<void(const QJsonObject &record)> onSignal;
    std::function<void()> onStream;
    std::function<void()> onConnect;
    std::function<void(const QString &error)> onError;
    std::function<void()> onClose;
    std::function<void(const QString &state)> onIceStateChange;
    /// Media that had been arriving stopped for longer than the service's no-media time and
    /// ICE restarts did not bring it back: the call cannot go on.
    std::function<void()> onMediaLost;
};

/// The media half of a call as the call state sees it: the captured local stream, at most one
/// peer connection and the stream it receives. The application's implementation is the WebRTC
/// peer service; tests of the call state give their own.
class CallMedia : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
public:
    using QObject::QObject;
    ~CallMedia() override = default;

    /// Captures the microphone (and the camera for `video`) as the local stream, replacing any
    /// earlier one. Fails with the reason (a refused or missing device).
    virtual Status captureLocal(bool video) = 0;
    /// Replaces the whole handler record; install before createPeer.
    virtual void setEventHandlers(PeerHandlers handlers) = 0;
    /// Tears down any peer first (keeping the handlers just installed), then connects with the
    /// local stream as the initiating (`initiator`) or the answering side.
    virtual void createPeer(bool initiator, const QJsonArray &iceServers) = 0;
    /// Hands a received signal record (an object, or its JSON text) to the peer.
    virtual void signal(const QJsonValue &record) = 0;
    /// Closes the peer, stops both streams and clears the handlers.
    virtual void destroy() = 0;
    virtual void stopLocalStream() = 0;
    virtual void stopRemoteStream() = 0;
    virtual bool hasPeer() const = 0;
    virtual bool hasLocalStream() const = 0;
    virtual bool hasRemoteStream() const = 0;
    /// Each answers whether the toggle took effect (a stream with the right kind of track).
    virtual bool toggleMute(bool muted) = 0;
    virtual bool toggleRemoteMute(bool muted) = 0;
    virtual bool toggleCamera(bool off) = 0;
    /// The newest `count` samples (one channel, oldest first) of the local or the remote
    /// stream's sound as it is heard, silent while muted; false while that stream has no sound.
    virtual bool latestAudio(bool remote, float *samples, int count) const
    {
        Q_UNUSED(remote)
        Q_UNUSED(samples)
        Q_UNUSED(count)
        return false;
    }

signals:
    /// The local or the remote stream came or went (views showing them follow).
    void streamsChanged();
};

} // namespace tolvan::chat
