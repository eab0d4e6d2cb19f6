#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs a Windows program under wine in the prefix of the build directory
# (QUILLON_WINEPREFIX, else build-windows/wineprefix of this
# tree), making that prefix headless on first use. Never touches ~/.wine.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${QUILLON_WINEPREFIX:-$here/build-windows/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
# Headless unless a test or the screenshot gives wine a display of its own.
export DISPLAY=${QUILLON_WINE_DISPLAY:-}
wine=/usr/lib/wine/wine64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            "$wine" wineboot -i >/dev/null 2>&1
            wineserver -w
        fi
    ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"
