#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace tolvan::server {

/// One message a client sent over a realtime connection.
struct ClientFrame
{
    QString joinRef;
    QString ref;
    QString topic;
    QString event;
    QJsonObject payload;
    /// False when the frame is malformed; the fields then hold what could be read of it, for
    /// the error reply.
    bool valid = false;
};

/// Decodes a client's text frame: serializer 2.0.0 sends `[join_ref, ref, topic, event,
/// payload]`, 1.0.0 an object with those members. Valid only with a topic, an event and an
/// object (or absent/null) payload.
ClientFrame decodeTextFrame(const QByteArray &utf8, bool v2);

/// The refs and topic of a client's binary broadcast push (serializer 2.0.0, kind 3), when the
/// frame is one (valid with a topic); empty otherwise. The event and payload are not read: the
/// service takes no broadcasts from clients.
ClientFrame decodeBinaryPush(const QByteArray &data);

} // namespace tolvan::server
