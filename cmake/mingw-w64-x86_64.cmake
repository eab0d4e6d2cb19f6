# SPDX-License-Identifier: MIT
# Windows x86-64 with Debian's mingw-w64 cross compiler, posix thread model
# (std::thread, std::mutex and std::condition_variable over winpthreads).
# Programs link libgcc, libstdc++ and winpthreads statically, so they need
# nothing but the system's own DLLs. Tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Hardened as the Linux release is: stack protector (libssp, linked
# statically with the rest), fortified C library calls, and an image the
# loader may place anywhere (dynamic base, with a 64-bit address space:
# high-entropy VA) whose data is not executable (NX).
set(CMAKE_C_FLAGS_INIT "-fstack-protector-strong -D_FORTIFY_SOURCE=2")
set(CMAKE_CXX_FLAGS_INIT "-fstack-protector-strong -D_FORTIFY_SOURCE=2")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va")

# Cross-built test programs run through wine, in a prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env QUILLON_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
                                   ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
