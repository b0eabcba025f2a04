#!/usr/bin/env bash
# Installs what is missing, builds Qt Base for Windows once (into a cache outside the source tree),
# cross-builds talvenor.exe and the client's tests as Windows programs, and runs the tests under
# Wine, the installer's included: it leaves build/windows/talvenor-VERSION-win64.exe. The
# end-to-end tests log in to the Linux order server, which is built first.
#
#   TALVENOR_CACHE   where Qt for Windows is kept (default: ${XDG_CACHE_HOME:-$HOME/.cache}/talvenor)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh windows
TALVENOR_QT_WINDOWS=$(scripts/windows-qt.sh)
export TALVENOR_QT_WINDOWS

echo "== the Linux order server, for the end-to-end tests"
cmake --preset default >/dev/null
cmake --build --preset default --target talvenor-order-server
order_server=$(find build/default -type f -name talvenor-order-server -perm -u+x | head -n 1)
[[ -n $order_server ]] || {
  echo "windows.sh: the order server was built, but no build/default/**/talvenor-order-server is there" >&2
  exit 1
}

echo "== Windows build"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake --preset windows "${launcher[@]}" -DTALVENOR_ORDER_SERVER="$PWD/$order_server" >/dev/null
cmake --build --preset windows

echo "== Windows tests, under Wine"
# A new prefix each run, made once: Wine's first start in a prefix takes a while. The server kept
# running meanwhile spares every test program starting one of its own.
prefix=build/windows/wineprefix
rm -rf "$prefix"
mkdir -p "$prefix"
WINEPREFIX=$PWD/$prefix wineserver --persistent
trap 'WINEPREFIX=$PWD/$prefix wineserver --kill' EXIT
build/windows/wine-run.sh wineboot --init
# Wine makes even a program that shows no window (the offscreen tests) create hidden ones, which
# needs an X display.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset windows
