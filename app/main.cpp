// SPDX-License-Identifier: GPL-3.0-or-later
#include "appmodules.h"
#include "quib_messenger.h"

int main(int argc, char **argv)
{
    // Modules are installed before the host's run is entered, and the run's result becomes the
    // process exit code.
    tolvan::app::installModules();
    return tolvan::host::run(argc, argv);
}
