# SPDX-License-Identifier: MIT
# The wine prefix of a Windows build's tests, made (headless) when the build
# is, so that test discovery and runs never wait for it.
set(QUILLON_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
add_custom_command(OUTPUT ${QUILLON_WINEPREFIX}/system.reg
                   COMMAND ${CMAKE_COMMAND} -E env QUILLON_WINEPREFIX=${QUILLON_WINEPREFIX}
                           ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh cmd /c exit
                   COMMENT "Making the wine prefix of the tests")
add_custom_target(wine_prefix ALL DEPENDS ${QUILLON_WINEPREFIX}/system.reg)
