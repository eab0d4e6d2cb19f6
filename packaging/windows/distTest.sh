#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What make windows ships, as a Windows user gets it: the zip holds the
# stripped programs, README.txt and LICENSE.txt as staged for the
# installer; the programs have no debug sections, are relocatable with a
# high-entropy address space and NX (their PE DLL characteristics), and were
# built with the stack protector and fortified calls (symbols of the
# unstripped build); the text files are UTF-8 with a byte-order mark and
# CR LF line ends, and the README says what Windows users ask.
#
# usage: distTest.sh DIST_DIR WINDOWS_BIN_DIR
set -euo pipefail

dist=$(realpath "$1")
bin=$(realpath "$2")
work=$(mktemp -d /tmp/quillon-dist-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "dist test: $*" >&2
  exit 1
}
files=(LICENSE.txt README.txt quillon-run.exe quillon.exe)

[ -f "$dist/quillon-win64.zip" ] || fail "no $dist/quillon-win64.zip (make windows builds it)"
listed=$(unzip -Z1 "$dist/quillon-win64.zip" | grep -v '/$' | LC_ALL=C sort | tr '\n' ' ')
[ "$listed" = "$(printf 'quillon-win64/%s ' "${files[@]}")" ] || fail "the zip holds: $listed"
unzip -q "$dist/quillon-win64.zip" -d "$work"
for f in "${files[@]}"; do
  cmp -s "$work/quillon-win64/$f" "$dist/quillon-win64/$f" || fail "$f in the zip is not the staged one"
done

for p in quillon quillon-run; do
  exe=$work/quillon-win64/$p.exe
  headers=$(x86_64-w64-mingw32-objdump -h "$exe")
  if grep -q '\.debug' <<<"$headers"; then fail "$p.exe is not stripped: $(grep '\.debug' <<<"$headers")"; fi
  grep -q ' \.reloc ' <<<"$headers" || fail "$p.exe has no relocations: the loader cannot move it"
  characteristics=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p')
  for c in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
    grep -qw "$c" <<<"$characteristics" || fail "$p.exe lacks $c: $characteristics"
  done
  symbols=$(x86_64-w64-mingw32-nm "$bin/$p.exe")
  grep -q ' __stack_chk_fail$' <<<"$symbols" || fail "$p.exe was built without the stack protector"
  grep -E ' __[a-z]+_chk$' <<<"$symbols" >>"$work/fortified" || true
done
# A fortified call goes through libssp's checking function (__memcpy_chk):
# the programs are built alike, and only those whose code has a call whose
# size the compiler cannot see show one.
[ -s "$work/fortified" ] || fail "neither program has a fortified call (_FORTIFY_SOURCE)"

for f in README.txt LICENSE.txt; do
  text=$work/quillon-win64/$f
  [ "$(head -c 3 "$text" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "$f does not begin with a UTF-8 byte-order mark"
  iconv -f UTF-8 -t UTF-8 "$text" >/dev/null || fail "$f is not UTF-8"
  lines=$(wc -l <"$text")
  crlf=$(grep -c $'\r$' "$text" || true)
  [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$f: $crlf of $lines lines end in CR LF"
  [ "$(tail -c 2 "$text" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "$f does not end in CR LF"
done
readme=$work/quillon-win64/README.txt
for said in 'COM1 to COM20' 'Device Manager' 'Ports (COM & LPT)' 'your Documents folder' '开始测试' \
  'quillon-setup-' 'uninstall.exe" /S'; do
  grep -Fq "$said" "$readme" || fail "README.txt does not say '$said'"
done
echo "dist test: quillon-win64.zip ($(stat -c %s "$dist/quillon-win64.zip") bytes) as Windows users get it"
