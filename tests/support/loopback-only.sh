#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test in a network namespace of its own whose only interface is loopback:
#   loopback-only.sh UNSHARE IP TEST [ARGS...]
# Where the machine refuses such namespaces (a chroot, many containers), it says so in one line
# with what to grant, instead of the test failing on its first connection.
unshare=$1 ip=$2
shift 2
if ! "$unshare" --net --map-root-user true 2>/dev/null; then
    echo "loopback-only: this test needs a network namespace of its own, and this machine refuses" \
         "them (unshare --net --map-root-user failed): allow unprivileged user namespaces" \
         "(sysctl kernel.unprivileged_userns_clone=1 and user.max_user_namespaces > 0) or run" \
         "the tests where CAP_SYS_ADMIN is granted" >&2
    exit 1
fi
exec "$unshare" --net --map-root-user sh -c "\"$ip\" link set lo up && exec \"\$0\" \"\$@\"" "$@"
