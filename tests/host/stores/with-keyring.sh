#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on a D-Bus session bus of its own with a gnome-keyring Secret Service whose login
# keyring is unlocked, in a throwaway home (the user's own keyring is never touched).
#   with-keyring.sh COMMAND [ARG]...
set -euo pipefail
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/setup installs it)" >&2; exit 1; }
done
home=$(mktemp -d /tmp/tolvan-keyring.XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run"
chmod 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run"
unset TOLVAN_SECRET_STORE
# The daemon ends with the bus; stdin closed so nothing waits for it.
exec dbus-run-session -- bash -c '
  printf keyring-test | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
  exec "$@"' with-keyring "$@" </dev/null
