#!/usr/bin/env bash
# Starts or stops a throwaway PostgreSQL cluster for the service's storage and API tests.
#   pg-fixture.sh start STATE_DIR   writes STATE_DIR/url (a postgres:// URL on 127.0.0.1)
#   pg-fixture.sh stop STATE_DIR
# When no PostgreSQL server binaries are installed, start fails with a message naming them, and
# the tests that need the cluster do not run (ctest counts them as failed). PostgreSQL refuses to
# run as root, so under root the cluster runs as the unprivileged "postgres" (or "nobody") user.
set -euo pipefail
cmd=${1:?start or stop}
state=${2:?state directory}

find_bindir() {
    local dir
    dir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
    if [ -z "$dir" ] && command -v pg_ctl >/dev/null 2>&1; then
        dir=$(dirname "$(command -v pg_ctl)")
    fi
    echo "$dir"
}

as_user=()
owner=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
    owner=postgres
    id postgres >/dev/null 2>&1 || owner=nobody
    as_user=(runuser -u "$owner" --)
fi

case "$cmd" in
start)
    rm -rf "$state"
    mkdir -p "$state"
    bindir=$(find_bindir)
    if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ] || [ ! -x "$bindir/pg_ctl" ]; then
        echo "PostgreSQL server binaries (initdb, pg_ctl) not found; install them with scripts/setup" >&2
        exit 1
    fi
    data=$(mktemp -d /tmp/tolvan-pg.XXXXXX)
    chmod 700 "$data"
    [ "$(id -u)" -eq 0 ] && chown "$owner" "$data"
    echo "$data" >"$state/datadir"
    echo "$bindir" >"$state/bindir"
    "${as_user[@]}" "$bindir/initdb" -D "$data/cluster" -U tolvan --auth=trust -E UTF8 \
        --no-instructions >"$state/initdb.log" 2>&1
    for attempt in 1 2 3 4 5; do
        port=$((20000 + RANDOM % 30000))
        if "${as_user[@]}" "$bindir/pg_ctl" -D "$data/cluster" -l "$data/server.log" -w -t 30 \
            -o "-p $port -k $data -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c max_connections=50" \
            start >"$state/pg_ctl.log" 2>&1; then
            echo "postgres://tolvan@127.0.0.1:$port/postgres" >"$state/url"
            echo "PostgreSQL started on 127.0.0.1:$port"
            exit 0
        fi
    done
    cat "$data/server.log" >&2 || true
    echo "failed to start PostgreSQL" >&2
    exit 1
    ;;
stop)
    if [ -f "$state/datadir" ]; then
        data=$(cat "$state/datadir")
        bindir=$(cat "$state/bindir")
        "${as_user[@]}" "$bindir/pg_ctl" -D "$data/cluster" -m immediate stop >/dev/null 2>&1 || true
        rm -rf "$data"
    fi
    rm -rf "$state"
    ;;
*)
    echo "usage: $0 start|stop STATE_DIR" >&2
    exit 2
    ;;
esac
