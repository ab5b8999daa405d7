/*
 * Turns raw client WebSocket frames into ClientFrame values: text frames in either serializer's
 * JSON layout, and binary broadcast pushes, of which only the refs and topic are read. Neither
 * function throws. Malformed input yields a frame with valid false and whatever fields could be
 * read, which the hub echoes in its error reply.
 */
#include "phoenixframe.h"

#include <cmath>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace tolvan::server {

namespace {

constexpr quint8 kUserBroadcastPush = 3;

QString refText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        // Whole numbers as integers; anything a 64-bit integer cannot hold exactly keeps its
        // number form (converting it would be undefined).
        const double number = value.toDouble();
        // A numeric ref becomes integer text, e.g. 7.0 gives "7". Values at or beyond 9e15, and
        // non-finite ones, keep a double form with 17 significant digits.
        if (std::isfinite(number) && std::abs(number) < 9.0e15)
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    return {};
}

} // namespace

ClientFrame decodeTextFrame(const QByteArray &utf8, bool v2)
{
    ClientFrame frame;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    QJsonValue payload;
    // A parse failure leaves doc null, so it reaches the else branch and returns an empty, invalid
    // frame. A v2 array of any length other than five does the same.
    if (v2 && doc.isArray() && doc.array().size() == 5) {
        const QJsonArray a = doc.array();
        frame.joinRef = refText(a[0]);
        frame.ref = refText(a[1]);
        frame.topic = a[2].toString();
        frame.event = a[3].toString();
        payload = a[4];
    } else if (!v2 && doc.isObject()) {
        const QJsonObject o = doc.object();
        frame.joinRef = refText(o.value(QLatin1String("join_ref")));
        frame.ref = refText(o.value(QLatin1String("ref")));
        frame.topic = o.value(QLatin1String("topic")).toString();
        frame.event = o.value(QLatin1String("event")).toString();
        payload = o.value(QLatin1String("payload"));
    } else {
        return frame;
    }
    // An absent or null payload is accepted. toObject then gives an empty object, so handlers
    // always receive an object.
    frame.valid = !frame.topic.isEmpty() && !frame.event.isEmpty() &&
                  (payload.isObject() || payload.isNull() || payload.isUndefined());
    frame.payload = payload.toObject();
    return frame;
}

ClientFrame decodeBinaryPush(const QByteArray &data)
{
    // A 7-byte header (kind, then the lengths of the join ref, the ref and the topic first),
    // then the texts in that order.
    ClientFrame frame;
    if (data.size() < 7 || quint8(data[0]) != kUserBroadcastPush)
        return frame;
    const int joinLen = quint8(data[1]), refLen = quint8(data[2]), topicLen = quint8(data[3]);
    // E.g. lengths 2, 1 and 10 need at least 20 bytes: the join ref is at 7–8, the ref at 9 and
    // the topic at 10–19.
    if (data.size() < 7 + joinLen + refLen + topicLen)
        return frame;
    frame.joinRef = QString::fromUtf8(data.mid(7, joinLen));
    frame.ref = QString::fromUtf8(data.mid(7 + joinLen, refLen));
    frame.topic = QString::fromUtf8(data.mid(7 + joinLen + refLen, topicLen));
    frame.valid = !frame.topic.isEmpty();
    return frame;
}

} // namespace tolvan::server
