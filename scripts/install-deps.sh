#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev
  libasio-dev libsodium-dev systemd
  # Qt's TLS backend loads libssl3 at run time; the TLS tests and benchmark make their certificates
  # with the openssl program and their TLS servers with libssl.
  openssl libssl-dev ca-certificates
  # Trades and accounts in PostgreSQL: the client library, and a server the tests start on their own.
  libpq-dev postgresql
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format-14
  xvfb xauth xdotool
  # accessibility_bus_test reads the client through the desktop's accessibility bus.
  dbus-daemon at-spi2-core python3-pyatspi
  # startup_bench watches the client's first frame on its Xvfb through the DAMAGE extension.
  libxcb-damage0-dev
  desktop-file-utils appstream groff-base
  dpkg-dev fakeroot file
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [[ $status == installed ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
