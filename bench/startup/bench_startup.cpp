// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up time and memory of the app binary itself, exec'd as a user starts it, beside a bare Qt
// Quick window (bench_bare_window) measured the same way in the same run.
//
//     DISPLAY=:45 bench_startup [--contacts 100] [--runs 8] [--chats 3]
//
// It starts tolvan-server on a loopback port (the tests/support fixture), registers an owner with
// N accepted contacts, and prepares two profiles (each a HOME and XDG directories of its own):
// one with the owner's saved session, as after an earlier sign-in (a normal restart), and one
// without (the sign-in screen). Then, in alternating rounds, it execs
//   - the bare window: exec → first frame, and its resident set;
//   - the app on the saved session: exec → first frame, exec → first frame of the contact list
//     with all N contacts, the resident set once that has settled, and what each of the first
//     `chats` contacts' chat windows adds (opened by double-clicking the rows with xdotool);
//   - the app on the profile without a session: exec → first frame of the sign-in screen and the
//     resident set there.
// Times come from the app's TOLVAN_STARTUP_TRACE lines (CLOCK_MONOTONIC at the frame swap) less the
// bench's clock reading just before the exec. Each profile runs once before the rounds (caches of
// fonts, shaders and media plugins are made then, as on any machine after the first start).
#include "benchseed.h"
#include "clientconfig.h"
#include "clientcore.h"
#include "hostapp.h"
#include "pagecontext.h"
#include "serverprocess.h"
#include "session.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

using namespace tolvan;
using tolvan::bench::rssMb;
using tolvan::bench::Seeder;

namespace {

long long monotonicMicros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

QByteArray loadAverage()
{
    QFile f("/proc/loadavg");
    if (!f.open(QIODevice::ReadOnly))
        return "unknown";
    return f.readAll().split(' ').mid(0, 3).join(", ");
}

/// Runs the event loop for `ms`, sleeping while there is nothing to do (the machine's cores are
/// the programs' being measured).
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

/// A HOME with its XDG directories, as one user's machine account.
struct Profile
{
    QString home;
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        env.insert("XDG_STATE_HOME", home + "/.local/state");
        env.remove("QT_QPA_PLATFORM");
        env.remove("MESSENGER_PROFILE");
        env.insert("TOLVAN_STARTUP_TRACE", "1");
        return env;
    }
};

/// One exec'd program and the trace lines it writes to standard error.
class Launch
{
public:
    Launch(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setReadChannel(QProcess::StandardError);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { read(); });
        m_started = monotonicMicros();
        m_process.start(program, args);
    }
    ~Launch()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(2000);
            }
        }
    }

    /// Milliseconds from the exec to the first trace line for which `match` holds, waiting up to
    /// `timeoutMs`.
    std::optional<double> waitFor(const std::function<bool(const QByteArray &)> &match,
                                  int timeoutMs = 30'000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            for (const auto &[at, what] : std::as_const(m_marks))
                if (match(what))
                    return (at - m_started) / 1000.0;
            if (t.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
                return std::nullopt;
            // Sleeps until the program writes (or 50 ms pass); its lines arrive through read().
            m_process.waitForReadyRead(50);
        }
    }
    qint64 pid() const { return m_process.processId(); }
    QByteArray errorText() const { return m_errors; }

private:
    void read()
    {
        m_buffer += m_process.readAllStandardError();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            if (line.startsWith("startup-trace ")) {
                const QByteArray rest = line.mid(14);
                const qsizetype space = rest.indexOf(' ');
                m_marks.append({rest.left(space).toLongLong(), rest.mid(space + 1)});
            }
            if (m_errors.size() < 8000) {
                m_errors += line + '\n';
            }
        }
    }

    QProcess m_process;
    long long m_started = 0;
    QByteArray m_buffer;
    QByteArray m_errors;
    QList<std::pair<long long, QByteArray>> m_marks;
};

constexpr int kFirstRowY = 351;
constexpr int kRowHeight = 40;

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString spread(const QList<double> &values)
{
    if (values.isEmpty())
        return QStringLiteral("n/a");
    return QStringLiteral("%1 (%2–%3, n=%4)")
        .arg(median(values), 0, 'f', 1)
        .arg(*std::min_element(values.begin(), values.end()), 0, 'f', 1)
        .arg(*std::max_element(values.begin(), values.end()), 0, 'f', 1)
        .arg(values.size());
}

QByteArray run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10'000);
    return p.readAllStandardOutput();
}

/// The X window of `pid` titled `title`, and its position on the screen.
std::optional<QPoint> windowOrigin(qint64 pid, const QString &title)
{
    const QList<QByteArray> ids =
        run("xdotool", {"search", "--pid", QString::number(pid), "--name", "^" + title + "$"})
            .split('\n');
    for (const QByteArray &id : ids) {
        if (id.trimmed().isEmpty())
            continue;
        const QByteArray shell =
            run("xdotool", {"getwindowgeometry", "--shell", QString::fromLatin1(id.trimmed())});
        int x = -1, y = -1;
        for (const QByteArray &line : shell.split('\n')) {
            if (line.startsWith("X="))
                x = line.mid(2).toInt();
            if (line.startsWith("Y="))
                y = line.mid(2).toInt();
        }
        if (x >= 0 && y >= 0)
            return QPoint(x, y);
    }
    return std::nullopt;
}

