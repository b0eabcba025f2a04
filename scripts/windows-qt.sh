#!/usr/bin/env bash
# Builds Qt Base for 64-bit Windows with MinGW-w64, from Debian's own source of the Qt the Linux
# build uses, and installs it into a cache outside the source tree. Prints the install prefix.
# A prefix built from the same Qt version, options and compiler is reused; any other is removed.
#
#   TALVENOR_CACHE   where the cache lives (default: ${XDG_CACHE_HOME:-$HOME/.cache}/talvenor)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

cache=${TALVENOR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/talvenor}
# The host's Qt runs moc, rcc and uic for the Windows build, so the Windows Qt is the same version.
version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
compiler=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)

# Only what the client and its tests use: Widgets, Gui, Network (TLS through Windows' own
# Schannel) and Test. This source lacks wintab.h, so no tablet events. Two features stay on that
# the client does not use directly: OpenGL, without which the Windows platform plugin of 6.4 does
# not compile (it loads OpenGL only at run time), and Direct2D, without which Qt Gui leaves out the
# DirectWrite font database that plugin links to. Built at -O1 to shorten the build: the library
# code the client leans on is not hot.
options=(
  -DCMAKE_BUILD_TYPE=Release
  -DQT_USE_DEFAULT_CMAKE_OPTIMIZATION_FLAGS=ON
  "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG"
  -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
  -DFEATURE_tabletevent=OFF
  -DFEATURE_schannel=ON -DFEATURE_openssl=OFF -DINPUT_openssl=no
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF
)
key=$(printf '%s\n' "$version" "$compiler" "${options[@]}" | sha256sum | cut -c1-12)
prefix=$cache/qt6-base-${version}-mingw-$key

mkdir -p "$cache"
# One build at a time: a second run waits for the first one's Qt instead of building its own.
exec 9>"$cache/lock"
flock 9
if [[ -f $prefix/.complete ]]; then
  echo "$prefix"
  exit 0
fi

# A Qt of another version or other options is of no further use, nor is an unfinished build.
find "$cache" -mindepth 1 -maxdepth 1 \( -name 'qt6-base-*' -o -name 'work-*' \) -exec rm -rf {} +
work=$cache/work-$key
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/parts"

# The source comes through apt from Debian's archive, with apt's signature checks, by a source
# list of this script's own: the machine's apt configuration stays untouched.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$work/apt/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $codename-security main
EOF
apt_options=(
  -o "Dir::Etc::SourceList=$work/apt/sources.list"
  -o "Dir::Etc::SourceParts=$work/apt/parts"
  -o "Dir::State::Lists=$work/apt/lists"
  -o "Dir::Cache=$work/apt/cache"
  -o "APT::Sandbox::User=$(id -un)"
)
echo "windows-qt.sh: fetching the source of qt6-base $version" >&2
apt-get "${apt_options[@]}" update >&2
(cd "$work" && apt-get "${apt_options[@]}" source --only-source "qt6-base=$version" >&2)
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*')

echo "windows-qt.sh: building Qt Base for Windows into $prefix (about half an hour on two cores)" >&2
start=$SECONDS
cmake -S "$source_dir" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/windows-mingw.cmake" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  "${options[@]}" >&2
cmake --build "$work/build" >&2
cmake --install "$work/build" >&2
echo "windows-qt.sh: Qt Base built in $(((SECONDS - start) / 60)) min $(((SECONDS - start) % 60)) s" >&2

touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
