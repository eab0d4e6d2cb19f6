#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The titles the X server holds for the program's windows are their captions
# exactly: the main window "Orvan_Demo" and, after Alt+A, the About box
# "Orvan-LK420演示程序说明", with nothing appended (no " — Quillon").
# Runs the real program on a virtual X server of its own.
# Usage: windowTitles.sh PATH_TO_QUILLON
set -euo pipefail

quillon=$1
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/deps.sh installs it)"; exit 77; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillon-titles.XXXXXX")
pids=()
finish() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap finish EXIT

# The server picks a free display and writes its number. Servers that start
# at the same time can both take one display (each tries the next free one),
# so the tests' servers start one at a time.
exec 4>/tmp/quillon-xvfb-start.lock
flock 4
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 4>&- >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 400); do
  [ -s "$tmp/display" ] && break
  sleep 0.05
done
exec 4>&-
[ -s "$tmp/display" ] || { echo "Xvfb did not start:"; cat "$tmp/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n 1 "$tmp/display")"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
# The number is written once the server listens; wait until it also answers.
for _ in $(seq 400); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.05
done
xdotool getdisplaygeometry >/dev/null 2>&1 || { echo "Xvfb on $DISPLAY does not answer:"; cat "$tmp/xvfb.log"; exit 1; }

# No port is opened: nothing is started.
(cd "$tmp" && exec "$quillon") >"$tmp/quillon.log" 2>&1 &
pids+=($!)

# The first visible window whose name matches $1 (generous limit).
windowFind() {
  local w
  for _ in $(seq 400); do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    if [ -n "$w" ]; then
      echo "$w"
      return 0
    fi
    sleep 0.05
  done
  return 1
}

titleIs() {
  local name
  name=$(xdotool getwindowname "$1")
  if [ "$name" != "$2" ]; then
    echo "FAIL: title '$name', expected '$2'"
    exit 1
  fi
  echo "ok: '$name'"
}

main=$(windowFind '^Orvan_Demo') || {
  echo "FAIL: the main window did not appear"
  cat "$tmp/quillon.log"
  echo "Xvfb on $DISPLAY:"
  cat "$tmp/xvfb.log"
  exit 1
}
titleIs "$main" "Orvan_Demo"

xdotool windowfocus --sync "$main" 2>/dev/null || xdotool windowfocus "$main"
xdotool key --clearmodifiers alt+a
about=$(windowFind '^Orvan-LK420') || { echo "FAIL: Alt+A opened no About box"; exit 1; }
titleIs "$about" "Orvan-LK420演示程序说明"
