#!/usr/bin/env bash
# Builds the two Debian packages, checks their fields and contents, unpacks each into a staging
# folder of its own and starts what was unpacked: the client until its Login window shows, and the
# order server until it answers a Logon request with a Login reply. The server's systemd unit is
# verified against the unpacked server package.
set -euo pipefail

build_dir=$1
version=$2
work=$build_dir/package-test
unit=talvenor-order-server.service

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"

echo "== building the packages"
cpack --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack could not build the packages"
}
architecture=$(dpkg --print-architecture)
client_deb=$work/out/talvenor_${version}_$architecture.deb
server_deb=$work/out/talvenor-order-server_${version}_$architecture.deb
for deb in "$client_deb" "$server_deb"; do
  [[ -f $deb ]] || fail "cpack made no $deb"
done

has_dependency() {
  local depends=$1 dependency=$2
  [[ $depends == "$dependency "* || $depends == *" $dependency "* || $depends == *" $dependency,"* ||
    $depends == "$dependency,"* || $depends == *" $dependency" || $depends == "$dependency" ]]
}

echo "== fields"
for deb in "$client_deb" "$server_deb"; do
  dpkg-deb -f "$deb"
  echo
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$deb: version is not the project's $version"
done
[[ $(dpkg-deb -f "$client_deb" Package) == talvenor ]] || fail "wrong client package name"
[[ $(dpkg-deb -f "$server_deb" Package) == talvenor-order-server ]] || fail "wrong server package name"
client_depends=$(dpkg-deb -f "$client_deb" Depends)
for dependency in libqt6core6 libqt6gui6 libqt6network6 libqt6widgets6 libc6 qt6-qpa-plugins; do
  has_dependency "$client_depends" "$dependency" || fail "the client's Depends lacks $dependency"
done
has_dependency "$client_depends" libsodium23 && fail "the client depends on libsodium, which only the server needs"
has_dependency "$client_depends" libpq5 && fail "the client depends on libpq, which only the server needs"
server_depends=$(dpkg-deb -f "$server_deb" Depends)
for dependency in libsodium23 libpq5 libstdc++6 libc6; do
  has_dependency "$server_depends" "$dependency" || fail "the server's Depends lacks $dependency"
done

echo "== contents"
client_listing=$(dpkg-deb -c "$client_deb")
server_listing=$(dpkg-deb -c "$server_deb")
echo "$client_listing"
echo "$server_listing"
expect_entry() {
  local listing=$1 mode=$2 path=$3
  grep -Eq "^$mode root/root .* \./usr/$path\$" <<<"$listing" || fail "package lacks /usr/$path ($mode root/root)"
}
refuse_entry() {
  local listing=$1 path=$2
  if grep -Eq " \./usr/$path\$" <<<"$listing"; then
    fail "package holds /usr/$path, which belongs to the other package"
  fi
}
expect_entry "$client_listing" -rwxr-xr-x bin/talvenor
expect_entry "$client_listing" -rw-r--r-- share/man/man1/talvenor.1.gz
expect_entry "$client_listing" -rw-r--r-- share/applications/org.talvenor.Talvenor.desktop
expect_entry "$client_listing" -rw-r--r-- share/metainfo/org.talvenor.Talvenor.metainfo.xml
expect_entry "$client_listing" -rw-r--r-- share/icons/hicolor/scalable/apps/org.talvenor.Talvenor.svg
for size in 32 48 64 128 256; do
  expect_entry "$client_listing" -rw-r--r-- "share/icons/hicolor/${size}x$size/apps/org.talvenor.Talvenor.png"
