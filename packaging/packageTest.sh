#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages as `make package` builds them (quillon-cli, quillon,
# pellmod-dev): exactly the files each should hold, the fields and the
# dependencies computed from the programs, lintian with nothing to say, and
# each package installed with dpkg into a root of its own whose package
# database knows only what the package depends on (quillon-cli: the C and
# C++ runtime, SQLite and libgensio, no Qt), used from there, and purged to an empty root. Used:
# the three programs print the project's version, the window starts, the
# runner completes a short run against the simulator; firmware projects
# (plain, CMake, pkg-config) for the ARM7TDMI and the Cortex-M cores and the
# example firmware build against the installed library with a compiler that
# sees nothing else, and a host build of its sources runs a table case.
#
# usage: packageTest.sh BUILD_DIR VERSION DEBIAN_REVISION EXPECTED_FILE_LIST
set -euo pipefail

build=$1
version=$2
revision=$3
expected=$4
full=$version-$revision
arch=$(dpkg --print-architecture)

work=$(mktemp -d /tmp/quillon-package-XXXXXX)
sim_pid=
window_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null && wait "$window_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}

# The packages, built into a directory of this test.
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
declare -A deb=(
  [quillon-cli]=$work/out/quillon-cli_${full}_$arch.deb
  [quillon]=$work/out/quillon_${full}_$arch.deb
  [pellmod-dev]=$work/out/pellmod-dev_${full}_all.deb
)
packages=(quillon-cli quillon pellmod-dev)
for p in "${packages[@]}"; do
  [ -f "${deb[$p]}" ] || fail "no $(basename "${deb[$p]}") in: $(ls "$work/out")"
done
[ "$(ls "$work/out"/*.deb | wc -l)" -eq 3 ] || fail "more packages than three: $(ls "$work/out")"

# Their files: exactly the expected ones (directories aside), "package path".
for p in "${packages[@]}"; do
  dpkg-deb -c "${deb[$p]}" | awk -v p="$p" '$1 !~ /^d/ { print p, $6 }'
done | LC_ALL=C sort >"$work/files"
diff -u "$expected" "$work/files" || fail "the packages' file lists differ from $expected"

# Their fields.
field() { dpkg-deb -f "${deb[$1]}" "$2"; }
dep_names() { field "$1" Depends | tr ',' '\n' | awk 'NF { print $1 }'; }
for p in "${packages[@]}"; do
  [ "$(field "$p" Version)" = "$full" ] || fail "$p: version $(field "$p" Version)"
  maintainer=$(field "$p" Maintainer)
  grep -Eq '^[^<]+ <[^@ ]+@[a-z0-9-]+(\.[a-z0-9-]+)+>$' <<<"$maintainer" && ! grep -q '@localhost>' <<<"$maintainer" ||
    fail "$p: Maintainer '$maintainer' is no mail address"
done
[ "$(field pellmod-dev Architecture)" = all ] || fail "pellmod-dev is for $(field pellmod-dev Architecture)"
[ -z "$(field pellmod-dev Depends)" ] || fail "pellmod-dev depends on $(field pellmod-dev Depends)"
# quillon-cli: the C and C++ runtime, SQLite (the runner's results
# database), libgensio (ports on other machines) and nothing else.
for name in $(dep_names quillon-cli); do
  case $name in libc6 | libgcc-s1 | libstdc++6 | libsqlite3-0 | libgensio4) ;; *) fail "quillon-cli depends on $name: $(field quillon-cli Depends)" ;; esac
done
for name in libc6 libstdc++6 libsqlite3-0 libgensio4; do
  dep_names quillon-cli | grep -Fxq "$name" || fail "quillon-cli Depends lacks $name: $(field quillon-cli Depends)"
done
# quillon: the runner of the same build, the toolkit and what it loads.
field quillon Depends | tr ',' '\n' | sed 's/^ *//' | grep -Fxq "quillon-cli (= $full)" ||
  fail "quillon does not depend on quillon-cli (= $full): $(field quillon Depends)"
for name in libqt6core6 libqt6widgets6 qt6-qpa-plugins qt6-translations-l10n; do
  dep_names quillon | grep -Fxq "$name" || fail "quillon Depends lacks $name: $(field quillon Depends)"
done

# lintian, pedantic and with the informational tags: nothing but what the
# packages' override files explain.
for tool in lintian hardening-check mandoc; do
  command -v $tool >/dev/null || fail "$tool is missing (scripts/deps.sh test installs it)"
