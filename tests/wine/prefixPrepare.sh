#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The wine tests' prepared prefix (the fixture every wine test needs): made
# headless once, its wineserver ended so that its registry is on disk; each
# test then runs in a copy of its own.
#   prefixPrepare.sh PREFIX WINE_RUN
set -euo pipefail
export QUILLON_WINEPREFIX=$1
"$2" cmd /c exit >/dev/null 2>&1
WINEPREFIX=$1 wineserver -w
[ -f "$1/system.reg" ] || { echo "prefixPrepare.sh: no wine prefix made in $1" >&2; exit 1; }
