#!/usr/bin/env bash
# A private PostgreSQL server for the odbc layer's tests, on a Unix socket in
# a temporary directory (no TCP), run by an unprivileged user.
#
#   eval "$(bash scripts/pg-server.sh start)"   # exports CORVANE_PG_* on success
#   bash scripts/pg-server.sh stop              # stops it and removes the directory
#
# start prints nothing on stdout when the server cannot start (the reason goes
# to stderr), so the PostgreSQL test cases then skip with that reason.
set -uo pipefail

bindir() {
    local d
    d=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    [ -n "$d" ] && [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && echo "$d"
}

# Runs a command as the server's user: "postgres" when we are root, else ourselves.
as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

fail() {
    echo "pg-server: PostgreSQL cases will be skipped: $*" >&2
    [ -n "${dir:-}" ] && rm -rf "$dir"
    exit 0
}

start() {
    local bin user
    bin=$(bindir) || fail "no PostgreSQL server installed (package postgresql)"
    if [ "$(id -u)" -eq 0 ]; then
        id postgres >/dev/null 2>&1 || fail "no system user postgres"
        user=postgres
    else
        user=$(id -un)
    fi
    # Under /tmp whatever TMPDIR says: a socket path may not exceed 107 bytes.
    dir=$(mktemp -d /tmp/corvane-pg.XXXXXX) || fail "no temporary directory"
    mkdir -p "$dir/socket"
    [ "$(id -u)" -eq 0 ] && chown -R postgres: "$dir"
    chmod 700 "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U "$user" --auth=trust -E UTF8 --locale=C \
        >"$dir/initdb.log" 2>&1 || fail "initdb failed: $(tail -n 3 "$dir/initdb.log" | tr '\n' ' ')"
    # No TCP at all; durability off (the data are thrown away).
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses='' -k $dir/socket -c max_connections=300 -c fsync=off \
-c synchronous_commit=off -c full_page_writes=off" start >"$dir/pg_ctl.log" 2>&1 ||
        fail "the server did not start: $(tail -n 3 "$dir/server.log" 2>/dev/null | tr '\n' ' ')"
    echo "export CORVANE_PG_DIR='$dir'"
    echo "export CORVANE_PG_SOCKET='$dir/socket'"
    echo "export CORVANE_PG_DATABASE='postgres'"
    echo "export CORVANE_PG_USER='$user'"
    echo "pg-server: PostgreSQL running on the socket in $dir/socket" >&2
}

stop() {
    dir=${CORVANE_PG_DIR:-}
    [ -n "$dir" ] && [ -d "$dir/data" ] || return 0
    local bin
    if bin=$(bindir); then
        as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 30 stop >/dev/null 2>&1
    fi
    rm -rf "$dir"
}

case "${1:-}" in
    start) start ;;
    stop) stop ;;
    *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
