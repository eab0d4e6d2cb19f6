#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window's command line: --help and --version print and exit 0 without a
# display, an unknown argument exits 2, and with no display the program says
# why in one line and exits 1 instead of the toolkit's abort.
# Usage: commandLine.sh PATH_TO_QUILLON
set -uo pipefail
quillon=$1
fail=0
check() {  # what expected-status command...
  local what=$1 expected=$2
  shift 2
  out=$("$@" 2>&1)
  status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "FAIL: $what: exit $status, expected $expected: $out"
    fail=1
  fi
}
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
check "--help" 0 "${nodisplay[@]}" "$quillon" --help
grep -q '^Usage: quillon' <<<"$out" || { echo "FAIL: --help: $out"; fail=1; }
check "--version" 0 "${nodisplay[@]}" "$quillon" --version
grep -q '^quillon [0-9]' <<<"$out" || { echo "FAIL: --version: $out"; fail=1; }
check "unknown argument" 2 "${nodisplay[@]}" "$quillon" --bogus
check "no display" 1 "${nodisplay[@]}" timeout 20 "$quillon"
[ "$(wc -l <<<"$out")" -eq 1 ] && grep -q 'no display' <<<"$out" || { echo "FAIL: no display: $out"; fail=1; }
[ $fail -eq 0 ] && echo "PASS"
exit $fail