done
lintian -I --pedantic "${deb[@]}" >"$work/lintian" 2>"$work/lintian.err" || true
if grep -Eq '^[EWIPX]: ' "$work/lintian"; then
  cat "$work/lintian" "$work/lintian.err" >&2
  fail "lintian has something to say"
fi

# A root with a package database of its own that knows only `known` (their
# records copied from this system's), for dpkg to install into and purge.
make_root() {
  local root=$1
  shift
  mkdir -p "$root/fs" "$root/db/info" "$root/db/updates" "$root/db/triggers"
  : >"$root/db/status"
  [ $# -eq 0 ] || dpkg-query -s "$@" >"$root/db/status"
}
in_root() {
  local root=$1
  shift
  dpkg --admindir="$root/db" --instdir="$root/fs" --force-not-root --log="$root/dpkg.log" "$@" \
    >>"$root/dpkg.out" 2>&1 || { cat "$root/dpkg.out" >&2; fail "dpkg $* in $root failed"; }
}
purged_empty() {
  local root=$1
  local left
  left=$(cd "$root/fs" && find . -mindepth 1)
  [ -z "$left" ] || fail "the purge left in $root/fs: $left"
}
check_docs() {
  local doc=$1/usr/share/doc/$2
  head -n 1 "$doc/copyright" | grep -Fxq 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$2: copyright is not in the machine-readable format: $(head -n 1 "$doc/copyright")"
  grep -Fxq 'License: Expat' "$doc/copyright" || fail "$2: copyright names no Expat (MIT) licence"
  gzip -dc "$doc/changelog.Debian.gz" >"$work/changelog"
  local changelog_version
  changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
  [ "$changelog_version" = "$full" ] || fail "$2: changelog.Debian.gz is for $changelog_version"
}
check_man_pages() {
  local page lint
  for page in "$@"; do
    lint=$(gzip -dc "$page" | mandoc -Tlint 2>&1) || true
    [ -z "$lint" ] || fail "mandoc -Tlint $(basename "$page"): $lint"
  done
}
clean_env=(env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8)
check_program() {
  local program=$1
  if readelf -d "$program" | grep -Eq 'R(UN)?PATH'; then
    fail "$program has a run path: $(readelf -d "$program" | grep PATH)"
  fi
  # Built with the hardening flags; control-flow protection aside, which no
  # program linked with Debian 12's C start files has.
  hardening-check --nocfprotection "$program" >"$work/hardening" 2>&1 ||
    { cat "$work/hardening" >&2; fail "$program is not hardened"; }
  local got
  got=$("${clean_env[@]}" "$program" --version)
  [ "$got" = "$(basename "$program") $version" ] || fail "$program --version printed '$got'"
}

# quillon-cli alone, beside the C and C++ runtime, SQLite and libgensio only.
cli=$work/cli
make_root "$cli" $(dep_names quillon-cli)
in_root "$cli" -i "${deb[quillon-cli]}"
bin=$cli/fs/usr/bin
check_docs "$cli/fs" quillon-cli
check_man_pages "$cli"/fs/usr/share/man/man1/*.1.gz
for p in quillon-run orvan-sim; do
  check_program "$bin/$p"
  if readelf -d "$bin/$p" | grep -q 'NEEDED.*libQt'; then fail "$p links Qt: $(readelf -d "$bin/$p" | grep NEEDED)"; fi
done
"${clean_env[@]}" "$bin/orvan-sim" --help | grep -q '^usage: orvan-sim' || fail "orvan-sim --help"
# The installed runner against the installed simulator.
"${clean_env[@]}" "$bin/orvan-sim" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
device=
for _ in $(seq 300); do
  device=$(head -n 1 "$work/sim.out")
  [ -n "$device" ] && break
  sleep 0.1
done
[ -n "$device" ] || fail "orvan-sim printed no device: $(cat "$work/sim.err")"
(cd "$work" && "${clean_env[@]}" "$bin/quillon-run" --com 2 --device "$device" --cycles 3 --junit "$work/run.xml" \
  >"$work/run.out" 2>"$work/run.err") || { cat "$work/run.err" >&2; fail "the installed runner failed"; }
grep -q '^cycles: 3$' "$work/run.out" || fail "no three cycles: $(cat "$work/run.out")"
grep -q 'tests="14" failures="0"' "$work/run.xml" || fail "report: $(cat "$work/run.xml")"
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=

# quillon on top of it, beside the libraries it depends on.
window_deps="$(dep_names quillon | grep -vFx quillon-cli) $(dep_names quillon-cli)"
make_root "$work/window" $window_deps
in_root "$work/window" -i "${deb[quillon-cli]}"
in_root "$work/window" -i "${deb[quillon]}"
window_root=$work/window/fs
check_docs "$window_root" quillon
check_man_pages "$window_root/usr/share/man/man1/quillon.1.gz"
check_program "$window_root/usr/bin/quillon"
# The window starts (the offscreen platform stands in for a display) and
# stays up until it is ended.
"${clean_env[@]}" QT_QPA_PLATFORM=offscreen "$window_root/usr/bin/quillon" >"$work/window.log" 2>&1 &
window_pid=$!
sleep 2
kill -0 "$window_pid" 2>/dev/null || { cat "$work/window.log" >&2; fail "the installed window did not stay up"; }
kill "$window_pid"
wait "$window_pid" 2>/dev/null || true
window_pid=
in_root "$work/window" --purge quillon
in_root "$work/window" --purge quillon-cli
purged_empty "$work/window"
in_root "$cli" --purge quillon-cli
purged_empty "$cli"

# pellmod-dev in a root that holds only it and the cross compiler
# (gcc-arm-none-eabi and binutils-arm-none-eabi: their files linked in from
# this system, their records and file lists in the root's package database).
# The root's compiler looks only into the root (it finds its directories
# from where it runs), so what a firmware build finds there, pellmod-dev
# gave it.
dev=$work/dev
compiler_packages=(gcc-arm-none-eabi binutils-arm-none-eabi)
make_root "$dev" "${compiler_packages[@]}"
for p in "${compiler_packages[@]}"; do
  cp "/var/lib/dpkg/info/$p.list" "$dev/db/info/"
  while IFS= read -r f; do
    if [ -d "$f" ] && [ ! -L "$f" ]; then
      mkdir -p "$dev/fs$f"
    elif [ -e "$f" ] || [ -L "$f" ]; then
      mkdir -p "$(dirname "$dev/fs$f")"
      cp -a -l "$f" "$dev/fs$f" 2>/dev/null || cp -a "$f" "$dev/fs$f"
    fi
  done <"/var/lib/dpkg/info/$p.list"
done
(cd "$dev/fs" && find . -mindepth 1 | LC_ALL=C sort) >"$work/compiler-files"
in_root "$dev" -i "${deb[pellmod-dev]}"
check_docs "$dev/fs" pellmod-dev
cc=$dev/fs/usr/bin/arm-none-eabi-gcc
lib=$dev/fs/usr/lib/arm-none-eabi/lib
dev_env=(env -i PATH="$dev/fs/usr/bin:/usr/bin:/bin" HOME="$work" LANG=C.UTF-8)
# The archive a map file says the library's object came from.
map_archive() {
  local member
  member=$(grep -o '[^ (]*/libPellmod\.a(Pellmod\.cpp\.obj)' "$1" | sort -u)
  [ -n "$member" ] && realpath -m "${member%(*}"
}

