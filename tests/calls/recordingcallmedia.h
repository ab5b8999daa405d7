// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Call media for tests of the call state: no devices, no connection; it records what the state
// asks of it and reports what a test tells it to.

#include "callmedia.h"

#include <QJsonObject>
#include <QStringList>

class RecordingCallMedia : public tolvan::chat::CallMedia
{
public:
    using CallMedia::CallMedia;

    QStringList log;            // "capture voice", "peer initiator", "signal offer", "destroy", …
    QList<QJsonValue> received; // records handed to signal()
    QString captureError;       // non-empty: captureLocal fails with it
    QJsonObject producedOnCreate; // sent through onSignal as the peer is created, when set
    tolvan::chat::PeerHandlers handlers;
    bool local = false, remote = false, peer = false, audioTrack = true;

    tolvan::Status captureLocal(bool video) override
    {
        log << (video ? QStringLiteral("capture video") : QStringLiteral("capture voice"));
        if (!captureError.isEmpty())
            return tolvan::fail(captureError);
        local = true;
        emit streamsChanged();
        return {};
    }
    void setEventHandlers(tolvan::chat::PeerHandlers h) override { handlers = std::move(h); }
    void createPeer(bool initiator, const QJsonArray &) override
    {
        log << (initiator ? QStringLiteral("peer initiator") : QStringLiteral("peer answerer"));
        peer = true;
        if (!producedOnCreate.isEmpty() && handlers.onSignal)
            handlers.onSignal(producedOnCreate);
    }
    void signal(const QJsonValue &record) override
    {
        received << record;
        log << QStringLiteral("signal ") +
                   record.toObject().value(QStringLiteral("type")).toString();
    }
    void destroy() override
    {
        if (peer || local || remote)
            log << QStringLiteral("destroy");
        peer = local = remote = false;
        handlers = {};
    }
    void stopLocalStream() override { local = false; }
    void stopRemoteStream() override { remote = false; }
    bool hasPeer() const override { return peer; }
    bool hasLocalStream() const override { return local; }
    bool hasRemoteStream() const override { return remote; }
    bool toggleMute(bool) override { return local && audioTrack; }
    bool toggleRemoteMute(bool) override { return remote && audioTrack; }
    bool toggleCamera(bool) override { return local; }
};
