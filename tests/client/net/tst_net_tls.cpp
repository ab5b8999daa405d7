// SPDX-License-Identifier: GPL-3.0-or-later
// The app's first question to a service behind TLS, against a small HTTPS responder on loopback
// with a certificate from a throwaway authority made here: untrusted, it is named on the sign-in
// screen and nothing more is asked; with the authority given (--ca-file), it answers. Also the
// launch option and the warning for a plain http:// address of another machine.
#include "launchoptions.h"
#include "serviceaddress.h"
#include "serviceinfo.h"
#include "serviceprotocol.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvan;

namespace {

/// Runs openssl with `arguments` in `dir`; false (with its output logged) when it fails.
bool openssl(const QString &dir, const QStringList &arguments)
{
    // Child output (stdout and stderr merged) is kept so that a failing run can log everything
    // openssl printed.
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStandardPaths::findExecutable("openssl"), arguments);
    // A run that times out after 30 s and a run that exits non-zero both count as failure.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        qWarning().noquote() << "openssl" << arguments.join(' ') << ":" << p.readAll();
        return false;
    }
    return true;
}

} // namespace

// The responder and the certificates are made once in initTestCase and shared by every test
// function.
class TestNetTls : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QSslServer m_server;

private slots:
    void initTestCase()
    {
        // Certificates are made with the openssl command-line tool, so the whole case stops here
        // if it cannot be found.
        QVERIFY2(!QStandardPaths::findExecutable("openssl").isEmpty(),
                 "openssl is needed to make the test's certificates (Debian package openssl)");
        QVERIFY(QSslSocket::supportsSsl());
        const QString d = m_dir.path();
        // A self-signed authority; -nodes leaves the key unencrypted, so openssl never prompts for
        // a passphrase.
        QVERIFY(openssl(d, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                            "-subj", "/CN=Test Authority", "-keyout", "ca.key", "-out", "ca.pem"}));
        QVERIFY(openssl(d, {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                            "-keyout", "server.key", "-out", "server.csr"}));
        QFile ext(m_dir.filePath("ext.cnf"));
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1\n");
        ext.close();
        // Signs the server's request with the authority; -CAcreateserial also writes a serial file
        // into the same directory.
        QVERIFY(openssl(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey",
                            "ca.key", "-CAcreateserial", "-days", "2", "-extfile", "ext.cnf",
                            "-out", "server.pem"}));

        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(QSslCertificate::fromPath(m_dir.filePath("server.pem")));
        QFile key(m_dir.filePath("server.key"));
        QVERIFY(key.open(QIODevice::ReadOnly));
        tls.setPrivateKey(QSslKey(&key, QSsl::Rsa));
        // The server never asks the client for a certificate.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(tls);
        // Every request gets the service-info answer of a service of this protocol version.
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            // Every queued connection is drained on each signal, not just one.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    // The request is not parsed: once the data read holds the blank line that ends
                    // the headers, any path gets the same reply.
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    // The version comes from protocol::Version, so the client sees a service of
                    // its own protocol.
                    const QByteArray body = QStringLiteral(
                        R"({"success":true,"data":{"protocolVersion":%1,"anonKey":"test-key"}})")
                                                .arg(protocol::Version)
                                                .toUtf8();
                    // Content-Length is the byte count of the UTF-8 body; "Connection: close"
                    // matches the disconnect that follows.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Connection: close\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    // Disconnecting waits for pending writes, so the reply is sent before the
                    // socket closes.
                    socket->disconnectFromHost();
                });
            }
        });
        // Any free loopback port; the tests read it back through serverPort().
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
    }

    void untrustedThenTrustedWithItsAuthority()
    {
        const QString address = QStringLiteral("https://127.0.0.1:%1").arg(m_server.serverPort());
        QNetworkAccessManager network;
        {
            // Scoped so that this client and its spy are gone before the authority is trusted.
            client::ServiceInfo info(address, &network);
            QSignalSpy unreachable(&info, &client::ServiceInfo::unreachable);
            auto key = info.anonKey();
            // Spins the event loop for up to 15 s until the handshake fails or succeeds.
            QTRY_VERIFY_WITH_TIMEOUT(key.isFinished(), 15000);
            QVERIFY(!key.result());
            // With an empty second argument this gives the fixed opening of the message; the error
            // must carry more text after it.
            const QString prefix = client::ServiceInfo::untrustedText(address, QString());
            QVERIFY2(key.result().error().startsWith(prefix) &&
                         key.result().error().size() > prefix.size(),
                     qPrintable(key.result().error()));
            QCOMPARE(info.problem(), key.result().error()); // shown on the sign-in screen
            QCOMPARE(unreachable.size(), 0);                // not taken for a service that is down
        }
        // The same service once its authority is trusted (--ca-file).
        QVERIFY(!host::serviceaddress::trustAuthorities(m_dir.filePath("server.key")));
        QVERIFY(host::serviceaddress::trustAuthorities(m_dir.filePath("ca.pem")));
        QNetworkAccessManager later; // as at the app's start: made after the authority is added
        client::ServiceInfo trusted(address, &later);
        auto key = trusted.anonKey();
        QTRY_VERIFY_WITH_TIMEOUT(key.isFinished(), 15000);
        // The error is read only on failure, for the message.
        QVERIFY2(key.result(), qPrintable(key.result() ? QString() : key.result().error()));
        QCOMPARE(*key.result(), QString("test-key"));
        QCOMPARE(trusted.problem(), QString());
    }

    void plainHttpElsewhereIsNamed_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("warning");
        // Loopback in any form (the 127/8 range, localhost, ::1) gets no warning; only plain http
        // to another host does, and https never does.
        QTest::newRow("loopback") << "http://127.0.0.1:54321" << "";
        QTest::newRow("loopback range") << "http://127.0.0.2:54321" << "";
        QTest::newRow("localhost") << "http://localhost:54321" << "";
        QTest::newRow("IPv6 loopback") << "http://[::1]:54321" << "";
        QTest::newRow("another machine") << "http://chat.example.org"
                                         << "Connection to chat.example.org is not encrypted";
        QTest::newRow("https") << "https://chat.example.org" << "";
    }
    void plainHttpElsewhereIsNamed()
    {
        QFETCH(QString, address);
        QFETCH(QString, warning);
        QCOMPARE(client::ServiceInfo::securityWarningFor(address), warning);
    }

    void caFileOption()
    {
        // The value given as a separate argument.
        auto both = host::parseLaunchOptions({"tolvan-messenger", "--ca-file", "/tmp/a.pem",
                                              "--service=https://chat.example.org"});
        QVERIFY(both);
        QCOMPARE(both->caFile, std::optional<QString>("/tmp/a.pem"));
        // The value joined with '='.
        auto joined = host::parseLaunchOptions({"tolvan-messenger", "--ca-file=/tmp/b.pem"});
        QVERIFY(joined);
        QCOMPARE(joined->caFile, std::optional<QString>("/tmp/b.pem"));
        // A trailing --ca-file with no value makes parsing fail.
        QVERIFY(!host::parseLaunchOptions({"tolvan-messenger", "--ca-file"}));
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestNetTls)
#include "tst_net_tls.moc"
