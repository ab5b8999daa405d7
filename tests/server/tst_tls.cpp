// The service over TLS, as a separate process with certificates of a throwaway CA made here:
// HTTPS and WSS on one port, TLS 1.0/1.1 refused, the start-up checks of the certificate and key
// files, and a reload on SIGHUP.

#include <csignal>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSignalSpy>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

namespace {

// Deleters that let unique_ptr free OpenSSL keys and certificates with their own free functions,
// so every return path releases them.
struct KeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct X509Free
{
    void operator()(X509 *cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// A new P-256 elliptic-curve key on each call, so every certificate issued here has its own key.
Key newKey()
{
    return Key(EVP_EC_gen("P-256"));
}

// The context carries both issuer and subject, so extensions may refer to either. The value uses
// OpenSSL's configuration-string syntax. The extension is appended at the end (-1) and freed here,
// because X509_add_ext stores a copy.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

/// A certificate for `key`, valid from `fromSecs` to `toSecs` around now, signed by the issuer
/// (itself when none): a CA, or a server certificate for 127.0.0.1.
Cert makeCert(EVP_PKEY *key, const char *commonName, bool ca, X509 *issuer, EVP_PKEY *issuerKey,
              long fromSecs = -3600, long toSecs = 86400)
{
    // A process-wide counter, starting at 1, so every certificate gets a new serial and a reissue
    // under the same name differs from the one before.
    static long serial = 1;
    Cert cert(X509_new());
    // The value 2 means X.509 version 3, which the extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Validity is relative to now. The defaults run from an hour ago to a day ahead, and the
    // expired case passes minus 30 days to minus one day.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromSecs);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), toSecs);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    // With no issuer the certificate signs itself: its issuer name is its own subject, and its own
    // key signs it.
    X509 *signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (ca) {
        // Marked as a CA that may sign certificates, so clients accept the server certificates it
        // issues.
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

// Serialises through an in-memory BIO. The data pointer belongs to the BIO, so the bytes are
// copied into the QByteArray before BIO_free.
QByteArray pem(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray out(data, int(size));
    BIO_free(bio);
    return out;
}

QByteArray pem(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    // Written with no cipher and no passphrase, the unencrypted PEM form that the service's key
    // check asks for.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray out(data, int(size));
    BIO_free(bio);
    return out;
}

// Returns false when the file cannot be opened, committed or given its mode. The mode is set after
// the commit so it applies to the file now under the path.
bool writeFile(const QString &path, const QByteArray &data, QFile::Permissions permissions)
{
    // Replaced whole, as a renewal does (a new file under the same name).
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(data);
    if (!file.commit())
        return false;
    return QFile::setPermissions(path, permissions);
}

// Mode 0600; the fault cases below expect 0644 and 0640 to be refused for a key.
constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

/// A throwaway CA and what it issues, as files in a temporary directory.
class Pki
{
public:
    // A self-signed CA that lasts as long as the object. ca.pem is the file for the openssl
    // command's -CAfile, and caPem serves clients that trust it in memory.
    Pki()
    {
        caKey = newKey();
        ca = makeCert(caKey.get(), "Tolvan test CA", true, nullptr, nullptr);
        caPem = pem(ca.get());
        QFile file(dir.filePath("ca.pem"));
        if (file.open(QIODevice::WriteOnly))
            file.write(caPem);
    }
    /// A server certificate (with the CA after it, as a chain file holds) and its key, written
    /// to <name>.pem and <name>.key. Returns the certificate's PEM.
    QByteArray issue(const QString &name, long fromSecs = -3600, long toSecs = 86400)
    {
        // Each call makes a new key and certificate, so issuing again under the same name replaces
        // both files with a new matching pair.
        Key key = newKey();
        Cert cert =
            makeCert(key.get(), "127.0.0.1", false, ca.get(), caKey.get(), fromSecs, toSecs);
        const QByteArray certPem = pem(cert.get());
        // The certificate file holds the server certificate followed by the CA and may be read by
        // everyone (0644); the key is written with 0600.
        writeFile(certPath(name), certPem + caPem,
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        writeFile(keyPath(name), pem(key.get()), kOwnerOnly);
        return certPem;
    }
    QString certPath(const QString &name) const { return dir.filePath(name + ".pem"); }
    QString keyPath(const QString &name) const { return dir.filePath(name + ".key"); }
    QString caPath() const { return dir.filePath("ca.pem"); }

    // Removed, with every file in it, when the Pki is destroyed.
    QTemporaryDir dir;
    Key caKey;
    Cert ca;
    QByteArray caPem;
};

/// A tolvan-server process.
class Service
{
public:
    // Stops the process when the object goes, so a failed check does not leave the server running.
    ~Service() { stop(); }

    /// Starts it and waits for its address; false when it exits instead (see output()).
    bool start(const QStringList &arguments)
    {
        // XDG_CONFIG_HOME points into the temporary data directory, so configuration lookups land
        // there and not in the user's home; the logging rule turns off the http info category.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_data.path());
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tolvan.http.info=false"));
        m_process.setProcessEnvironment(env);
        // Port 0 lets the system choose a free port; the real one is read from the log.
        m_process.start(QStringLiteral(TOLVAN_SERVER_EXECUTABLE),
                        QStringList{"--listen", "127.0.0.1:0", "--data-dir", m_data.path()} +
                            arguments);
        // The line printed once the service listens; the captured digits are the port.
        const QRegularExpression listening(QStringLiteral("Listening on https://127.0.0.1:(\\d+)"));
        QElapsedTimer timer;
        timer.start();
        // Polls for up to 30 s in 200 ms steps and looks only at stdout for the listening line. If
        // the process has stopped, it reads once more, so output() can show why, and returns
        // false.
        while (timer.elapsed() < 30'000) {
            m_process.waitForReadyRead(200);
            read();
            if (const auto match = listening.match(QString::fromUtf8(m_out)); match.hasMatch()) {
                port = quint16(match.captured(1).toUInt());
                return true;
            }
            if (m_process.state() == QProcess::NotRunning) {
                read();
                return false;
            }
        }
        return false;
    }
    // Appends whatever is buffered. Output builds up across calls, so later checks see everything
    // printed since the start.
    void read()
    {
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
    }
    /// Waits until the output holds `text`.
    bool waitFor(const QByteArray &text, int timeoutMs = 10'000)
    {
        QElapsedTimer timer;
        timer.start();
        // Searches both streams, since some awaited lines, such as a refused reload, go to stderr.
        while (timer.elapsed() < timeoutMs) {
            read();
            if (m_out.contains(text) || m_err.contains(text))
                return true;
            m_process.waitForReadyRead(100);
        }
        return false;
    }
    // Sends a POSIX signal straight to the child's process id; the tests use it for SIGHUP.
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    // terminate first, kill if the process has not ended within 10 s, then one more wait for it to
    // finish.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10'000))
            m_process.kill();
        m_process.waitForFinished();
    }
    // Waits up to 10 s; a process that crashed or was killed reports -1 instead of an exit code.
    int exitCode()
    {
        m_process.waitForFinished(10'000);
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // stdout followed by stderr, for failure messages; the message checks use errors() alone.
    QByteArray output() const { return m_out + m_err; }
    QByteArray errors() const { return m_err; }
    QString url(const QString &scheme, const QString &path) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(port).arg(path);
    }

    // Zero until start has read the listening line.
    quint16 port = 0;

private:
    QTemporaryDir m_data;
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

// Replaces the default CA list with the test CA and requires peer verification, so only a chain
// from that CA, with a matching name, completes the handshake.
QSslConfiguration trusting(const QByteArray &caPem)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslCertificate::fromData(caPem));
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

/// A verified TLS connection to the service; its certificate shows which one was served.
std::unique_ptr<QSslSocket> connectTls(quint16 port, const QByteArray &caPem)
{
    // Returns null when the handshake, including verification, is not done within 10 s.
    auto socket = std::make_unique<QSslSocket>();
    socket->setSslConfiguration(trusting(caPem));
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!socket->waitForEncrypted(10'000))
        return nullptr;
    return socket;
}

/// One keep-alive request on an open connection; the status line.
QByteArray requestOn(QSslSocket &socket)
{
    // Sends the request over a connection that stays open. One 10 s budget covers both the head
    // and the body.
    socket.write("GET /api/service-info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray in;
    QElapsedTimer timer;
    timer.start();
    while (!in.contains("\r\n\r\n") && timer.elapsed() < 10'000) {
        socket.waitForReadyRead(200);
        in += socket.readAll();
    }
    // The body too, so that the next reply starts clean.
    const qsizetype headEnd = in.indexOf("\r\n\r\n") + 4;
    const QRegularExpression length(QStringLiteral("Content-Length: (\\d+)"),
                                    QRegularExpression::CaseInsensitiveOption);
    const qsizetype bodySize =
        length.match(QString::fromLatin1(in.left(headEnd))).captured(1).toLongLong();
    // Reads until Content-Length bytes follow the blank line: a 120-byte head and Content-Length
    // 80 mean waiting for 200 bytes. A missing header counts as 0.
    while (in.size() < headEnd + bodySize && timer.elapsed() < 10'000) {
        socket.waitForReadyRead(200);
        in += socket.readAll();
    }
    // Only the status line is returned, for example "HTTP/1.1 200 OK".
    return in.left(in.indexOf("\r\n"));
}

// exitCode stays -1 when openssl did not finish within 20 s.
struct Run
{
    int exitCode = -1;
    QByteArray output;
};

Run openssl(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The client must be willing to try old versions, so that a refusal is the service's.
    env.insert(QStringLiteral("OPENSSL_CONF"), QStringLiteral("/dev/null"));
    process.setProcessEnvironment(env);
    // Merged channels put the alert text openssl prints into output along with the rest.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // Closing stdin makes s_client end after the handshake instead of waiting for input.
    process.closeWriteChannel();
    Run run;
    if (!process.waitForFinished(20'000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.output = process.readAll();
    return run;
}

} // namespace

class TlsTest : public QObject
{
    Q_OBJECT

private slots:
    // Fails the whole run at once when the openssl command or Qt's TLS support is missing, instead
    // of in every test.
    void initTestCase()
    {
        QVERIFY2(
            !QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty(),
            "the openssl command is needed (Debian package openssl; scripts/setup installs it)");
        QVERIFY(QSslSocket::supportsSsl());
    }

    // The same port must serve the HTTP API over TLS, send nothing readable to plain HTTP, and
    // accept a WebSocket upgrade over TLS.
    void httpsAndWssOnOnePort()
    {
        Pki pki;
        pki.issue("server");
        Service service;
        QVERIFY2(service.start(
                     {"--tls-cert", pki.certPath("server"), "--tls-key", pki.keyPath("server")}),
                 service.output().constData());

        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(service.url("https", "/api/service-info")));
        request.setSslConfiguration(trusting(pki.caPem));
        QNetworkReply *reply = network.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(15'000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        const QJsonObject data =
            QJsonDocument::fromJson(reply->readAll()).object()["data"].toObject();
        QCOMPARE(data["service"].toString(), QStringLiteral("tolvan-server"));
        // The anonymous key from the service info is what the WebSocket URL passes as apikey.
        const QString anonKey = data["anonKey"].toString();
        QVERIFY(!anonKey.isEmpty());
        // The chain from the file: the server's certificate and the CA after it.
        QCOMPARE(reply->sslConfiguration().peerCertificateChain().size(), 2);
        // The negotiated protocol must be TLS 1.2 or newer.
        QCOMPARE(reply->sslConfiguration().sessionProtocol() >= QSsl::TlsV1_2, true);
        reply->deleteLater();

        // Plain HTTP on the TLS port gets nothing in the clear.
        QTcpSocket plain;
        plain.connectToHost(QStringLiteral("127.0.0.1"), service.port);
        QVERIFY(plain.waitForConnected(5'000));
        plain.write("GET /api/service-info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // Whatever comes back within 3 s, if anything, must not contain the JSON answer.
        plain.waitForReadyRead(3'000);
        QVERIFY(!plain.readAll().contains("tolvan-server"));

        // The realtime hub over WSS: a heartbeat is answered.
        QWebSocket socket;
        socket.setSslConfiguration(trusting(pki.caPem));
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QSignalSpy message(&socket, &QWebSocket::textMessageReceived);
        socket.open(QUrl(service.url("wss", "/realtime/v1/websocket?vsn=1.0.0&apikey=" + anonKey)));
        QVERIFY(connected.wait(10'000));
        // A heartbeat in the realtime framing of topic, event, payload and ref; the reply must be
        // phx_reply with status ok.
        socket.sendTextMessage(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"1"})");
        QVERIFY(message.wait(10'000));
        // The first argument of the first captured signal is the text of the reply.
        const QJsonObject heartbeat =
            QJsonDocument::fromJson(message.first().first().toString().toUtf8()).object();
        QCOMPARE(heartbeat["event"].toString(), QStringLiteral("phx_reply"));
        QCOMPARE(heartbeat["payload"].toObject()["status"].toString(), QStringLiteral("ok"));
    }

    // Offers TLS 1.0 and 1.1 with the security level lowered to 0, so the client itself will try
    // them. 1.2 and 1.3 must then succeed with a verified chain.
    void oldProtocolVersionsRefused()
    {
        Pki pki;
        pki.issue("server");
        Service service;
        QVERIFY2(service.start(
                     {"--tls-cert", pki.certPath("server"), "--tls-key", pki.keyPath("server")}),
                 service.output().constData());
        const QString address = QStringLiteral("127.0.0.1:%1").arg(service.port);
        for (const char *version : {"-tls1", "-tls1_1"}) {
            const Run run = openssl({"s_client", "-connect", address, version, "-cipher",
                                     "DEFAULT:@SECLEVEL=0", "-CAfile", pki.caPath()});
            QVERIFY2(run.exitCode != 0, run.output.constData());
            // The service's alert, not the client giving up by itself.
            QVERIFY2(run.output.contains("alert protocol version"), run.output.constData());
        }
        for (const char *version : {"-tls1_2", "-tls1_3"}) {
            const Run run = openssl({"s_client", "-connect", address, version, "-CAfile",
                                     pki.caPath(), "-verify_return_error"});
            QVERIFY2(run.exitCode == 0, run.output.constData());
            QVERIFY2(run.output.contains("Verify return code: 0 (ok)"), run.output.constData());
        }
    }

    // Each row names a fault to set up and the message expected on stderr; the test fills in the
    // real paths for its placeholders.
    void badCertificateOrKeyRefusesToStart_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected"); // %c: the certificate file, %k: the key file
        QTest::newRow("key of another certificate")
            << QString("wrong key")
            << QString("The TLS key in %k does not belong to the certificate in %c");
        QTest::newRow("expired certificate")
            << QString("expired") << QString("The TLS certificate in %c expired on");
        QTest::newRow("certificate not yet valid")
            << QString("future") << QString("The TLS certificate in %c is not valid before");
        QTest::newRow("key readable by others")
            << QString("key 0644")
            << QString("The TLS key file %k may be read or written by others (mode 0644)");
        QTest::newRow("key readable by the group")
            << QString("key 0640")
            << QString("The TLS key file %k may be read or written by others (mode 0640)");
        QTest::newRow("missing certificate")
            << QString("no certificate") << QString("Cannot read the TLS certificate file %c");
        QTest::newRow("certificate file holds no certificate")
            << QString("garbage certificate")
            << QString("The TLS certificate file %c holds no PEM certificate");
        QTest::newRow("key file holds no key")
            << QString("garbage key")
            << QString("The TLS key file %k holds no unencrypted PEM private key");
        QTest::newRow("key without certificate")
            << QString("key only") << QString("TLS needs both a certificate file and a key file");
    }
    // Starts from a valid pair and breaks one thing per row. The service must exit non-zero
    // without listening and must name the problem on stderr.
    void badCertificateOrKeyRefusesToStart()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        Pki pki;
        pki.issue("server");
        const QString cert = pki.certPath("server");
        const QString key = pki.keyPath("server");
        // Another valid key replaces the server's, so both files parse but do not belong together.
        // The mode is set back to 0600 so the mismatch is the only fault.
        if (fault == "wrong key") {
            pki.issue("other");
            QVERIFY(QFile::remove(key));
            QVERIFY(QFile::copy(pki.keyPath("other"), key));
            QFile::setPermissions(key, kOwnerOnly);
        } else if (fault == "expired") {
            // Reissuing under the same name overwrites both files with a certificate valid from 30
            // days ago until one day ago.
            pki.issue("server", -86400 * 30, -86400);
        } else if (fault == "future") {
            // Valid from one day ahead for 30 days.
            pki.issue("server", 86400, 86400 * 30);
        } else if (fault == "key 0644") {
            QFile::setPermissions(key, kOwnerOnly | QFile::ReadGroup | QFile::ReadOther);
        } else if (fault == "key 0640") {
            QFile::setPermissions(key, kOwnerOnly | QFile::ReadGroup);
        } else if (fault == "no certificate") {
            QVERIFY(QFile::remove(cert));
        } else if (fault == "garbage certificate") {
            QVERIFY(writeFile(cert, "not a certificate\n", kOwnerOnly));
        } else if (fault == "garbage key") {
            QVERIFY(writeFile(key, "not a key\n", kOwnerOnly));
        }
        // "key only" passes no certificate option at all; every other case passes both files.
        const QStringList arguments = fault == "key only"
                                          ? QStringList{"--tls-key", key}
                                          : QStringList{"--tls-cert", cert, "--tls-key", key};
        // Turns %c and %k into the real paths, in place on the fetched copy.
        expected.replace("%c", cert).replace("%k", key);
        Service service;
        QVERIFY(!service.start(arguments));
        QVERIFY(service.exitCode() != 0);
        QVERIFY2(service.errors().contains(expected.toUtf8()), service.output().constData());
        QVERIFY(!service.output().contains("Listening on"));

        // --check-config says the same without starting anything.
        QProcess check;
        check.start(QStringLiteral(TOLVAN_SERVER_EXECUTABLE),
                    QStringList{"--check-config"} + arguments);
        QVERIFY(check.waitForFinished(20'000));
        QVERIFY(check.exitCode() != 0);
        QVERIFY(check.readAllStandardError().contains(expected.toUtf8()));
    }

    // Renewed files are read on SIGHUP: new connections get the new certificate, open ones keep
    // theirs and keep working; files that do not load leave the service as it was.
    void reloadOnSighup()
    {
        // The first certificate's PEM is kept to tell later which certificate a connection was
        // served.
        Pki pki;
        const QByteArray first = pki.issue("server");
        Service service;
        QVERIFY2(service.start(
                     {"--tls-cert", pki.certPath("server"), "--tls-key", pki.keyPath("server")}),
                 service.output().constData());
        // Opened and used before the reload, so it can be checked again afterwards.
        auto early = connectTls(service.port, pki.caPem);
        QVERIFY(early);
        QCOMPARE(early->peerCertificate(), QSslCertificate(first));
        QCOMPARE(requestOn(*early), QByteArray("HTTP/1.1 200 OK"));

        // Reissuing writes a new key and a new serial, so the PEM must differ from the first.
        const QByteArray second = pki.issue("server");
        QVERIFY(first != second);
        service.signal(SIGHUP);
        // Waiting for the log line keeps the next connection from racing the reload.
        QVERIFY2(service.waitFor("Reloaded the TLS certificate and key"),
                 service.output().constData());
        auto late = connectTls(service.port, pki.caPem);
        QVERIFY(late);
        QCOMPARE(late->peerCertificate(), QSslCertificate(second));
        QCOMPARE(requestOn(*late), QByteArray("HTTP/1.1 200 OK"));
        // The connection from before the reload goes on with its certificate.
        QCOMPARE(requestOn(*early), QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(early->peerCertificate(), QSslCertificate(first));

        // A renewal gone wrong (a key that is not the certificate's) is refused and logged.
        pki.issue("other");
        {
            // The other key's bytes replace the server key through writeFile, as a whole file with
            // mode 0600, so only the mismatch is wrong.
            QFile other(pki.keyPath("other"));
            QVERIFY(other.open(QIODevice::ReadOnly));
            QVERIFY(writeFile(pki.keyPath("server"), other.readAll(), kOwnerOnly));
        }
        service.signal(SIGHUP);
        QVERIFY2(service.waitFor("keeping the current one"), service.output().constData());
        // The reason for the refusal is expected on stderr.
        QVERIFY(service.errors().contains("does not belong to the certificate"));
        auto after = connectTls(service.port, pki.caPem);
        QVERIFY(after);
        // Still the second certificate: the rejected files changed nothing.
        QCOMPARE(after->peerCertificate(), QSslCertificate(second));
        QCOMPARE(requestOn(*after), QByteArray("HTTP/1.1 200 OK"));
    }
};

// Builds a main that runs the class without a GUI; the moc include supplies the code Q_OBJECT
// needs.
QTEST_GUILESS_MAIN(TlsTest)
#include "tst_tls.moc"
