#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages as `make package` builds them (quillon-cli, quillon,
# pellmod-dev): exactly the files each should hold, the fields and the
# dependencies computed from the programs, lintian with nothing to say, and
# each package installed with dpkg into a root of its own whose package
# database knows only what the package depends on (quillon-cli: the C and
# C++ runtime, no Qt), used from there, and purged to an empty root. Used:
# the three programs print the project's version, the window starts, the
# runner completes a short run against the simulator, and a firmware and
# the example firmware build against the installed library.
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
# database) and nothing else.
for name in $(dep_names quillon-cli); do
  case $name in libc6 | libgcc-s1 | libstdc++6 | libsqlite3-0) ;; *) fail "quillon-cli depends on $name: $(field quillon-cli Depends)" ;; esac
done
for name in libc6 libstdc++6 libsqlite3-0; do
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

# quillon-cli alone, beside the C and C++ runtime only.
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
window_deps=$(dep_names quillon | grep -vFx quillon-cli)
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

# pellmod-dev alone: a firmware object built against the installed header
# and linked with the installed library, and the example firmware built from
# the installed sources.
dev=$work/dev
make_root "$dev"
in_root "$dev" -i "${deb[pellmod-dev]}"
check_docs "$dev/fs" pellmod-dev
arm=$dev/fs/usr/lib/arm-none-eabi
cat >"$work/fw.c" <<'EOF'
#include <pellmod/Pellmod.h>
int uartSendCmdDat(INT8U ucCmd, INT8U ucMode, INT8U ucUart, INT8U *ucDat, INT32U ucLen)
{
    (void)ucCmd; (void)ucMode; (void)ucUart; (void)ucDat;
    return (int)ucLen;
}
void *memcpy(void *d, const void *s, unsigned n)
{
    unsigned char *o = d;
    const unsigned char *i = s;
    while (n--) *o++ = *i++;
    return d;
}
void _start(void)
{
    INT8U state;
    usrCmdDataSend(0x16, 1, 0, 0);
    if (ackStatusGet(0x16, 1) != 0xFF) ackDataGet(0x16, 1, &state, 1);
    for (;;) { }
}
EOF
arm-none-eabi-gcc -mcpu=arm7tdmi -marm -mthumb-interwork -ffreestanding -Wall -Werror -I"$arm/include" \
  -nostdlib "$work/fw.c" -L"$arm/lib" -lPellmod -lgcc -o "$work/fw.elf" 2>"$work/fw.err" ||
  { cat "$work/fw.err" >&2; fail "a firmware does not build against the installed Pellmod"; }
arm-none-eabi-nm "$work/fw.elf" | grep -q ' T cmdCodeFind$' || fail "the firmware holds no cmdCodeFind"
examples=$dev/fs/usr/share/doc/pellmod-dev/examples
(CFLAGS=-I$arm/include/pellmod cmake -S "$examples" -B "$work/example" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$examples/arm-none-eabi.cmake" -DPELLMOD_LIB="$arm/lib/libPellmod.a" &&
  cmake --build "$work/example") >"$work/example.log" 2>&1 ||
  { cat "$work/example.log" >&2; fail "the installed example firmware does not build"; }
[ -f "$work/example/orvan-example.elf" ] || fail "the example build made no orvan-example.elf"
in_root "$dev" --purge pellmod-dev
purged_empty "$dev"

for p in "${packages[@]}"; do
  echo "package test: $(basename "${deb[$p]}") holds $(grep -c "^$p " "$work/files") files; Depends: $(field "$p" Depends)"
done
