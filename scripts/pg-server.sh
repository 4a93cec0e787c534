#!/usr/bin/env bash
# Starts and stops a throwaway PostgreSQL server for the tests and benchmarks:
# a fresh cluster (initdb) in a temporary folder, listening only on a Unix socket
# in that folder, removed again by "stop".
#
#   scripts/pg-server.sh start [--tcp] STATEFILE
#                                          start; print the connection URI and
#                                          write the folder and URI to STATEFILE;
#                                          --tcp listens on 127.0.0.1 too (only
#                                          there), on a free port, and the URI
#                                          names that, for clients that cannot
#                                          reach a Unix socket (Windows programs
#                                          under Wine)
#   scripts/pg-server.sh stop STATEFILE    stop the server named there, remove
#                                          its folder and STATEFILE
#
# PostgreSQL refuses to run as root, so under root the server runs as the
# "postgres" system user (or "nobody" where that user is missing), which then
# owns the folder. Authentication is "trust" (for the loopback address too with
# --tcp, which only this machine reaches); the folder is readable by its owner
# alone (root reaches it anyway). "start" stops a server
# left behind by an earlier run that never reached "stop".
set -euo pipefail

usage() { echo "usage: $0 start [--tcp]|stop STATEFILE" >&2; exit 2; }
tcp=0
if [[ $# -eq 3 && $1 == start && $2 == --tcp ]]; then
  tcp=1
  set -- "$1" "$3"
fi
[[ $# -eq 2 ]] || usage
action=$1
state=$2

bindir=""
for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
  if [[ -x $d/initdb && -x $d/pg_ctl ]]; then bindir=$d; break; fi
done
if [[ -z $bindir ]] && command -v initdb >/dev/null; then bindir=$(dirname "$(command -v initdb)"); fi
[[ -n $bindir ]] || { echo "pg-server: PostgreSQL server programs not found (install postgresql)" >&2; exit 1; }

as_owner=()
owner=$(id -un)
if [[ $(id -u) -eq 0 ]]; then
  if id postgres >/dev/null 2>&1; then owner=postgres; else owner=nobody; fi
  as_owner=(runuser -u "$owner" --)
fi

stop_server() {  # stop_server DIR
  local dir=$1
  [[ -n $dir && -d $dir ]] || return 0
  if [[ -f $dir/data/postmaster.pid ]]; then
    "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf -- "$dir"
}

case $action in
  start)
    if [[ -f $state ]]; then
      stop_server "$(sed -n 1p "$state")"
      rm -f -- "$state"
    fi
    dir=$(mktemp -d /tmp/om-pg.XXXXXX)
    trap 'stop_server "$dir"' ERR
    chown "$owner" "$dir"
    chmod 700 "$dir"
    "${as_owner[@]}" "$bindir/initdb" -D "$dir/data" -U om -A trust -E UTF8 --locale=C.UTF-8 \
      --no-sync >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; false; }
    # No TCP unless asked for, and then on the loopback address alone; fsync off
    # because the cluster is thrown away with the run (a killed client still
    # loses nothing the server acknowledged).
    listen=
    port=5432
    if ((tcp)); then
      listen=127.0.0.1
      # A port free right now; another program taking it first fails the start.
      port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    fi
    "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses=$listen -p $port -k $dir -c fsync=off -c max_connections=200" \
      start >/dev/null || { cat "$dir/server.log" >&2; false; }
    trap - ERR
    if ((tcp)); then
      uri="postgresql://om@127.0.0.1:$port/postgres"
    else
      uri="postgresql:///postgres?host=$dir&user=om"
    fi
    printf '%s\n%s\n' "$dir" "$uri" >"$state"
    echo "$uri"
    ;;
  stop)
    if [[ -f $state ]]; then
      stop_server "$(sed -n 1p "$state")"
      rm -f -- "$state"
    fi
    ;;
  *)
    usage
    ;;
esac