# A firmware: the library's four operations called, the two it needs given.
mkdir -p "$work/fw"
cat >"$work/fw/fw.c" <<'EOF'
#include <pellmod/Pellmod.h>
int uartSendCmdDat(INT8U ucCmd, INT8U ucMode, INT8U ucUart, INT8U *ucDat, INT32U ucLen)
{
    (void)ucCmd; (void)ucMode; (void)ucUart; (void)ucDat;
    return (int)ucLen;
}
void *memcpy(void *d, const void *s, size_t n)
{
    unsigned char *o = d;
    const unsigned char *i = s;
    while (n--) *o++ = *i++;
    return d;
}
void fwMain(void)
{
    static COMMFORAT answer;
    INT8U state;
    usrCmdDataSend(0x16, 1, 0, 0);
    cmdCodeFind(answer);
    if (ackStatusGet(0x16, 1) != 0xFF) ackDataGet(0x16, 1, &state, 1);
    for (;;) { }
}
EOF
# The cores a firmware engineer names, and the library each must link
# (-lPellmod, no -L or -I): the compiler's multilib directory for them.
declare -A cores=(
  ["-mcpu=arm7tdmi -marm -mthumb-interwork"]=.
  ["-mcpu=arm7tdmi -mthumb -mthumb-interwork"]=.
  ["-mcpu=cortex-m0 -mthumb"]=thumb/v6-m/nofp
  ["-mcpu=cortex-m0plus -mthumb"]=thumb/v6-m/nofp
  ["-mcpu=cortex-m3 -mthumb"]=thumb/v7-m/nofp
  ["-mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard"]=thumb/v7e-m+fp/hard
  ["-mcpu=cortex-m4 -mthumb"]=thumb/v7e-m/nofp
  ["-mcpu=cortex-m7 -mthumb -mfpu=fpv5-d16 -mfloat-abi=hard"]=thumb/v7e-m+dp/hard
  ["-mcpu=cortex-m33 -mthumb"]=thumb/v8-m.main/nofp
)
for flags in "${!cores[@]}"; do
  want=$(realpath -m "$lib/${cores[$flags]}/libPellmod.a")
  # shellcheck disable=SC2086
  "${dev_env[@]}" "$cc" $flags -std=c99 -ffreestanding -Wall -Wextra -Werror -Os -nostdlib -Wl,-e,fwMain \
    -Wl,-Map="$work/fw/fw.map" "$work/fw/fw.c" -lPellmod -lgcc -o "$work/fw/fw.elf" 2>"$work/fw/fw.err" ||
    { cat "$work/fw/fw.err" >&2; fail "a firmware for $flags does not build against the installed Pellmod"; }
  got=$(map_archive "$work/fw/fw.map") || true
  [ "$got" = "$want" ] || fail "a firmware for $flags linked '$got', not $want"