/// The middle of the i-th contact row of the signed-in main window, from the window's top: the
/// contact rows follow the group header, 40 px each (taken from a screenshot of the window).
int rowY(int i)
{
    return kFirstRowY + i * kRowHeight;
}

int windowCount(qint64 pid)
{
    int n = 0;
    for (const QByteArray &id :
         run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid), "--name", "."})
             .split('\n'))
        n += id.trimmed().isEmpty() ? 0 : 1;
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_startup needs an X display (DISPLAY), e.g. Xvfb :45\n");
        return 2;
    }
    QTemporaryDir root;
    const Profile signedIn{root.path() + "/signed-in"};
    const Profile signedOut{root.path() + "/signed-out"};
    for (const Profile *p : {&signedIn, &signedOut})
        QDir().mkpath(p->home);

    // The bench's own client core writes the saved session where the app reads it: into the
    // signed-in profile's data directory.
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const QProcessEnvironment env = signedIn.environment();
        qputenv(name, env.value(QString::fromLatin1(name)).toLocal8Bit());
    }
    // The bench itself draws nothing; its children get the X display.
    QList<QByteArray> arguments{argv[0], "-platform", "offscreen"};
    for (int i = 1; i < argc; ++i)
        arguments.append(argv[i]);
    QList<char *> pointers;
    for (QByteArray &a : arguments)
        pointers.append(a.data());
    int count = int(pointers.size());
    QGuiApplication app(count, pointers.data());
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"contacts", "contacts of the signed-in user", "n", "100"});
    parser.addOption({"runs", "alternating rounds", "n", "8"});
    parser.addOption({"chats", "chat windows opened in each round", "n", "3"});
    parser.addOption(
        {"settle", "milliseconds to wait before reading the resident set", "ms", "3000"});
    parser.addOption(
        {"screenshots", "saves the screen of each round's windows in this folder", "dir"});
    parser.addOption({"hold",
                      "prepares the service and the profiles, prints where they are and keeps "
                      "the service running until interrupted (for profiling the app by "
                      "hand)"});
    parser.process(app);
    const QString shots = parser.value("screenshots");
    auto screenshot = [&shots](const QString &name) {
        if (!shots.isEmpty())
            run("import", {"-window", "root", shots + "/" + name + ".png"});
    };
    const int contacts = parser.value("contacts").toInt();
    const int runs = parser.value("runs").toInt();
    const int chats = std::min(parser.value("chats").toInt(), contacts);
    const int settle = parser.value("settle").toInt();
    const QString binDir = QCoreApplication::applicationDirPath();
    const QString appBinary = binDir + "/tolvan-messenger";
    const QString bareBinary = binDir + "/bench_bare_window";
    const QByteArray loadAtStart = loadAverage();

    testsupport::ServerProcess server;
    if (!server.start() || server.anonKey().isEmpty()) {
        std::fprintf(stderr, "cannot start the service: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    Seeder::User owner;
    {
        Seeder seed(server.baseUrl());
        owner = seed.registerUser("owner", "Owner");
        for (int i = 0; i < contacts; ++i) {
            const Seeder::User peer =
                seed.registerUser(QString("friend%1").arg(i, 3, 10, QChar('0')),
                                  QString("Friend %1").arg(i, 3, 10, QChar('0')));
            if (!seed.befriend(owner, peer)) {
                std::fprintf(stderr, "seeding failed at contact %d\n", i);
                return 1;
            }
        }
    }
    {
        // Signed in once, as the user did before the restart; the session stays saved.
        host::HostApp host;
        host.setUp(signedIn.environment().value("XDG_DATA_HOME") + "/com.halvern.tolvan-messenger",
                   std::nullopt);
        host::PageContext bridge(&host, "bench", "index.html", {});
        client::ClientCore core(
            &bridge, client::ClientConfig{server.baseUrl(), server.baseUrl(), QString(), 10},
            nullptr);
        core.start();
        QElapsedTimer t;
        t.start();
        while (!core.session()->isAuthInitialized() && t.elapsed() < 15'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        auto done = core.session()->signIn(owner.email, "secret123", "online");
        while (!done.isFinished() && t.elapsed() < 15'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!done.isFinished() || !done.result()) {
            std::fprintf(stderr, "the owner could not sign in\n");
            return 1;
        }
        spin(500);
    }

    const QStringList appArgs{"--service", server.baseUrl()};
    if (parser.isSet("hold")) {
        std::printf("service: %s\nprofile with the saved session: HOME=%s\nprofile without: "
                    "HOME=%s\n(the XDG folders are under each HOME)\n",
                    qPrintable(server.baseUrl()), qPrintable(signedIn.home),
                    qPrintable(signedOut.home));
        std::fflush(stdout);
        // Interrupted or terminated, the service and the profiles still go with this process.
        static volatile std::sig_atomic_t stop = 0;
        std::signal(SIGINT, [](int) { stop = 1; });
        std::signal(SIGTERM, [](int) { stop = 1; });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &app, [] {
            if (stop)
                QCoreApplication::quit();
        });
        poll.start(200);
        return app.exec();
    }
    auto contactsShown = [contacts](const QByteArray &what) {
        return what.startsWith("screen contacts ") && what.mid(16).toInt() >= contacts;
    };
    auto isFirstFrame = [](const QByteArray &what) { return what == "first-frame"; };
    auto signInShown = [](const QByteArray &what) { return what == "screen sign-in"; };

    // Once each before measuring: the per-user caches are made.
    for (const Profile *p : {&signedIn, &signedOut}) {
        Launch warm(appBinary, appArgs, p->environment());
        if (!warm.waitFor(p == &signedIn ? std::function<bool(const QByteArray &)>(contactsShown)
                                         : std::function<bool(const QByteArray &)>(signInShown))) {
            std::fprintf(stderr, "the app never showed its screen:\n%s\n",
                         warm.errorText().constData());
            return 1;
        }
        spin(1000);
    }
    {
        Launch warm(bareBinary, {}, signedOut.environment());
        warm.waitFor(isFirstFrame);
    }

    QList<double> bareFrame, bareRss, appFrame, appList, appRss, signInFrame, signInRss, chatAdded;
    QList<double> signInFirstFrame;
    for (int round = 0; round < runs; ++round) {
        {
            Launch bare(bareBinary, {}, signedOut.environment());
            if (const auto ms = bare.waitFor(isFirstFrame)) {
                bareFrame.append(*ms);
                spin(settle);
                bareRss.append(rssMb(bare.pid()));
            }
        }
        {
            Launch app(appBinary, appArgs, signedIn.environment());
            const auto frame = app.waitFor(isFirstFrame);
            const auto list = app.waitFor(contactsShown);
            if (!frame || !list) {
                std::fprintf(stderr, "round %d: the contact list never showed:\n%s\n", round,
                             app.errorText().constData());
                return 1;
            }
            appFrame.append(*frame);
            appList.append(*list);
            spin(settle);
            double before = rssMb(app.pid());
            appRss.append(before);
            screenshot(QStringLiteral("round%1-signed-in").arg(round));
            // The first contact rows, opened by a double click; the window's place comes from X.
            const auto origin = windowOrigin(app.pid(), "Tolvan Messenger");
            for (int i = 0; i < chats && origin; ++i) {
                const int windows = windowCount(app.pid());
                const QPoint row = *origin + QPoint(200, 0) + QPoint(0, rowY(i));
                run("xdotool", {"mousemove", QString::number(row.x()), QString::number(row.y()),
                                "click", "--repeat", "2", "--delay", "80", "1"});
                spin(settle);
                if (windowCount(app.pid()) != windows + 1) {
                    std::fprintf(stderr, "round %d: double-clicking row %d opened no window\n",
                                 round, i);
                    break;
                }
                const double now = rssMb(app.pid());
                chatAdded.append(now - before);
                before = now;
            }
            screenshot(QStringLiteral("round%1-chats").arg(round));
        }
        {
            Launch app(appBinary, appArgs, signedOut.environment());
            const auto frame = app.waitFor(isFirstFrame);
            const auto shown = app.waitFor(signInShown);
            if (!frame || !shown) {
                std::fprintf(stderr, "round %d: the sign-in screen never showed:\n%s\n", round,
                             app.errorText().constData());
                return 1;
            }
            signInFirstFrame.append(*frame);
            signInFrame.append(*shown);
            spin(settle);
            signInRss.append(rssMb(app.pid()));
            screenshot(QStringLiteral("round%1-sign-in").arg(round));
        }
    }

    std::printf("bench_startup: %d contacts, %d rounds, %d chat windows per round\n", contacts,
                runs, chats);
    std::printf("median (min–max, n) per figure:\n");
    std::printf("  bare window: exec -> first frame           %s ms\n",
                qPrintable(spread(bareFrame)));
    std::printf("  bare window: resident set                  %s MB\n",
                qPrintable(spread(bareRss)));
    std::printf("  app, restart: exec -> first frame          %s ms\n",
                qPrintable(spread(appFrame)));
    std::printf("  app, restart: exec -> %d contacts shown    %s ms\n", contacts,
                qPrintable(spread(appList)));
    std::printf("  app, signed in with %d contacts: resident  %s MB\n", contacts,
                qPrintable(spread(appRss)));
    std::printf("  app: added per chat window                 %s MB\n",
                qPrintable(spread(chatAdded)));
    std::printf("  app, no session: exec -> first frame       %s ms\n",
                qPrintable(spread(signInFirstFrame)));
    std::printf("  app, no session: exec -> sign-in screen    %s ms\n",
                qPrintable(spread(signInFrame)));
    std::printf("  app, sign-in screen: resident set          %s MB\n",
                qPrintable(spread(signInRss)));
    std::printf("load average: %s at the start, %s at the end\n", loadAtStart.constData(),
                loadAverage().constData());
    return 0;
}
