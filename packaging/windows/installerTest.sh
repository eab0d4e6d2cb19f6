#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows installer under wine, in a fresh prefix of its own: a silent
# install puts the programs, README and licence (the files of the zip, byte
# for byte) and the uninstaller into %LOCALAPPDATA%\Programs\Quillon, the
# Start-menu entry (starting the window in Documents) and the uninstall
# entry "Apps & features" lists; the installed quillon-run.exe completes a
# run against orvan-sim on a COM port of the prefix; the silent uninstall
# leaves the prefix's files and uninstall entries as they were before. Then
# a silent install into a folder of the caller's choice (/D=) and its
# uninstall.
#
# usage: installerTest.sh SETUP_EXE STAGE_DIR ORVAN_SIM WINE_RUN
set -euo pipefail

setup=$(realpath "$1")
stage=$(realpath "$2")
sim=$(realpath "$3")
wine_run=$(realpath "$4")

work=$(mktemp -d /tmp/quillon-installer-XXXXXX)
export QUILLON_WINEPREFIX=$work/prefix
export WINEPREFIX=$QUILLON_WINEPREFIX
# The prefix links the user's Documents and Desktop to $HOME: the test's own.
export HOME=$work/home
mkdir -p "$HOME"
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "installer test: $*" >&2
  exit 1
}
# A program under wine, bounded in time; waits for every process the
# prefix still runs (an uninstaller runs on as a copy of itself).
wine_do() {
  local status=0
  timeout 120 "$wine_run" "$@" || status=$?
  timeout 60 wineserver -w || fail "wine processes still running after: $*"
  return $status
}
[ -f "$setup" ] || fail "no installer $setup (make windows builds it)"

