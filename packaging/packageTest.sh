#!/usr/bin/env bash
# The Debian package as `make package` builds it: exactly the files it should
# hold, dependencies computed from the programs, and the programs installed
# from it (not those of the build tree) running: the three print the
# project's version, the window starts, and the runner completes a short run
# against the simulator.
#
# usage: packageTest.sh BUILD_DIR VERSION DEBIAN_REVISION EXPECTED_FILE_LIST
set -euo pipefail

build=$1
version=$2
revision=$3
expected=$4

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

# The package, built into a directory of this test.
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work/out"/quillon_"$version-$revision"_*.deb)
[ -f "${debs[0]}" ] || fail "no quillon_${version}-${revision}_*.deb in $(ls "$work/out")"
deb=${debs[0]}

# Its files: exactly the expected ones (directories aside).
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort >"$work/files"
diff -u "$expected" "$work/files" || fail "the package's file list differs from $expected"

# Its dependencies: computed from the programs, plus the toolkit's plugins.
depends=$(dpkg-deb -f "$deb" Depends)
names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
for p in libc6 libstdc++6 libqt6core6 libqt6widgets6 qt6-qpa-plugins qt6-translations-l10n; do
  grep -Fxq "$p" <<<"$names" || fail "Depends lacks $p: $depends"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version-$revision" ] || fail "version $(dpkg-deb -f "$deb" Version)"

# Installed into a root of its own; nothing of the build tree may be used.
dpkg-deb -x "$deb" "$work/root"
bin=$work/root/usr/bin
for p in quillon quillon-run orvan-sim; do
  if readelf -d "$bin/$p" | grep -Eq 'R(UN)?PATH'; then fail "$p has a run path: $(readelf -d "$bin/$p" | grep PATH)"; fi
done
# The licence as a machine-readable copyright file, the Debian changelog
# naming this version, and man pages that mandoc finds nothing to say about.
doc=$work/root/usr/share/doc/quillon
head -n 1 "$doc/copyright" | grep -Fxq 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format: $(head -n 1 "$doc/copyright")"
grep -Fxq 'License: Expat' "$doc/copyright" || fail "copyright names no Expat (MIT) licence"
gzip -dc "$doc/changelog.Debian.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$changelog_version" = "$version-$revision" ] || fail "changelog.Debian.gz is for $changelog_version"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
grep -Eq '^[^<]+ <[^@ ]+@[a-z0-9-]+(\.[a-z0-9-]+)+>$' <<<"$maintainer" && ! grep -q '@localhost>' <<<"$maintainer" ||
  fail "Maintainer '$maintainer' is no mail address"
for page in "$work"/root/usr/share/man/man1/*.1.gz; do
  lint=$(gzip -dc "$page" | mandoc -Tlint 2>&1) || true
  [ -z "$lint" ] || fail "mandoc -Tlint $(basename "$page"): $lint"
done

clean_env=(env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8)
for p in quillon quillon-run orvan-sim; do
  got=$("${clean_env[@]}" "$bin/$p" --version)
  [ "$got" = "$p $version" ] || fail "$p --version printed '$got'"
done
"${clean_env[@]}" "$bin/orvan-sim" --help | grep -q '^usage: orvan-sim' || fail "orvan-sim --help"

# The window starts (the offscreen platform stands in for a display) and
# stays up until it is ended.
"${clean_env[@]}" QT_QPA_PLATFORM=offscreen "$bin/quillon" >"$work/window.log" 2>&1 &
window_pid=$!
sleep 2
kill -0 "$window_pid" 2>/dev/null || { cat "$work/window.log" >&2; fail "the installed window did not stay up"; }
kill "$window_pid"
wait "$window_pid" 2>/dev/null || true
window_pid=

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
cd "$work"
"${clean_env[@]}" "$bin/quillon-run" --com 2 --device "$device" --cycles 3 --junit "$work/run.xml" \
  >"$work/run.out" 2>"$work/run.err" || { cat "$work/run.err" >&2; fail "the installed runner failed"; }
grep -q '^cycles: 3$' "$work/run.out" || fail "no three cycles: $(cat "$work/run.out")"
grep -q 'tests="14" failures="0"' "$work/run.xml" || fail "report: $(cat "$work/run.xml")"
echo "package test: $(basename "$deb") holds $(wc -l <"$work/files") files; Depends: $depends"
