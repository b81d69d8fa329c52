#!/usr/bin/env bash
# Runs a command with a throw-away PostgreSQL cluster: initdb in a temporary folder, the server on
# a free loopback port with its unix socket in that folder, the connection string exported as
# TARVEX_TEST_POSTGRES, then the cluster stopped and removed whatever the command did. Exits with
# the command's status.
#
#   scripts/with-postgres.sh ctest --preset default
#
# Local connections through the socket need no password (the folder is the cluster owner's
# alone); TCP connections on the loopback port ask for the superuser's password, a random one
# written to $folder/password. As root the cluster runs as the user postgres.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGUMENT...]" >&2
    exit 2
fi

bindir=${PG_BINDIR:-}
if [ -z "$bindir" ]; then
    for candidate in /usr/lib/postgresql/*/bin; do
        [ -x "$candidate/initdb" ] && bindir=$candidate
    done
fi
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
    echo "with-postgres: no PostgreSQL server binaries (initdb) found; install the package" \
         "postgresql (scripts/setup.sh) or set PG_BINDIR" >&2
    exit 1
fi

folder=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-pg.XXXXXX")
owner=$(id -un)
as_owner=()
if [ "$(id -u)" -eq 0 ]; then
    owner=postgres
    id "$owner" >/dev/null 2>&1 || { echo "with-postgres: running as root needs the user $owner" >&2; exit 1; }
    chown "$owner" "$folder"
    as_owner=(runuser -u "$owner" --)
fi
chmod 700 "$folder"

stop_cluster() {
    if [ -f "$folder/data/postmaster.pid" ]; then
        "${as_owner[@]}" "$bindir/pg_ctl" -D "$folder/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$folder"
}
trap stop_cluster EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The superuser's password for TCP logins: random, never printed.
head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$folder/password"
chown "$owner" "$folder/password" 2>/dev/null || true
chmod 600 "$folder/password"

"${as_owner[@]}" "$bindir/initdb" -D "$folder/data" -U "$owner" --pwfile="$folder/password" \
    --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$folder/initdb.log" 2>&1 \
    || { cat "$folder/initdb.log" >&2; echo "with-postgres: initdb failed" >&2; exit 1; }

port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

started=""
for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" && continue
    if "${as_owner[@]}" "$bindir/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -p $port -k $folder -c max_connections=300 -c fsync=off" \
        start >/dev/null 2>&1; then
        started=yes
        break
    fi
done
if [ -z "$started" ]; then
    cat "$folder/server.log" >&2 2>/dev/null || true
    echo "with-postgres: the PostgreSQL server did not start" >&2
    exit 1
fi

export TARVEX_TEST_POSTGRES="host=$folder port=$port dbname=postgres user=$owner"
echo "with-postgres: PostgreSQL server on 127.0.0.1:$port, socket in $folder" >&2
status=0
"$@" || status=$?
exit "$status"
