#!/usr/bin/env bash
# A throwaway PostgreSQL for the tests and benchmarks: a cluster of its own in a temporary folder,
# reached on a Unix socket only, run as an unprivileged user when started by root (initdb
# refuses root). DIR keeps where it is; DIR/uri holds the URI to connect with, as the cluster's
# superuser "talvenor" without a password, to the empty database "talvenor".
#
#   pgserver.sh start DIR    make a new cluster and start it (removing one an earlier run left in DIR)
#   pgserver.sh halt DIR     stop it and keep its data: a database that goes away
#   pgserver.sh resume DIR   start it again after halt (does nothing while it runs)
#   pgserver.sh stop DIR     stop it and remove it
set -euo pipefail

command=${1:-}
dir=${2:-}
if [[ -z $command || -z $dir ]]; then
  echo "usage: pgserver.sh start|halt|resume|stop DIR" >&2
  exit 2
fi

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [[ -z $bindir ]]; then
  echo "pgserver.sh: no PostgreSQL under /usr/lib/postgresql; scripts/install-deps.sh installs it" >&2
  exit 1
fi

# The cluster's processes run as this user; root runs them as nobody.
as_owner=()
owner=$(id -un)
if [[ $(id -u) -eq 0 ]]; then
  owner=nobody
  as_owner=(runuser -u nobody --)
fi

pg_ctl() {
  "${as_owner[@]}" "$bindir/pg_ctl" -D "$home/data" "$@"
}

remove() {
  [[ -f $dir/home ]] || return 0
  home=$(<"$dir/home")
  if [[ -d $home/data ]]; then
    pg_ctl stop -m fast -w -t 30 >/dev/null 2>&1 || pg_ctl stop -m immediate -w >/dev/null 2>&1 || true
  fi
  rm -rf "$home"
  rm -f "$dir/home" "$dir/uri"
}

case $command in
start)
  mkdir -p "$dir"
  remove
  # A short path under /tmp: a socket's path may hold about 100 bytes, and the unprivileged user
  # must be able to reach the folder, which a build tree under /root would not let it.
  home=$(mktemp -d /tmp/talvenor-postgres.XXXXXX)
  chown "$owner" "$home"
  chmod 700 "$home"
  echo "$home" >"$dir/home"
  "${as_owner[@]}" "$bindir/initdb" -D "$home/data" -U talvenor -E UTF8 --locale=C -A trust >"$home/initdb.log" 2>&1 || {
    cat "$home/initdb.log" >&2
    exit 1
  }
  # The superuser needs no password; every other role logs in with its password.
  cat >"$home/data/pg_hba.conf" <<HBA
local all talvenor trust
local all all scram-sha-256
HBA
  cat >>"$home/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$home'
max_connections = 40
shared_buffers = 32MB
CONF
  pg_ctl -l "$home/server.log" -w -t 60 start >/dev/null || {
    cat "$home/server.log" >&2
    exit 1
  }
  "$bindir/psql" -X -q -v ON_ERROR_STOP=1 -h "$home" -U talvenor -d postgres -c 'CREATE DATABASE talvenor' >/dev/null
  echo "postgresql:///talvenor?host=$home&user=talvenor" >"$dir/uri"
  cat "$dir/uri"
  ;;
halt)
  home=$(<"$dir/home")
  pg_ctl stop -m fast -w -t 30 >/dev/null
  ;;
resume)
  home=$(<"$dir/home")
  if ! pg_ctl status >/dev/null 2>&1; then
    pg_ctl -l "$home/server.log" -w -t 60 start >/dev/null
  fi
  ;;
stop)
  remove
  ;;
*)
  echo "pgserver.sh: unknown command $command" >&2
  exit 2
  ;;
esac
