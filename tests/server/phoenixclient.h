#pragma once

// A minimal Phoenix channels client for the service tests (serializer 1.0.0).

#include <functional>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebSocket>

namespace testsupport {

/// A minimal Phoenix channels client speaking serializer 1.0.0.
class PhoenixClient
{
public:
    explicit PhoenixClient(quint16 port, const QString &apiKey, int connectMs = 5000)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        socket.open(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=%2&vsn=1.0.0")
                     .arg(port)
                     .arg(apiKey)));
        QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::ConnectedState, connectMs);
    }
    void push(const QString &topic, const QString &event, const QJsonObject &payload)
    {
        const QString ref = QString::number(++m_ref);
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{"topic", topic},
                                                                           {"event", event},
                                                                           {"payload", payload},
                                                                           {"ref", ref},
                                                                           {"join_ref", ref}})
                                                     .toJson(QJsonDocument::Compact)));
    }
    void join(const QString &channel, const QByteArray &token, const QJsonObject &config = {})
    {
        push("realtime:" + channel, "phx_join",
             {{"config", config}, {"access_token", QString::fromUtf8(token)}});
    }
    /// The first frame that `match` accepts (waits up to `ms`); empty when none came.
    QJsonObject waitFor(const std::function<bool(const QJsonObject &)> &match, int ms = 5000)
    {
        QJsonObject found;
        (void)QTest::qWaitFor(
            [&] {
                for (const QJsonObject &f : std::as_const(frames))
                    if (match(f)) {
                        found = f;
                        return true;
                    }
                return false;
            },
            ms);
        return found;
    }
    /// The first frame received with `event` (waits up to `ms`).
    QJsonObject waitFor(const QString &event, int ms = 5000)
    {
        return waitFor([&](const QJsonObject &f) { return f.value("event").toString() == event; },
                       ms);
    }
    /// The `data` of the first row change of `table` whose record `match` accepts.
    QJsonObject waitForChange(const QString &table,
                              const std::function<bool(const QJsonObject &)> &match,
                              int ms = 5000)
    {
        return waitFor(
                   [&](const QJsonObject &f) {
                       const QJsonObject data =
                           f.value("payload").toObject().value("data").toObject();
                       return f.value("event").toString() == "postgres_changes" &&
                              data.value("table").toString() == table &&
                              match(data.value("record").toObject());
                   },
                   ms)
            .value("payload")
            .toObject()
            .value("data")
            .toObject();
    }

    /// Joins `channel` and returns the join reply's status ("ok", "error"; empty when no reply
    /// came).
    QString joinStatus(const QString &channel, const QByteArray &token,
                       const QJsonObject &config = {}, int ms = 5000)
    {
        join(channel, token, config);
        const QString topic = "realtime:" + channel;
        return waitFor(
                   [&](const QJsonObject &f) {
                       return f.value("event").toString() == "phx_reply" &&
                              f.value("topic").toString() == topic;
                   },
                   ms)
            .value("payload")
            .toObject()
            .value("status")
            .toString();
    }
    /// The broadcasts received on `channel` so far, in order, as {event, payload} records.
    QList<QJsonObject> broadcasts(const QString &channel) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &f : frames)
            if (f.value("event").toString() == "broadcast" &&
                f.value("topic").toString() == "realtime:" + channel) {
                const QJsonObject p = f.value("payload").toObject();
                out.append({{"event", p.value("event")}, {"payload", p.value("payload")}});
            }
        return out;
    }
    /// The names of the broadcasts received on `channel` so far, in order.
    QStringList broadcastEvents(const QString &channel) const
    {
        QStringList names;
        for (const QJsonObject &b : broadcasts(channel))
            names.append(b.value("event").toString());
        return names;
    }
    /// Waits until a broadcast `event` arrived on `channel`; returns its payload (empty on
    /// time-out).
    QJsonObject waitForBroadcast(const QString &channel, const QString &event, int ms = 5000)
    {
        QJsonObject payload;
        (void)QTest::qWaitFor(
            [&] {
                for (const QJsonObject &b : broadcasts(channel))
                    if (b.value("event").toString() == event) {
                        payload = b.value("payload").toObject();
                        return true;
                    }
                return false;
            },
            ms);
        return payload;
    }

    QWebSocket socket;
    QList<QJsonObject> frames;

private:
    int m_ref = 0;
};

} // namespace testsupport
