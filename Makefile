# Task runner. `make run`: the tool against the simulated module.
# `make test`: every test (plain build, sanitizer builds, ARM firmware tests
# under qemu, a bounded fuzz pass). Each installs what is missing first.
SHELL := /bin/bash
.DEFAULT_GOAL := build

configure = [ -f $(1)/build.ninja ] || cmake --preset $(2)

.PHONY: deps build build-asan build-tsan build-fuzz test test-plain test-asan test-tsan test-fuzz run screenshot format clean

deps:
	@scripts/deps.sh

build: deps
	@$(call configure,build,default)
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

test-plain: build
	ctest --preset default

test-asan: build-asan
	ctest --preset asan

test-tsan: build-tsan
	ctest --preset tsan -L tsan

test-fuzz: build-fuzz
	ctest --preset fuzz -L fuzz

test: test-plain test-asan test-tsan test-fuzz
	@echo "make test: all suites passed"

run: build
	scripts/run.sh

screenshot: build
	scripts/screenshot.sh

format:
	git ls-files '*.c' '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-fuzz

.PHONY: bench
bench: build
	build/bin/quillon-bench
