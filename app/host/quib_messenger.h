// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tolvan::host {

/// The desktop host's entry point: builds the application, resolves the profile and data directory,
/// creates the stores, installs the tray, opens the main window and runs until the user quits.
int run(int argc, char **argv);

} // namespace tolvan::host
