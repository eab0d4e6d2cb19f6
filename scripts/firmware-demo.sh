#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `make firmware-demo`: the example host firmware on an emulated ARM board
# against the simulated module. Starts orvan-sim on a pseudo-terminal, then
# qemu-system-arm with the firmware, its module UART on that pseudo-terminal
# and its console UART on standard output, so the firmware's line per cycle
# shows live. Ctrl-C ends both; so does the firmware's own end (cycles=N).
# The module's summary comes last.
#
#   firmware-demo.sh [--board BOARD] [--args "cycles=N wait=MS pressure=R"] [--icount SHIFT]
#                    [-- orvan-sim options]
#
# BOARD is the firmware's board: versatilepb (the default; Versatile/PB,
# ARMv4T core, build/example/orvan-example.elf), mps2-an385 (MPS2 AN385,
# Cortex-M3, build/example-cortex-m3/orvan-example.elf) or mps2-an386 (the
# same board with a Cortex-M4F, build/example-cortex-m4f/orvan-example.elf).
# ORVAN_EXAMPLE_ELF names another firmware file for the board.
#
# --icount runs the core at 2^SHIFT ns an instruction of emulated time, so
# the firmware's time figures count instructions instead of host time (its
# waits then end early: emulated time runs ahead of the line's).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin="${QUILLON_BIN:-$root/build/bin}"
board=versatilepb
fw_args="cycles=0"
icount=()
while [ $# -gt 0 ]; do
  case "$1" in
    --board) board="$2"; shift 2 ;;
    --args) fw_args="$2"; shift 2 ;;
    --icount) icount=(-icount "shift=$2,sleep=on"); shift 2 ;;
    --) shift; break ;;
    *) echo "firmware-demo.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
case "$board" in
  versatilepb)
    default_elf=$root/build/example/orvan-example.elf
    machine=(-M versatilepb -cpu ti925t -audiodev "none,id=nosound" -global pl041.audiodev=nosound) ;;
  mps2-an385)
    default_elf=$root/build/example-cortex-m3/orvan-example.elf
    machine=(-M mps2-an385) ;;
  mps2-an386)
    default_elf=$root/build/example-cortex-m4f/orvan-example.elf
    machine=(-M mps2-an386) ;;
  *) echo "firmware-demo.sh: unknown board $board (versatilepb, mps2-an385 or mps2-an386)" >&2; exit 2 ;;
esac
elf="${ORVAN_EXAMPLE_ELF:-$default_elf}"
[ -x "$bin/orvan-sim" ] || { echo "firmware-demo.sh: $bin/orvan-sim is missing; run 'make build' first" >&2; exit 1; }
[ -f "$elf" ] || { echo "firmware-demo.sh: $elf is missing; run 'make build' first" >&2; exit 1; }
command -v qemu-system-arm >/dev/null || { echo "firmware-demo.sh: qemu-system-arm is missing; run 'make deps'" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/orvan-firmware.XXXXXX")
sim_pid=""
qemu_pid=""
finish() {
  if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
    kill -TERM "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
  fi
  # The module prints its summary when it ends, by this TERM or by the
  # terminal's Ctrl-C.
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    tail -n +2 "$tmp/sim.out" | sed 's/^/orvan-sim /'
  fi
  rm -rf "$tmp"
}
trap finish EXIT
trap 'exit 130' INT TERM

"$bin/orvan-sim" "$@" >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim_pid=$!
device=""
for _ in $(seq 200); do
  device=$(head -n 1 "$tmp/sim.out")
  [ -n "$device" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$tmp/sim.err" >&2; echo "firmware-demo.sh: orvan-sim did not start" >&2; exit 1; }
  sleep 0.05
done
[ -n "$device" ] || { echo "firmware-demo.sh: orvan-sim gave no device" >&2; exit 1; }

# UART0 (the module) on the simulator's device, UART1 (the console) on
# standard output; the arguments and the exit through semihosting; no
# display, no monitor, no sound.
qemu-system-arm "${machine[@]}" -kernel "$elf" "${icount[@]}" \
  -display none -monitor none \
  -chardev serial,id=module,path="$device" -serial chardev:module -serial stdio \
  -semihosting-config enable=on,target=native,arg=orvan-example,arg="$fw_args" </dev/null &
qemu_pid=$!
status=0
wait "$qemu_pid" || status=$?
qemu_pid=""
exit "$status"