done

# The same firmware as a CMake project of its own, find_package(Pellmod)
# with the root's compiler, for the ARM7TDMI and the three Cortex-M
# builds. Its map file names the library's object and the size of each of
# its sections; they are printed (flash: code, constants and the initial
# data; RAM: data and bss).
cat >"$work/fw/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(PellmodUser LANGUAGES C)
find_package(Pellmod CONFIG REQUIRED)
add_executable(fw fw.c)
target_compile_options(fw PRIVATE -std=c99 -ffreestanding -Wall -Wextra -Werror)
target_link_options(fw PRIVATE -nostdlib -Wl,-e,fwMain -Wl,-Map=${CMAKE_BINARY_DIR}/fw.map)
target_link_libraries(fw PRIVATE Pellmod::Pellmod gcc)
EOF
sizes=
for core in arm7tdmi cortex-m0 cortex-m3 cortex-m4f; do
  case $core in
    arm7tdmi) flags="-mcpu=arm7tdmi -marm -mthumb-interwork" dir=. ;;
    cortex-m0) flags="-mcpu=cortex-m0 -mthumb" dir=thumb/v6-m/nofp ;;
    cortex-m3) flags="-mcpu=cortex-m3 -mthumb" dir=thumb/v7-m/nofp ;;
    cortex-m4f) flags="-mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard" dir=thumb/v7e-m+fp/hard ;;
  esac
  cat >"$work/fw/toolchain-$core.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_FLAGS_INIT "$flags")