wine_do cmd /c exit >/dev/null 2>&1 || fail "the wine prefix could not be made"
user=$(wine_do cmd /c 'echo %USERNAME%' | tr -d '\r')
[ -n "$user" ] || fail "no user name in the prefix"
drive_c=$WINEPREFIX/drive_c
profile=$drive_c/users/$user
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'
temp=$(wine_do cmd /c 'echo %TEMP%' | tr -d '\r')
temp=${temp#C:\\}
temp=${temp//\\//}
[ -d "$drive_c/$temp" ] || fail "no temporary folder $temp"

# What the prefix holds before: its files outside the system folder and the
# temporary folder (where an uninstaller runs from a copy that Windows
# deletes at the next start), and its uninstall entries.
snapshot() {
  (cd "$drive_c" && find . -path ./windows -prune -o -path "./$temp" -prune -o -print | LC_ALL=C sort)
  wine_do reg query "$uninstall_key" 2>/dev/null | tr -d '\r' | grep '^HKEY_' | grep -Fxv "${uninstall_key/HKCU/HKEY_CURRENT_USER}" ||
    true
}
snapshot >"$work/before"

wine_do "$setup" /S >"$work/setup.log" 2>&1 || { cat "$work/setup.log" >&2; fail "the silent install failed"; }

dir=$profile/AppData/Local/Programs/Quillon
windir="C:\\users\\$user\\AppData\\Local\\Programs\\Quillon"
for f in quillon.exe quillon-run.exe README.txt LICENSE.txt; do
  cmp -s "$stage/$f" "$dir/$f" || fail "$f is not installed as the zip holds it (in $dir: $(ls "$dir" 2>&1))"
done
[ -f "$dir/uninstall.exe" ] || fail "no uninstall.exe in $dir"
link="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quillon.lnk"
[ -f "$link" ] || fail "no Start-menu entry $link"
strings -el "$link" | grep -Fq "$windir\\quillon.exe" || fail "the Start-menu entry does not start $windir\\quillon.exe"
strings -el "$link" | grep -Fq "C:\\users\\$user\\Documents" || fail "the Start-menu entry does not start in Documents"

wine_do reg query "$uninstall_key\\Quillon" | tr -d '\r' >"$work/entry" || fail "no uninstall entry $uninstall_key\\Quillon"
value() { awk -v n="$1" '$1 == n { $1 = ""; $2 = ""; sub(/^  +/, ""); print }' "$work/entry"; }
version=$(basename "$setup" .exe)
version=${version#quillon-setup-}
[ "$(value DisplayName)" = "Quillon $version" ] || fail "DisplayName: $(cat "$work/entry")"
[ "$(value DisplayVersion)" = "$version" ] || fail "DisplayVersion: $(cat "$work/entry")"
[ "$(value InstallLocation)" = "$windir" ] || fail "InstallLocation: $(cat "$work/entry")"
[ "$(value UninstallString)" = "\"$windir\\uninstall.exe\"" ] || fail "UninstallString: $(cat "$work/entry")"
[ "$(value QuietUninstallString)" = "\"$windir\\uninstall.exe\" /S" ] || fail "QuietUninstallString: $(cat "$work/entry")"
[ -n "$(value Publisher)" ] || fail "no Publisher: $(cat "$work/entry")"
# The system speaks English here (no Chinese locale): so does the installer.
language() { wine_do reg query 'HKCU\Software\Quillon' /v Language | tr -d '\r' | awk '$1 == "Language" { print $3 }'; }
[ "$(language)" = 1033 ] || fail "installed in language $(language), not English (1033)"
strings -el "$link" | grep -Fq "Test an Orvan-LK420 CANopen gateway module" || fail "the Start-menu entry's text is not English"

# The installed runner against the simulated module on COM7 of the prefix.
"$sim" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
device=
for _ in $(seq 300); do
  device=$(head -n 1 "$work/sim.out")
  [ -n "$device" ] && break
  sleep 0.1
done
[ -n "$device" ] || fail "orvan-sim printed no device: $(cat "$work/sim.err")"
ln -sfn "$device" "$WINEPREFIX/dosdevices/com7"
mkdir -p "$work/run"
(cd "$work/run" && wine_do "$windir\\quillon-run.exe" --com 7 --cycles 3 >"$work/run.out" 2>"$work/run.err") ||
  { cat "$work/run.out" "$work/run.err" >&2; fail "the installed quillon-run.exe failed"; }
tr -d '\r' <"$work/run.out" | grep -q '^cycles: 3$' || fail "no three cycles: $(cat "$work/run.out")"
tr -d '\r' <"$work/run.out" | grep -q '^timeouts: 0$' || fail "timeouts: $(cat "$work/run.out")"
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=
rm -f "$WINEPREFIX/dosdevices/com7"

wine_do "$dir/uninstall.exe" /S >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log" >&2; fail "the silent uninstall failed"; }
snapshot >"$work/after"
diff -u "$work/before" "$work/after" >&2 || fail "the uninstall left the prefix otherwise than it was"

# A folder of the caller's choice, on a system that speaks Simplified
# Chinese: the installer speaks it too.
# (Wine takes the language from LC_ALL; the shell's own warning that this
# machine has no such locale is left out.)
{ LC_ALL=zh_CN.UTF-8 wine_do "$setup" /S '/D=C:\Tools\Quillon' >"$work/setup2.log" 2>&1; } 2>/dev/null ||
  { cat "$work/setup2.log" >&2; fail "the silent install into C:\\Tools\\Quillon failed"; }
[ "$(language)" = 2052 ] || fail "installed in language $(language), not Simplified Chinese (2052)"
holds_utf16() { python3 -c 'import sys; sys.exit(sys.argv[2].encode("utf-16-le") not in open(sys.argv[1], "rb").read())' "$@"; }
holds_utf16 "$link" "通过串口测试 Orvan-LK420 CANopen 网关模块" || fail "the Start-menu entry's text is not Chinese"
[ -f "$drive_c/Tools/Quillon/quillon.exe" ] || fail "/D= did not place the programs"
[ ! -e "$dir" ] || fail "/D= installed into $dir as well"
wine_do reg query "$uninstall_key\\Quillon" /v InstallLocation | tr -d '\r' | grep -Fq 'C:\Tools\Quillon' ||
  fail "the uninstall entry does not name C:\\Tools\\Quillon"
wine_do "$drive_c/Tools/Quillon/uninstall.exe" /S >/dev/null 2>&1 || fail "the second uninstall failed"
[ ! -e "$drive_c/Tools/Quillon" ] || fail "the uninstall left $(ls -R "$drive_c/Tools/Quillon")"
echo "installer test: $(basename "$setup") installs, runs and uninstalls cleanly"
