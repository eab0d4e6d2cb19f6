#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `make run`: the tool against a simulated module. Starts build/bin/orvan-sim
# on a temporary link, points COM1 at it and starts the window; without a
# display it runs five cycles of the headless runner instead. Ending the tool
# ends the simulated module.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Programs of another build directory: QUILLON_BIN=/path/to/bin.
bin="${QUILLON_BIN:-$root/build/bin}"
for program in orvan-sim quillon-run; do
  [ -x "$bin/$program" ] || { echo "run.sh: $bin/$program is missing; run 'make build' first" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillon-run.XXXXXX")
link="$tmp/orvan"
sim_pid=""
finish() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap finish EXIT
trap 'exit 130' INT TERM

# The module prints its device path first and a summary when it ends: both
# go to a file so that the window's terminal stays quiet.
"$bin/orvan-sim" --link "$link" >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  [ -e "$link" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$tmp/sim.err" >&2; echo "run.sh: orvan-sim did not start" >&2; exit 1; }
  sleep 0.05
done
[ -e "$link" ] || { echo "run.sh: orvan-sim made no device at $link" >&2; exit 1; }
export QUILLON_COM1="$link"
echo "Simulated Orvan-LK420 on COM1 ($(readlink "$link"))."

status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running quillon-run --com 1 --cycles 5 instead of the window."
  "$bin/quillon-run" --com 1 --cycles 5 || status=$?
else
  [ -x "$bin/quillon" ] || { echo "run.sh: $bin/quillon is missing (built with QUILLON_UI=OFF?)" >&2; exit 1; }
  echo "Pick COM1 and press 开始测试 (Start)."
  "$bin/quillon" || status=$?
fi
exit "$status"