EOF
  ("${dev_env[@]}" cmake -S "$work/fw" -B "$work/fw/build-$core" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_TOOLCHAIN_FILE="$work/fw/toolchain-$core.cmake" -DCMAKE_PREFIX_PATH="$dev/fs/usr" &&
    "${dev_env[@]}" cmake --build "$work/fw/build-$core") >"$work/fw/$core.log" 2>&1 ||
    { cat "$work/fw/$core.log" >&2; fail "the CMake firmware project for $core does not build against the package"; }
  map=$work/fw/build-$core/fw.map
  want=$(realpath -m "$lib/$dir/libPellmod.a")
  got=$(map_archive "$map") || true
  [ "$got" = "$want" ] || fail "the CMake project for $core linked '$got', not $want"
  # The map's input section lines: " .text  0x<address>  0x<size> <archive>(<object>)",
  # the section's name on a line of its own before them when it is long.
  read -r text rodata data bss < <(awk '
    /^ \.[A-Za-z]/ { sect = $1 }
    /libPellmod\.a\(Pellmod\.cpp\.obj\)$/ && sect != "" {
      n = 0; h = tolower($(NF - 1)); sub(/^0x/, "", h)
      for (i = 1; i <= length(h); i++) n = n * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1
      if (sect ~ /^\.text/) t += n; else if (sect ~ /^\.rodata/) r += n
      else if (sect ~ /^\.data/) d += n; else if (sect ~ /^\.bss/) b += n
    }
    END { printf "%d %d %d %d\n", t, r, d, b }' "$map")
  [ "$text" -gt 0 ] && [ "$rodata" -gt 0 ] && [ "$data" -gt 0 ] && [ "$bss" -gt 0 ] ||
    fail "the map of $core shows no Pellmod sections (text $text, rodata $rodata, data $data, bss $bss)"
  sizes+="
  $core ($dir): flash $((text + rodata + data)) bytes (code $text, constant rows $rodata, initial data $data), RAM $((data + bss)) bytes (data $data, bss $bss)"
done
echo "package test: Pellmod linked into a firmware, from its map file:$sizes"
# Flags the package has no library for stop the configure, naming why: a
# core Pellmod is not built for, and a Cortex-M system whose flags are not
# where the compiler's choice can be read (the ARM7TDMI's library would
# link, and fault at its first call).
for bad in "cortex-a9|-mcpu=cortex-a9 -mthumb -mfloat-abi=hard -mfpu=neon|no library for the multilib directory thumb/v7-a" \
  "cortex-m3||select the ARM7TDMI's library"; do
  IFS='|' read -r processor flags why <<<"$bad"
  cat >"$work/fw/toolchain-bad.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR $processor)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_FLAGS_INIT "$flags")
EOF
  rm -rf "$work/fw/build-bad"
  if "${dev_env[@]}" cmake -S "$work/fw" -B "$work/fw/build-bad" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/fw/toolchain-bad.cmake" -DCMAKE_PREFIX_PATH="$dev/fs/usr" >"$work/fw/bad.log" 2>&1; then
    fail "find_package(Pellmod) took '$flags' for $processor"
  fi
  tr -s ' \n' ' ' <"$work/fw/bad.log" | grep -Fq "$why" ||
    { cat "$work/fw/bad.log" >&2; fail "find_package(Pellmod) for '$flags' on $processor did not say: $why"; }
done

# pkg-config: the flags it gives, and nothing else, build the firmware.
pc=(pkg-config --define-prefix --with-path="$dev/fs/usr/share/pkgconfig")
pc_flags=$("${pc[@]}" --cflags --libs pellmod) || fail "pkg-config knows no pellmod"
# shellcheck disable=SC2086
"${dev_env[@]}" "$cc" -mcpu=cortex-m3 -mthumb -std=c99 -ffreestanding -Wall -Werror -nostdlib -Wl,-e,fwMain \
  -Wl,-Map="$work/fw/fw-pc.map" "$work/fw/fw.c" $pc_flags -lgcc -o "$work/fw/fw-pc.elf" 2>"$work/fw/fw.err" ||
  { cat "$work/fw/fw.err" >&2; fail "a firmware does not build with pkg-config's flags ($pc_flags)"; }
got=$(map_archive "$work/fw/fw-pc.map") || true
[ "$got" = "$(realpath -m "$lib/thumb/v7-m/nofp/libPellmod.a")" ] || fail "pkg-config's flags linked '$got'"
[ "$("${pc[@]}" --variable=srcdir pellmod)" = "$dev/fs/usr/src/pellmod" ] ||
  fail "pellmod.pc's srcdir is not the installed sources: $("${pc[@]}" --variable=srcdir pellmod)"

# A host project's unit test: Pellmod from /usr/src/pellmod built by the
# host's compiler with -Wall -Wextra -Werror, through find_package and
# through add_subdirectory, and an acknowledge-table case run through it.
mkdir -p "$work/host"
cat >"$work/host/hostTest.c" <<'EOF'
#include <pellmod/Pellmod.h>
#include <stdio.h>
#include <string.h>

static INT8U sentCmd, sentMode, sentUart;
static INT8U *sentDat;
static INT32U sentLen;

int uartSendCmdDat(INT8U ucCmd, INT8U ucMode, INT8U ucUart, INT8U *ucDat, INT32U ucLen)
{
    sentCmd = ucCmd;
    sentMode = ucMode;
    sentUart = ucUart;
    sentDat = ucDat;
    sentLen = ucLen;
    return 42;
}

int main(void)
{
    /* The node state's answer 7E 16 02 11 01 05 7F as the UART layer decodes it. */
    COMMFORAT answer;
    INT8U code[5] = {1, 2, 3, 4, 5};
    INT8U buf[4] = {0};
    memset(&answer, 0, sizeof answer);
    answer.ucFrameHeader = FRAMEHEADER;
    answer.ucCmd = 0x16;
    answer.ucCmdInf.ucPdatLen = 2;
    answer.ucSegPar.ucAllDatSegSize = 1;
    answer.ucSegPar.ucDatSegNum = 1;
    answer.ucDatBuf[0] = 1;
    answer.ucDatBuf[1] = 0x05;
    answer.ucCRC = 0x7F;
    if (ackStatusGet(0x16, 1) != 0xFF) return puts("a fresh take is not 0xFF"), 1;
    if (cmdCodeFind(answer) != TRUE) return puts("the answer was not filed"), 1;
    if (ackStatusGet(0x16, 1) != 0) return puts("the take is not 0"), 1;
    if (ackStatusGet(0x16, 1) != 0xFF) return puts("a second take is not 0xFF"), 1;
    if (ackDataGet(0x16, 1, buf, 4) != 1 || buf[0] != 0x05) return puts("the data is not 1 byte 05"), 1;
    answer.ucCmd = 0x19;
    if (cmdCodeFind(answer) != FALSE) return puts("0x19 was filed"), 1;
    if (usrCmdDataSend(0x15, 0, code, 5) != 42 || sentCmd != 0x15 || sentMode != 0 || sentUart != 0 ||
        sentDat != code || sentLen != 6)
        return puts("the send did not pass 0x15, 0, 0, the code, 6"), 1;
    puts("ok");
    return 0;
}
EOF
cat >"$work/host/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(PellmodHostUser LANGUAGES C CXX)
if(VIA_SUBDIRECTORY)
  add_subdirectory(${PELLMOD_SRC} pellmod)
  set(lib Pellmod::Host)
else()
  find_package(Pellmod CONFIG REQUIRED)
  set(lib Pellmod::Pellmod)
endif()
add_executable(hostTest hostTest.c)
target_link_libraries(hostTest PRIVATE ${lib})
EOF
for via in OFF ON; do
  ("${clean_env[@]}" cmake -S "$work/host" -B "$work/host/build-$via" -G Ninja -DVIA_SUBDIRECTORY=$via \
    -DPELLMOD_SRC="$dev/fs/usr/src/pellmod" -DCMAKE_PREFIX_PATH="$dev/fs/usr" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" &&
    "${clean_env[@]}" cmake --build "$work/host/build-$via" --verbose) >"$work/host/$via.log" 2>&1 ||
    { cat "$work/host/$via.log" >&2; fail "Pellmod does not build on the host from /usr/src/pellmod (add_subdirectory $via)"; }
  grep -Eq -- '-Wall -Wextra -Werror.* -c [^ ]*/usr/src/pellmod/Pellmod\.cpp' "$work/host/$via.log" ||
    fail "the host build did not compile Pellmod.cpp with -Wall -Wextra -Werror"
  got=$("$work/host/build-$via/hostTest") || fail "the host build's table case failed: $got"
  [ "$got" = ok ] || fail "the host build's table case printed '$got'"
done

# The example firmware from the installed sources, for both its boards,
# with the installed package and the root's compiler (its toolchain files
# name arm-none-eabi-gcc, found on the root's PATH).
examples=$dev/fs/usr/share/doc/pellmod-dev/examples
for toolchain in arm-none-eabi arm-none-eabi-cortex-m3; do
  ("${dev_env[@]}" cmake -S "$examples" -B "$work/example-$toolchain" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$examples/$toolchain.cmake" -DCMAKE_PREFIX_PATH="$dev/fs/usr" &&
    "${dev_env[@]}" cmake --build "$work/example-$toolchain") >"$work/example.log" 2>&1 ||
    { cat "$work/example.log" >&2; fail "the installed example firmware does not build with $toolchain.cmake"; }
  [ -f "$work/example-$toolchain/orvan-example.elf" ] || fail "the example build made no orvan-example.elf"
done
got=$(map_archive "$work/example-arm-none-eabi-cortex-m3/orvan-example.map") || true
[ "$got" = "$(realpath -m "$lib/thumb/v7-m/nofp/libPellmod.a")" ] || fail "the Cortex-M3 example linked '$got'"

in_root "$dev" --purge pellmod-dev
(cd "$dev/fs" && find . -mindepth 1 | LC_ALL=C sort) >"$work/left-files"
diff -u "$work/compiler-files" "$work/left-files" >&2 || fail "the purge of pellmod-dev left or took files"

for p in "${packages[@]}"; do
  echo "package test: $(basename "${deb[$p]}") holds $(grep -c "^$p " "$work/files") files; Depends: $(field "$p" Depends)"
done
