#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages Quillon needs, only those that are
# missing. As root with apt-get, otherwise with sudo; without either it
# prints the line to run and fails.
#
#   scripts/deps.sh run    building and running the Linux programs (make run)
#   scripts/deps.sh test   all the rest as well: the firmware cross-builds and
#                          emulators, the sanitizer, fuzz and Windows builds,
#                          wine, the window tests' X tools, the packages'
#                          checkers (make test, make windows, make package);
#                          the default
set -euo pipefail

# The build (the tests' framework included: the build configures them), the
# Qt window, what it loads at run time (platform plugins, the toolkit's
# Chinese texts, a font with Chinese characters), dpkg-buildflags for the
# release build's hardening flags, the chart library the runner's HTML
# report carries inside it, SQLite for the runner's results database and
# libgensio for ports on other machines (rfc2217://, tcp://). A minimal
# Debian 12 with make and these builds and runs the programs
# (tests/fresh/freshRootMakeRun.sh keeps it so).
run_packages=(
  cmake ninja-build g++ pkg-config dpkg-dev libsqlite3-dev libgensio-dev
  libgtest-dev libgmock-dev
  qt6-base-dev qt6-translations-l10n fonts-wqy-microhei
  libjs-chart.js
)
test_packages=(
  git libbenchmark-dev
  clang libclang-rt-14-dev
  gcc-arm-none-eabi binutils-arm-none-eabi
  gcc-arm-linux-gnueabi g++-arm-linux-gnueabi qemu-user
  qt6-base-dev-tools libqt6test6 libgl-dev
  xvfb xdotool imagemagick
  clang-format
  g++-mingw-w64-x86-64-posix wine wine64 googletest zip unzip nsis
  qemu-system-arm
  file mandoc lintian devscripts
  openbox
  python3-junitparser
  # make run on a fresh minimal root (tests/fresh).
  debootstrap
  # The real-driver tests: a Linux guest (Debian's kernel package, fetched by
  # the test with apt-get download, not installed) under qemu, its initramfs
  # made of busybox, udev and kmod.
  qemu-system-x86 busybox-static udev kmod python3
  # The HTML report's and the metrics file's tests: a browser, Prometheus.
  chromium prometheus prometheus-node-exporter
  # The remote ports' tests: a real RFC 2217 server on loopback.
  ser2net
)

case ${1:-test} in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: scripts/deps.sh [run|test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Recommends are left out: the ARM toolchain alone would pull 2.5 GB with them.
cmd=(apt-get install -y --no-install-recommends "${missing[@]}")
if [ "$(id -u)" -eq 0 ]; then
  runner=()
elif command -v sudo >/dev/null 2>&1; then
  runner=(sudo)
else
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && ${cmd[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
"${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${runner[@]}" env DEBIAN_FRONTEND=noninteractive "${cmd[@]}"