done
expect_entry "$client_listing" -rw-r--r-- share/doc/talvenor/copyright
expect_entry "$server_listing" -rwxr-xr-x bin/talvenor-order-server
expect_entry "$server_listing" -rw-r--r-- share/man/man1/talvenor-order-server.1.gz
expect_entry "$server_listing" -rw-r--r-- "lib/systemd/system/$unit"
expect_entry "$server_listing" -rw-r--r-- share/doc/talvenor-order-server/copyright
for path in bin/talvenor-order-server share/man/man1/talvenor-order-server.1.gz "lib/systemd/system/$unit"; do
  refuse_entry "$client_listing" "$path"
done
for path in bin/talvenor share/man/man1/talvenor.1.gz share/applications/org.talvenor.Talvenor.desktop; do
  refuse_entry "$server_listing" "$path"
done

client_stage=$work/client
server_stage=$work/server
dpkg-deb -x "$client_deb" "$client_stage"
dpkg-deb -x "$server_deb" "$server_stage"
for program in "$client_stage/usr/bin/talvenor" "$server_stage/usr/bin/talvenor-order-server"; do
  # A run path into the build tree would load libraries a user does not have.
  if readelf -d "$program" | grep -Eq 'RPATH|RUNPATH'; then
    fail "$program keeps a run path"
  fi
done

echo "== the unpacked service unit verifies"
# The unit reloads through procps' kill, which every Debian system has but the package does not hold.
install -D /bin/kill "$server_stage/bin/kill"
MANPATH=$server_stage/usr/share/man systemd-analyze verify --recursive-errors=no --root="$server_stage" "$unit" ||
  fail "$unit does not verify against the unpacked server package"

echo "== the installed client shows its Login window"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  QT_QPA_PLATFORM=xcb "$1" &
  client=$!
  timeout 30 xdotool search --sync --onlyvisible --name "^Login\$" >/dev/null
  found=$?
  kill "$client"
  exit "$found"' _ "$client_stage/usr/bin/talvenor" || fail "no Login window appeared within 30 seconds"

echo "== the installed order server hashes a password"
hash_line=$(printf 'pw\n' | "$server_stage/usr/bin/talvenor-order-server" --hash-password) ||
  fail "--hash-password failed"
[[ $hash_line == '$argon2id$'* ]] || fail "--hash-password printed no Argon2id hash: $hash_line"

echo "== the installed order server answers a Logon request"
exec {console}< <(exec "$server_stage/usr/bin/talvenor-order-server" --listen 127.0.0.1:0 --journal "$work/trades.jsonl")
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
IFS= read -r -t 10 -u "$console" first_line || fail "the order server printed nothing within 10 seconds"
echo "$first_line"
[[ $first_line =~ listening\ on\ 127\.0\.0\.1:([0-9]+)$ ]] || fail "the order server did not say where it listens"
port=${BASH_REMATCH[1]}

exec {link}<>"/dev/tcp/127.0.0.1/$port"
printf '35=A\x01553=trader\x01554=trader1' >&"$link"
reply=()
for _ in 1 2 3; do
  IFS= read -r -t 10 -d $'\x01' -u "$link" field || fail "no whole Login reply within 10 seconds (got: ${reply[*]})"
  reply+=("$field")
done
exec {link}>&-
echo "reply: ${reply[*]}"
for field in 35=LR 58=OK 9001=0; do
  [[ " ${reply[*]} " == *" $field "* ]] || fail "the Login reply lacks $field"
done

kill -TERM "$server"
status=0
while true; do
  IFS= read -r -t 10 -u "$console" line || {
    status=$?
    break
  }
  echo "$line"
  stopped_line=$line
done
((status <= 128)) || fail "the order server went on for 10 seconds after SIGTERM"
wait "$server" || fail "the order server did not exit cleanly on SIGTERM"
[[ ${stopped_line:-} == *"stopped (SIGTERM)"* ]] || fail "the order server did not report its stop"

echo "== the server package depends on no Qt package"
# The server is built without Qt; its package must install on a machine without a desktop.
if grep -Eiq '(^|[ ,])(lib)?qt' <<<"$server_depends"; then
  fail "the server's Depends names Qt: $server_depends"
fi
echo "PASS"
