#!/usr/bin/env bash
# Installs the order server's package contents into a staging root and checks its systemd unit
# there, against the installed program and manual page: `systemd-analyze verify` passes, and the
# hardening keeps the exposure that `systemd-analyze security` rates at 2.0 ("OK") or lower; both
# again with the drop-in that the unit's comment gives for accounts in a database and TLS.
set -euo pipefail

build_dir=$1
systemd_analyze=$2
root=$build_dir/service-unit-test
unit=talvenor-order-server.service

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$root"
DESTDIR=$root cmake --install "$build_dir" --component server --prefix /usr >/dev/null
[[ -f $root/usr/lib/systemd/system/$unit ]] || fail "the server component installs no $unit"
# The unit reloads through procps' kill, which every Debian system has but the staging root lacks.
install -D /bin/kill "$root/bin/kill"

check_unit() {
  echo "== systemd-analyze verify"
  # Units outside the staging root (sysinit.target and the like) are not there to check.
  MANPATH=$root/usr/share/man "$systemd_analyze" verify --recursive-errors=no --root="$root" "$unit" ||
    fail "$unit does not verify$1"

  echo "== systemd-analyze security"
  "$systemd_analyze" security --offline=yes --root="$root" "$unit" | tail -1
  "$systemd_analyze" security --offline=yes --root="$root" --threshold=20 "$unit" >/dev/null ||
    fail "$unit is exposed more than 2.0$1"
}

check_unit ""

echo "== with the database and TLS drop-in"
drop_in=$root/etc/systemd/system/$unit.d
mkdir -p "$drop_in"
# The unit's own comment, made a drop-in: the lines from "[Service]" on that set something.
sed -n '/^#   \[Service\]/,/^[^#]/s/^#   //p' "$root/usr/lib/systemd/system/$unit" | grep -E '^\[|=' >"$drop_in/override.conf"
cat "$drop_in/override.conf"
grep -q '^LoadCredential=tls-key:' "$drop_in/override.conf" || fail "the unit's comment gives no TLS drop-in"
grep -q '^Environment=PGPASSFILE=%d/pgpass$' "$drop_in/override.conf" || fail "the unit's comment hands over no pgpass"
# The empty assignment drops the accounts file's credential, and must not drop the TLS files'.
[[ $(grep -m1 '^LoadCredential=' "$drop_in/override.conf") == LoadCredential= ]] ||
  fail "the drop-in's empty LoadCredential= does not come before the credentials it keeps"
check_unit " with the database and TLS drop-in"
echo "PASS"
