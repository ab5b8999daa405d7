// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"

#include <optional>
#include <QString>
#include <QStringList>

namespace tolvan::host {

/// What tolvan-messenger was started with. Parsed once at start (see run()); the rest of the
/// program reads the outcome through launchOptions().
struct LaunchOptions
{
    bool help = false;
    bool version = false;
    /// --service URL: the service to talk to, before TOLVAN_SERVICE_URL and the settings.
    std::optional<QString> service;
    /// --ca-file FILE: certificates (PEM) of a certificate authority to trust beside the system's,
    /// for a service whose certificate a private authority signed.
    std::optional<QString> caFile;
    /// --minimized: the main window starts away in the tray (the start-at-login entry passes it).
    bool minimized = false;
};

/// Parses the program's arguments (the first is the program). `--service URL` and
/// `--service=URL`; "--" ends the options. Unknown options and stray arguments are refused with
/// the text a usage error prints.
Result<LaunchOptions> parseLaunchOptions(const QStringList &arguments);

/// Only whether --help or --version was asked for, before anything else starts (no display
/// needed); a value of --service is not taken for one.
LaunchOptions informationOptions(int argc, char **argv);

/// The GNU-style texts: "tolvan-messenger (Tolvan Messenger) <version>", the usage and the
/// options, and a usage error with its hint.
QString versionText();
QString helpText();
QString usageErrorText(const QString &message);

/// The options this process was started with (all off before run() has parsed them).
const LaunchOptions &launchOptions();
void setLaunchOptions(const LaunchOptions &options);

} // namespace tolvan::host
