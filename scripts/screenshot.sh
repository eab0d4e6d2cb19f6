#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `make screenshot`: docs/quillon.png, the window running a test against the
# simulated module, shot under a virtual X server (no window manager: the
# window alone is shot); then docs/quillon-windows.png, the Win32 window of
# the Windows build under wine on the same server, with a small window
# manager (openbox) drawing its title bar.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Programs of another build directory: QUILLON_BIN=/path/to/bin.
bin="${QUILLON_BIN:-$root/build/bin}"
out="$root/docs/quillon.png"
winbin="${QUILLON_WINDOWS_BIN:-$root/build-windows/bin}"
winout="$root/docs/quillon-windows.png"
export QUILLON_WINEPREFIX="${QUILLON_WINEPREFIX:-$(dirname "$winbin")/wineprefix}"
for program in orvan-sim quillon; do
  [ -x "$bin/$program" ] || { echo "screenshot.sh: $bin/$program is missing; run 'make build' first" >&2; exit 1; }
done
[ -f "$winbin/quillon.exe" ] || { echo "screenshot.sh: $winbin/quillon.exe is missing; run 'make build-windows' first" >&2; exit 1; }
for tool in Xvfb xdotool import openbox; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillon-shot.XXXXXX")
pids=()
finish() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  WINEPREFIX="$QUILLON_WINEPREFIX" wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap finish EXIT

# The server picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 400); do
  [ -s "$tmp/display" ] && break
  sleep 0.05
done
[ -s "$tmp/display" ] || { echo "screenshot.sh: Xvfb did not start:" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$tmp/display")"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

"$bin/orvan-sim" --link "$tmp/orvan" >"$tmp/sim.out" 2>"$tmp/sim.err" &
pids+=($!)
for _ in $(seq 100); do [ -e "$tmp/orvan" ] && break; sleep 0.05; done
[ -e "$tmp/orvan" ] || { echo "screenshot.sh: orvan-sim made no device" >&2; exit 1; }
export QUILLON_COM1="$tmp/orvan"

# shoot PID LOG OUT POLLS [IMPORT-OPTION...]: waits for the window of program
# PID (with a limit: a program that ends or never shows its window is
# reported instead of waited for forever), presses Enter (Start, the default
# button), lets the run fill the window and writes its picture to OUT.
shoot() {
  local pid=$1 log=$2 file=$3 polls=$4 window=""
  shift 4
  for _ in $(seq "$polls"); do
    window=$(xdotool search --onlyvisible --name '^Orvan_Demo$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$window" ] || { echo "screenshot.sh: the window did not appear" >&2; cat "$log" >&2; exit 1; }
  sleep 2
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  xdotool key --clearmodifiers Return
  sleep 4
  mkdir -p "$(dirname "$file")"
  import "$@" -window "$window" "$file"
  echo "screenshot.sh: wrote $file"
}

# The log of the run goes to the temporary directory.
(cd "$tmp" && exec "$bin/quillon") >"$tmp/quillon.log" 2>&1 &
quillon_pid=$!
pids+=($quillon_pid)
shoot "$quillon_pid" "$tmp/quillon.log" "$out" 600
kill -TERM "$quillon_pid" 2>/dev/null || true
wait "$quillon_pid" 2>/dev/null || true

# The Win32 window: its fonts drawn with the system's CJK font, its COM19 a
# simulated module (a link in the prefix's dosdevices), shown as COM1.
openbox >"$tmp/openbox.log" 2>&1 &
pids+=($!)
export QUILLON_WINE_DISPLAY="$DISPLAY"
for font in SimSun 宋体 "MS Shell Dlg"; do
  "$root/scripts/wine-run.sh" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
    /v "$font" /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
done
"$bin/orvan-sim" --link "$QUILLON_WINEPREFIX/dosdevices/com19" >"$tmp/winsim.out" 2>"$tmp/winsim.err" &
pids+=($!)
for _ in $(seq 100); do [ -e "$QUILLON_WINEPREFIX/dosdevices/com19" ] && break; sleep 0.05; done
(cd "$tmp" && QUILLON_COM1=COM19 exec "$root/scripts/wine-run.sh" "$winbin/quillon.exe") >"$tmp/quillon-win.log" 2>&1 &
winquillon_pid=$!
pids+=($winquillon_pid)
shoot "$winquillon_pid" "$tmp/quillon-win.log" "$winout" 1200 -frame
