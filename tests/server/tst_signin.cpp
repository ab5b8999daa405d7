// Sign-up and sign-in against a real tolvan-server process while other requests are served:
// password hashing must not hold up the event loop, and overlapping requests must be decided as
// if they had come one after another.

#include "serverprocess.h"

#include <memory>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>
#include <vector>

using tolvan::testsupport::ServerProcess;

namespace {

constexpr int kBoundMs = 60'000; // bounds a failing wait only

/// One request in flight on a connection of its own (each call has its own access manager).
struct Call
{
    std::unique_ptr<QNetworkAccessManager> network = std::make_unique<QNetworkAccessManager>();
    QNetworkReply *reply = nullptr;
    int status = 0;
    QJsonObject body;
    bool done = false;
};

std::unique_ptr<Call> startCall(const QString &base, const QByteArray &method, const QString &path,
                                const QJsonObject &body = {}, const QByteArray &token = {})
{
    auto call = std::make_unique<Call>();
    QNetworkRequest request(QUrl(base + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    const QByteArray payload =
        method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    call->reply = call->network->sendCustomRequest(request, method, payload);
    Call *raw = call.get();
    QObject::connect(raw->reply, &QNetworkReply::finished, raw->reply, [raw] {
        raw->status = raw->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        raw->body = QJsonDocument::fromJson(raw->reply->readAll()).object();
        raw->done = true;
    });
    return call;
}

template <class Predicate> bool spinUntil(Predicate done)
{
    const QDeadlineTimer deadline(kBoundMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

bool finish(Call &call)
{
    return spinUntil([&call] { return call.done; });
}

QJsonObject credentials(const QString &name, const QString &password)
{
    return QJsonObject{{QStringLiteral("username"), name},
                       {QStringLiteral("email"), name + QStringLiteral("@example.test")},
                       {QStringLiteral("password"), password}};
}

int countStatus(const std::vector<std::unique_ptr<Call>> &calls, int status)
{
    int count = 0;
    for (const auto &call : calls)
        count += call->status == status ? 1 : 0;
    return count;
}

/// Reads one HTTP/1.1 response (status and Content-Length body) from a blocking socket.
bool readResponse(QTcpSocket &socket, QByteArray &buffer, int *status, QJsonObject *body)
{
    const QDeadlineTimer deadline(kBoundMs);
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd >= 0) {
            const QByteArray head = buffer.left(headerEnd);
            qsizetype length = 0;
            for (const QByteArray &line : head.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            if (buffer.size() >= headerEnd + 4 + length) {
                *status = head.split(' ').value(1).toInt();
                *body = QJsonDocument::fromJson(buffer.mid(headerEnd + 4, length)).object();
                buffer.remove(0, headerEnd + 4 + length);
                return true;
            }
        }
        if (deadline.hasExpired() || !socket.waitForReadyRead(1000)) {
            if (deadline.hasExpired() || socket.state() != QAbstractSocket::ConnectedState)
                return false;
            continue;
        }
        buffer += socket.readAll();
    }
}

QByteArray rawRequest(const QByteArray &method, const QByteArray &path, const QByteArray &body,
                      const QByteArray &token = {})
{
    QByteArray text = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.isEmpty())
        text += "Authorization: Bearer " + token + "\r\n";
    if (!body.isEmpty())
        text += "Content-Type: application/json\r\n";
    text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return text;
}

} // namespace

class SignInTest : public QObject
{
    Q_OBJECT

private:
    ServerProcess m_server;
    QString m_base;
    int m_users = 0;

    /// Registers a fresh user; returns its name (e-mail name@example.test) and sets `token`.
    QString registerUser(QByteArray *token = nullptr)
    {
        const QString name = QStringLiteral("user%1").arg(++m_users);
        auto call = startCall(m_base, "POST", QStringLiteral("/api/auth/register"),
                              credentials(name, QStringLiteral("secret-pass")));
        if (!finish(*call) || call->status != 201)
            return {};
        if (token)
            *token = call->body.value(QLatin1String("data"))
                         .toObject()
                         .value(QLatin1String("token"))
                         .toString()
                         .toUtf8();
        return name;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_base = m_server.baseUrl();
    }

    // While many sign-ins are being checked, a cheap request is answered before they all are.
    void signInsInProgressDoNotHoldUpOtherRequests()
    {
        constexpr int kSignIns = 12;
        QByteArray token;
        QStringList names;
        for (int i = 0; i < kSignIns; ++i) {
            names.append(registerUser(i == 0 ? &token : nullptr));
            QVERIFY(!names.last().isEmpty());
        }

        std::vector<std::unique_ptr<Call>> signIns;
        for (const QString &name : names)
            signIns.push_back(startCall(m_base, "POST", QStringLiteral("/api/auth/login"),
                                        credentials(name, QStringLiteral("secret-pass"))));
        // Once one sign-in has been answered the service is busy checking the others.
        QVERIFY(spinUntil([&] { return countStatus(signIns, 200) > 0; }));

        auto cheap = startCall(m_base, "GET", QStringLiteral("/api/auth/me"), {}, token);
        QVERIFY(finish(*cheap));
        int answeredBefore = 0;
        for (const auto &call : signIns)
            answeredBefore += call->done ? 1 : 0;
        QCOMPARE(cheap->status, 200);
        QVERIFY2(answeredBefore < kSignIns,
                 "the cheap request waited until every sign-in had been checked");

        QVERIFY(spinUntil([&] {
            return std::all_of(signIns.begin(), signIns.end(),
                               [](const auto &call) { return call->done; });
        }));
        QCOMPARE(countStatus(signIns, 200), kSignIns);
        for (const auto &call : signIns)
            QVERIFY(!call->body.value(QLatin1String("data"))
                         .toObject()
                         .value(QLatin1String("token"))
                         .toString()
                         .isEmpty());
    }

    // Overlapping wrong-password attempts for one account are refused exactly as consecutive
    // ones: five failures, then the limit, and the right password is refused too.
    void overlappingFailedSignInsKeepTheLimit()
    {
        const QString name = registerUser();
        QVERIFY(!name.isEmpty());
        std::vector<std::unique_ptr<Call>> attempts;
        for (int i = 0; i < 8; ++i)
            attempts.push_back(startCall(m_base, "POST", QStringLiteral("/api/auth/login"),
                                         credentials(name, QStringLiteral("wrong-pass"))));
        QVERIFY(spinUntil([&] {
            return std::all_of(attempts.begin(), attempts.end(),
                               [](const auto &call) { return call->done; });
        }));
        QCOMPARE(countStatus(attempts, 401), 5);
        QCOMPARE(countStatus(attempts, 429), 3);
        for (const auto &call : attempts)
            QCOMPARE(call->body.value(QLatin1String("error"))
                         .toString()
                         .startsWith(call->status == 401
                                         ? QStringLiteral("Invalid email or password")
                                         : QStringLiteral("Too many failed sign-in attempts")),
                     true);

        auto right = startCall(m_base, "POST", QStringLiteral("/api/auth/login"),
                               credentials(name, QStringLiteral("secret-pass")));
        QVERIFY(finish(*right));
        QCOMPARE(right->status, 429);
    }

    // Registrations racing for one e-mail address or user name: exactly one account is made.
    void overlappingRegistrationsMakeOneAccount_data()
    {
        QTest::addColumn<bool>("sameEmail");
        QTest::newRow("same e-mail") << true;
        QTest::newRow("same user name") << false;
    }
    void overlappingRegistrationsMakeOneAccount()
    {
        QFETCH(bool, sameEmail);
        const QString stem = QStringLiteral("race%1").arg(sameEmail ? "mail" : "name");
        std::vector<std::unique_ptr<Call>> calls;
        for (int i = 0; i < 4; ++i) {
            QJsonObject body = credentials(stem, QStringLiteral("secret-pass"));
            if (sameEmail)
                body.insert(QStringLiteral("username"), stem + QString::number(i));
            else
                body.insert(QStringLiteral("email"),
                            stem + QString::number(i) + QStringLiteral("@example.test"));
            calls.push_back(startCall(m_base, "POST", QStringLiteral("/api/auth/register"), body));
        }
        QVERIFY(spinUntil([&] {
            return std::all_of(calls.begin(), calls.end(),
                               [](const auto &call) { return call->done; });
        }));
        QCOMPARE(countStatus(calls, 201), 1);
        QCOMPARE(countStatus(calls, 409), 3);
    }

    // Requests sent back to back on one connection are answered in the order they were sent,
    // even when the first one is answered only after its password check.
    void repliesOnOneConnectionKeepRequestOrder()
    {
        QByteArray token;
        const QString name = registerUser(&token);
        QVERIFY(!name.isEmpty());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_server.port());
        QVERIFY(socket.waitForConnected(kBoundMs));
        const QByteArray login =
            QJsonDocument(credentials(name, QStringLiteral("secret-pass"))).toJson();
        socket.write(rawRequest("POST", "/api/auth/login", login) +
                     rawRequest("GET", "/api/auth/me", {}, token) +
                     rawRequest("GET", "/api/no-such-route", {}));
        QByteArray buffer;
        int status = 0;
        QJsonObject body;
        QVERIFY(readResponse(socket, buffer, &status, &body));
        QCOMPARE(status, 200);
        QVERIFY(body.value(QLatin1String("data")).toObject().contains(QLatin1String("token")));
        QVERIFY(readResponse(socket, buffer, &status, &body));
        QCOMPARE(status, 200);
        QCOMPARE(body.value(QLatin1String("data"))
                     .toObject()
                     .value(QLatin1String("user"))
                     .toObject()
                     .value(QLatin1String("username"))
                     .toString(),
                 name);
        QVERIFY(readResponse(socket, buffer, &status, &body));
        QCOMPARE(status, 404);
    }
};

QTEST_GUILESS_MAIN(SignInTest)
#include "tst_signin.moc"
