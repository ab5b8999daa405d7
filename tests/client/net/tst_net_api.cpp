// SPDX-License-Identifier: GPL-3.0-or-later
#include "apiclient.h"
#include "awaitfuture.h"
#include "stubhttpserver.h"

#include <QtTest>

using namespace tolvan::client;

class TestApiClient : public QObject
{
    Q_OBJECT
private slots:
    void envelope_data();
    void envelope();
    void unreachableService();
    void headers();
    void authHeaders();
};

// The error comes from the body's "error" field when present, otherwise it is "HTTP error
// <status>". A body that is not JSON gives the parser's "illegal value" and is the only row that
// logs a warning.
void TestApiClient::envelope_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("logged");

    QTest::newRow("404 without error text") << 404 << QByteArray(R"({"success":false})") << false
                                            << "HTTP error 404" << false;
    QTest::newRow("401 with the service's text") << 401 << QByteArray(R"({"success":false,"error":"Invalid token"})")
                                                 << false << "Invalid token" << false;
    QTest::newRow("500 HTML page") << 500 << QByteArray("<html><body>Oops</body></html>") << false
                                   << "illegal value" << true;
    // A 200 status still fails when the envelope says success is false.
    QTest::newRow("200 success false passes through")
        << 200 << QByteArray(R"({"success":false,"error":"Contact already exists"})") << false
        << "Contact already exists" << false;
    QTest::newRow("200 success") << 200 << QByteArray(R"({"success":true,"data":{"x":1}})") << true << QString()
                                 << false;
}

void TestApiClient::envelope()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    QFETCH(QString, error);
    QFETCH(bool, logged);

    StubHttpServer server;
    server.handler = [&](const StubRequest &) {
        // Bodies starting with '<' are served as text/html, so the HTML row is not labelled JSON.
        return StubReply{status, body, body.startsWith('<') ? "text/html" : "application/json"};
    };
    QNetworkAccessManager network;
    ApiClient api(server.url(), &network, {});
    if (logged)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^API request failed: "));
    const ApiResponse reply = awaitFuture(api.apiGet("/api/x"));
    QCOMPARE(reply.success(), success);
    QCOMPARE(reply.error(), error);
    // Only a success compares the whole body to the parsed JSON, showing the client keeps the
    // envelope, not just "data".
    if (status == 200)
        QCOMPARE(reply.body, QJsonDocument::fromJson(body).object()); // unchanged
}

void TestApiClient::unreachableService()
{
    // The server is destroyed at the end of the block, so the port it held is closed by the time
    // the client posts. The request fails with a non-empty error and a warning.
    quint16 port;
    {
        StubHttpServer closed;
        port = closed.serverPort();
    }
    QNetworkAccessManager network;
    ApiClient api(QStringLiteral("http://127.0.0.1:%1").arg(port), &network, {});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^API request failed: "));
    const ApiResponse reply = awaitFuture(api.apiPost("/api/x"));
    QVERIFY(!reply.success());
    QVERIFY(!reply.error().isEmpty());
}

void TestApiClient::headers()
{
    StubHttpServer server;
    server.handler = [](const StubRequest &) { return StubReply::json(200, {{"success", true}, {"data", QJsonObject()}}); };
    QNetworkAccessManager network;
    std::optional<QString> token;
    // The token is read each time the provider is called, so assigning it later changes the
    // requests that follow.
    ApiClient api(server.url(), &network, [&token] { return readyFuture(token); });

    awaitFuture(api.apiGet("/api/a"));
    awaitFuture(api.apiDelete("/api/b"));
    awaitFuture(api.apiPost("/api/c"));
    token = QStringLiteral("tok123");
    awaitFuture(api.apiPut("/api/d", QJsonObject{{"presenceStatus", "busy"}}));
    awaitFuture(api.apiGet("/api/e?x=1"));

    const auto &r = server.requests;
    // The five requests are recorded in the order sent, because each one is awaited before the
    // next.
    QCOMPARE(r.size(), 5);
    QCOMPARE(r[0].method, "GET");
    // GET and DELETE carry no Content-Type and no body. POST with no body still sends "{}" as
    // JSON.
    QVERIFY(!r[0].headers.contains("content-type"));
    QVERIFY(!r[0].headers.contains("authorization")); // signed out
    QCOMPARE(r[1].method, "DELETE");
    QVERIFY(!r[1].headers.contains("content-type"));
    QVERIFY(r[1].body.isEmpty());
    QCOMPARE(r[2].method, "POST");
    QCOMPARE(r[2].headers.value("content-type"), "application/json");
    QCOMPARE(r[2].body, "{}");
    QCOMPARE(r[3].method, "PUT");
    QCOMPARE(r[3].headers.value("authorization"), "Bearer tok123");
    QCOMPARE(r[3].json().value("presenceStatus").toString(), "busy");
    // The query string stays part of the recorded path.
    QCOMPARE(r[4].path, "/api/e?x=1");
    QCOMPARE(r[4].headers.value("authorization"), "Bearer tok123");
}

void TestApiClient::authHeaders()
{
    QNetworkAccessManager network;
    std::optional<QString> token;
    ApiClient api("http://127.0.0.1:1", &network, [&token] { return readyFuture(token); });
    // No token gives an empty header map. With a token, the only header checked is "Authorization:
    // Bearer <token>".
    QVERIFY(awaitFuture(api.authHeaders()).isEmpty());
    token = QStringLiteral("abc");
    QCOMPARE(awaitFuture(api.authHeaders()).value("Authorization"), "Bearer abc");
}

QTEST_MAIN(TestApiClient)
#include "tst_net_api.moc"
