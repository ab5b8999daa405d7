// SPDX-License-Identifier: GPL-3.0-or-later
#include "launchoptions.h"

#include "appconfig.h"
#include "serviceaddress.h"

namespace tolvan::host {

namespace {

// Turns the program's arguments into LaunchOptions and builds the GNU-style texts printed for
// --version, --help and usage errors. parseLaunchOptions is the strict parser that refuses
// anything it does not know. informationOptions is a lenient scan of the raw argv that only looks
// for --help and --version and never fails, so it can run before any Qt application object exists.
// The parsed result lives in one function-local static: setLaunchOptions overwrites it and
// launchOptions reads it, and until the first set every field holds its default.
constexpr QLatin1StringView kProgram("tolvan-messenger");

// A function-local static is built on first use, so it exists with default values however early it
// is read.
LaunchOptions &processOptions()
{
    static LaunchOptions options;
    return options;
}

} // namespace

Result<LaunchOptions> parseLaunchOptions(const QStringList &arguments)
{
    LaunchOptions options;
    // Starts at 1 to skip the program name. A later value for the same option replaces an earlier
    // one, so "--service a --service=b" leaves service "b".
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        // "--" must be the last argument, because no positional arguments are accepted. For
        // example, ["app", "--", "x"] fails with "unexpected argument 'x'".
        if (arg == u"--") {
            if (i + 1 < arguments.size())
                return fail(QStringLiteral("unexpected argument '%1'").arg(arguments.at(i + 1)));
            break;
        }
        if (arg == u"--help") {
            options.help = true;
        } else if (arg == u"--version") {
            options.version = true;
        } else if (arg == u"--minimized") {
            options.minimized = true;
        } else if (arg == u"--service") {
            if (i + 1 >= arguments.size())
                return fail(QStringLiteral("option '--service' requires an argument"));
            // The pre-increment consumes the value so the next pass does not parse it as an
            // option. A value that starts with "-" is taken as it is.
            options.service = arguments.at(++i);
        } else if (arg.startsWith(u"--service=")) {
            // 10 is the length of "--service=", so a bare "--service=" gives a service that is
            // present but empty.
            options.service = arg.mid(10);
        } else if (arg == u"--ca-file") {
            if (i + 1 >= arguments.size())
                return fail(QStringLiteral("option '--ca-file' requires an argument"));
            options.caFile = arguments.at(++i);
        } else if (arg.startsWith(u"--ca-file=")) {
            // 10 is also the length of "--ca-file=".
            options.caFile = arg.mid(10);
        } else if (arg.startsWith(u'-') && arg.size() > 1) {
            return fail(QStringLiteral("unrecognized option '%1'").arg(arg));
        } else {
            return fail(QStringLiteral("unexpected argument '%1'").arg(arg));
        }
    }
    return options;
}

LaunchOptions informationOptions(int argc, char **argv)
{
    LaunchOptions options;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--")
            break;
        // Skips the value of --service and --ca-file, so "--service --help" is not read as a
        // request for help. Unknown options are passed over rather than refused.
        if (arg == "--service" || arg == "--ca-file")
            ++i;
        else if (arg == "--help")
            options.help = true;
        else if (arg == "--version")
            options.version = true;
    }
    return options;
}

QString versionText()
{
    // For example, "tolvan-messenger (<productName>) <version>" followed by a newline.
    return QStringLiteral("%1 (%2) %3\n")
        .arg(kProgram, QLatin1String(AppConfig::productName), QLatin1String(AppConfig::version));
}

QString helpText()
{
    // %2 is filled by serviceaddress::buildDefault at each call, so the help text shows the
    // default that is currently built.
    return QStringLiteral(
               "Usage: %1 [OPTION]...\n"
               "The desktop app of Tolvan Messenger.\n"
               "\n"
               "      --service=URL  the tolvan-server to talk to (default: TOLVAN_SERVICE_URL,\n"
               "                     else the profile's serviceUrl setting, else %2)\n"
               "      --ca-file=FILE trust the certificate authorities in FILE (PEM) beside the\n"
               "                     system's, for a service with a privately signed certificate\n"
               "                     (default: the profile's serviceCaFile setting)\n"
               "      --minimized    start with the main window away in the tray (the\n"
               "                     start-at-login entry passes it)\n"
               "      --help         display this help and exit\n"
               "      --version      output version information and exit\n"
               "\n"
               "Environment: MESSENGER_PROFILE selects a profile (its own settings and remembered\n"
               "sign-in); TOLVAN_SERVICE_URL names the service; TOLVAN_SECRET_STORE=file keeps "
               "the\n"
               "remembered password's key in the profile instead of the desktop's secret store.\n"
               "See tolvan-messenger(1).\n")
        .arg(kProgram, serviceaddress::buildDefault());
}

QString usageErrorText(const QString &message)
{
    // %1 appears twice, and both places take kProgram.
    return QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(kProgram, message);
}

const LaunchOptions &launchOptions()
{
    return processOptions();
}

void setLaunchOptions(const LaunchOptions &options)
{
    // Replaces the whole struct in place, so references returned earlier by launchOptions() see
    // the new values.
    processOptions() = options;
}

} // namespace tolvan::host
