# SPDX-License-Identifier: MIT
# Task runner. `make run`: the tool against the simulated module. `make
# check`: the fast tests (label unit) of build/, for the edit-build-test
# loop. `make test`: every test (plain build with the wine, board and fresh
# machine tests, sanitizer builds, a bounded fuzz pass, the Windows build's
# tests), suites side by side, with each one's time at the end (the CI
# command). `make package`: the Debian packages. Each installs what is
# missing first: `make run` and `make check` only what building and running
# the Linux programs needs (scripts/deps.sh run), the others the rest too.
# `make` alone is the light build of `make run` (the run set only); the 3 GiB
# test set comes with `make test`, `make build` and the other full targets.
SHELL := /bin/bash
.DEFAULT_GOAL := build-run

configure = [ -f $(1)/build.ninja ] || cmake --preset $(2)

# `make run` configures build/ without the firmware, the benchmarks and the
# wine tests (their toolchains are test packages); the full build turns
# them on again in the same directory.
light_options = -DQUILLON_FIRMWARE=OFF -DQUILLON_BENCH=OFF -DQUILLON_WINE_TESTS=OFF -DQUILLON_DRIVER_TESTS=OFF
full_options = -DQUILLON_FIRMWARE=ON -DQUILLON_BENCH=ON -DQUILLON_WINE_TESTS=ON -DQUILLON_DRIVER_TESTS=ON
configure_full = if [ ! -f build/build.ninja ] || grep -Eq '^QUILLON_(FIRMWARE|BENCH|WINE_TESTS|DRIVER_TESTS):BOOL=OFF' build/CMakeCache.txt; \
	then cmake --preset default $(full_options); fi
run_programs = orvan-sim quillon-run quillon

.PHONY: deps deps-run build build-run build-check build-asan build-tsan build-fuzz
.PHONY: check test test-plain test-asan test-tsan test-fuzz run screenshot format clean
.PHONY: build-windows windows test-windows

deps:
	@scripts/deps.sh test

deps-run:
	@scripts/deps.sh run

build: deps
	@$(configure_full)
	cmake --build --preset default

# Only the programs `make run` starts.
build-run: deps-run
	@[ -f build/build.ninja ] || cmake --preset default $(light_options)
	cmake --build --preset default --target $(run_programs)

# Everything build/ is configured for: the light build's tests on a machine
# with the run set, all of them after `make build` or `make test`.
build-check: deps-run
	@[ -f build/build.ninja ] || cmake --preset default $(light_options)
	cmake --build --preset default

build-asan: deps
	@$(call configure,build-asan,asan)
	cmake --build --preset asan

build-tsan: deps
	@$(call configure,build-tsan,tsan)
	cmake --build --preset tsan

build-fuzz: deps
	@$(call configure,build-fuzz,fuzz)
	cmake --build --preset fuzz

build-windows: deps
	@$(call configure,build-windows,windows)
	cmake --build --preset windows

# quillon.exe (the window) and quillon-run.exe, stripped, with a README for
# Windows users: dist/quillon-win64.zip and the installer
# dist/quillon-setup-<version>.exe (NSIS). The Windows build makes them in
# build-windows/dist/.
windows: build-windows
	rm -rf dist/quillon-win64 dist/quillon-win64.zip dist/quillon-setup-*.exe
	mkdir -p dist
	cp -r build-windows/dist/. dist/
	@ls dist/quillon-win64.zip dist/quillon-setup-*.exe

# The Windows build's unit tests under wine, then the Linux build's tests
# that run its programs under wine against ptys and the simulated module.
test-windows: build-windows build
	ctest --preset windows
	ctest --preset default -L wine

# The fast tier: unit and table tests, no simulated module's time-outs, no
# emulator, no wine.
check: build-check
	ctest --preset default -L unit

# One suite at a time, as `make test` runs them (scripts/test-all.sh).
test-plain: build build-windows
	ctest --preset default

test-asan: build-asan
	ctest --preset asan

test-tsan: build-tsan
	ctest --preset tsan -L tsan

test-fuzz: build-fuzz
	ctest --preset fuzz -L fuzz

test: deps
	@scripts/test-all.sh

run: build-run
	scripts/run.sh

screenshot: build build-windows
	scripts/screenshot.sh

format:
	git ls-files '*.c' '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-fuzz build-windows dist

.PHONY: bench
bench: build
	build/bin/quillon-bench
	build/bin/quillon-window-bench

# build/quillon_<version>_<arch>.deb; install it with apt install ./build/quillon_*.deb
.PHONY: package
package: build
	cd build && cpack -G DEB

# The example firmware on an emulated ARM board against orvan-sim; Ctrl-C ends it.
# Arguments for the firmware: make firmware-demo FIRMWARE_ARGS="cycles=100";
# the Cortex-M3 board: make firmware-demo FIRMWARE_BOARD=mps2-an385.
.PHONY: firmware-demo
firmware-demo: build
	scripts/firmware-demo.sh --board "$(or $(FIRMWARE_BOARD),versatilepb)" --args "$(or $(FIRMWARE_ARGS),cycles=0)" -- --pace
