#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `make test`: builds every preset, one after another with all cores, and
# starts each suite as soon as its build is done, so that the suites run side
# by side and beside the builds that follow (they share no resource: each
# build has its own folder, lock folder and wine prefix, and each wine test a
# copy of its own). The builds run niced, so that a test's time-outs never
# wait for a compiler. Each suite writes a log of its own; its result is
# printed as it ends, then the time of every build and suite, and the exit
# status is non-zero when a build or a test failed.
#
#   scripts/test-all.sh [SUITE...]    suites: plain asan tsan fuzz windows (all by default)
#
# The plain suite is every test of build/ (unit, integration, board, wine,
# fresh, ...); the sanitizer builds run theirs (tsan: the tests labelled
# tsan), the fuzz build its bounded passes, the Windows build its unit tests
# under wine.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

all=(plain asan tsan fuzz windows)
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=("${all[@]}")

cores=$(nproc)
quarter=$(((cores + 3) / 4))
[ "$quarter" -ge 2 ] || quarter=2
declare -A build_target=([plain]=build [asan]=build-asan [tsan]=build-tsan [fuzz]=build-fuzz [windows]=build-windows)
declare -A build_dir=([plain]=build [asan]=build-asan [tsan]=build-tsan [fuzz]=build-fuzz [windows]=build-windows)
# Jobs of each suite. The plain one has the most tests and the longest ones,
# most of them waiting (simulated modules, wine, emulated boards, guests):
# it sets the time of the whole, so it gets a job per core. The sanitizer
# suites burn CPU and end well before it with a quarter; the fuzz passes are
# pure CPU and run niced, so that they never take the time a test's answer
# must keep to.
declare -A suite_cmd=(
    [plain]="ctest --preset default -j $((cores > 2 ? cores : 3))"
    [asan]="ctest --preset asan -j $quarter"
    [tsan]="ctest --preset tsan -L tsan -j $quarter"
    [fuzz]="nice -n 19 ctest --preset fuzz -L fuzz -j 2"
    [windows]="ctest --preset windows -j $quarter"
)
for s in "${suites[@]}"; do
    [ -n "${suite_cmd[$s]:-}" ] || { echo "test-all.sh: no suite '$s' (suites: ${all[*]})" >&2; exit 2; }
done
# The plain suite's wine tests run the Windows build's programs: that build
# comes first.
needed=()
for s in windows plain asan tsan fuzz; do
    if [[ " ${suites[*]} " == *" $s "* || ( $s == windows && " ${suites[*]} " == *" plain "* ) ]]; then
        needed+=("$s")
    fi
done

declare -A build_secs build_status suite_secs suite_status suite_line pid_of
failed=0
running=()
suite_start() {
    local s=$1 log="${build_dir[$1]}/test-suite.log"
    echo "make test: $s suite started (${suite_cmd[$s]}; log $log)"
    (
        started=$SECONDS
        ${suite_cmd[$s]} >"$log" 2>&1
        status=$?
        echo "$status $((SECONDS - started))" >"$log.result"
    ) &
    pid_of[$s]=$!
    running+=("$s")
}
for s in "${needed[@]}"; do
    started=$SECONDS
    nice -n 10 make --no-print-directory "${build_target[$s]}"
    build_status[$s]=$?
    build_secs[$s]=$((SECONDS - started))
    if [ "${build_status[$s]}" -ne 0 ]; then
        echo "make test: the $s build failed" >&2
        failed=1
        continue
    fi
    [[ " ${suites[*]} " == *" $s "* ]] || continue
    [ "$s" != plain ] || [ "${build_status[windows]:-0}" -eq 0 ] || continue
    suite_start "$s"
done

summary_of() {  # the ctest closing line of a suite's log
    grep -E '^[0-9]+% tests passed' "$1" | tail -n 1
}
counts_of() {  # passed failed of a suite's log
    local line total failed
    line=$(summary_of "$1")
    total=$(sed -nE 's/.* out of ([0-9]+).*/\1/p' <<<"$line")
    failed=$(sed -nE 's/.*, ([0-9]+) tests failed.*/\1/p' <<<"$line")
    echo "$((${total:-0} - ${failed:-0})) ${failed:-0}"
}

# Each suite's result as it ends; the log of a failed one in full.
while [ ${#running[@]} -gt 0 ]; do
    pids=()
    for s in "${running[@]}"; do pids+=("${pid_of[$s]}"); done
    wait -n "${pids[@]}" 2>/dev/null || sleep 1
    left=()
    for s in "${running[@]}"; do
        log="${build_dir[$s]}/test-suite.log"
        if [ -f "$log.result" ] && ! kill -0 "${pid_of[$s]}" 2>/dev/null; then
            read -r suite_status[$s] suite_secs[$s] <"$log.result"
            rm -f "$log.result"
            suite_line[$s]=$(summary_of "$log")
            if [ "${suite_status[$s]}" -ne 0 ] || [ -z "${suite_line[$s]}" ]; then
                failed=1
                echo "===== make test: $s suite FAILED (exit ${suite_status[$s]}), its log $log:"
                cat "$log"
                echo "===== end of the $s suite's log"
            else
                echo "make test: $s suite: ${suite_line[$s]} (${suite_secs[$s]} s)"
            fi
        else
            left+=("$s")
        fi
    done
    running=("${left[@]}")
done

passed_all=0
failed_all=0
echo
echo "make test: times (s) on $cores cores"
printf '  %-8s %6s %6s  %s\n' suite build tests result
for s in "${needed[@]}"; do
    result="not run"
    tests=-
    if [ -n "${suite_secs[$s]:-}" ]; then
        tests=${suite_secs[$s]}
        read -r p f < <(counts_of "${build_dir[$s]}/test-suite.log")
        passed_all=$((passed_all + p))
        failed_all=$((failed_all + f))
        result="$p passed, $f failed"
        [ "${suite_status[$s]}" -eq 0 ] || result="$result (exit ${suite_status[$s]})"
    elif [ "${build_status[$s]}" -ne 0 ]; then
        result="build failed"
    fi
    printf '  %-8s %6s %6s  %s\n' "$s" "${build_secs[$s]}" "$tests" "$result"
done
echo "  total    $SECONDS s"
echo
if [ "$failed" -ne 0 ]; then
    echo "make test: FAILED"
    echo "tests: $passed_all passed, $failed_all failed"
    exit 1
fi
echo "make test: all suites passed"
echo "tests: $passed_all passed, $failed_all failed"
