#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the window need,
# only those that are missing. As root with apt-get, otherwise with sudo;
# without either it prints the line to run and fails.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  gcc-arm-none-eabi binutils-arm-none-eabi
  gcc-arm-linux-gnueabi g++-arm-linux-gnueabi qemu-user
  qt6-base-dev qt6-base-dev-tools libqt6test6 libgl-dev
  xvfb xdotool imagemagick fonts-wqy-microhei
  clang-format
  qt6-translations-l10n
  g++-mingw-w64-x86-64-posix wine wine64 googletest zip unzip nsis
  qemu-system-arm
  dpkg-dev file mandoc lintian devscripts
  openbox
)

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
