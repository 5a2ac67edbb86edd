#!/usr/bin/env bash
# Builds everything and runs every test: the unit and end-to-end tests once under
# AddressSanitizer and UndefinedBehaviorSanitizer, each fuzzer for a few seconds, and each
# benchmark program briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
# Each stage says when it starts (seconds since the command started), so that a slow stage shows.
stage() { echo "== ${SECONDS} s: $*"; }
# The compilers and linkers take their heap in huge pages where the kernel offers them on request:
# a compile then spends far less of its time in page faults. (Older C libraries ignore this.)
export GLIBC_TUNABLES=glibc.malloc.hugetlb=1

# One clang build serves the fuzzers and the tests: the library is compiled once, optimised (-O1)
# with line tables and libFuzzer's coverage, under AddressSanitizer and UndefinedBehaviorSanitizer;
# the tests, the windows and the benchmarks at -O0 with line tables (-g1), so that sanitizer
# reports still name file and line. lld links (the ASan test programs are large). A folder of its
# own: a build folder made earlier with another compiler keeps that compiler. The library, the
# windows and the unit tests are compiled in unity groups (-DFENMORA_UNITY=ON, here and in the
# ThreadSanitizer build): files whose file-scope names cannot meet (scripts/unity-groups.py) are one
# compile, so the templates they share are compiled once per group instead of once per file. The
# programs of scripts/run.sh are built file by file, so every file still compiles on its own.
# The library, the windows and the window tests' helpers are linked once, into one shared library
# (-DFENMORA_SHARED_LIBS=ON, linked by lld as well) that the window test and screenshot programs
# and the two programs load: each of those about 70 programs was otherwise a link of the whole
# library of its own. The unit tests, the fuzzers and the benchmarks link it statically.
build=build/test
tsan=build/tsan
mkdir -p "$build"
# The ThreadSanitizer build (below) is configured beside this one (done before the fuzzers start):
# a configure runs on one core, waiting on one process after another, so two side by side keep
# two cores busy and leave the compiles' cores alone.
CC=clang CXX=clang++ cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS=-O0 -DFENMORA_TSAN=ON \
  -DFENMORA_GUI=ON -DFENMORA_BENCH=OFF -DFENMORA_WERROR=ON -DFENMORA_PCH=ON -DFENMORA_UNITY=ON -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=lld -Wl,-O0" \
  >"$build"/tsan-configure.log 2>&1 &
tsan_configure=$!
# Should this configure fail, the command still waits for that one: none is left running behind it.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DFENMORA_SANITIZE=ON -DFENMORA_FUZZ=ON -DFENMORA_WERROR=ON -DFENMORA_PCH=ON -DFENMORA_UNITY=ON -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=lld -Wl,-O0" \
  -DFENMORA_SHARED_LIBS=ON -DCMAKE_SHARED_LINKER_FLAGS="-fuse-ld=lld -Wl,-O0" >/dev/null ||
  { status=$?; wait "$tsan_configure" || true; exit "$status"; }

# The tests, fuzzers and benchmarks make their stations and files in a folder of this run in memory
# (/dev/shm) where the system has one: a station's saves sync their files and the file system, and
# on a disk that other work keeps busy each sync waits for that work. The same code runs; only the
# syncs return sooner. Removed when the command ends.
tmp_base=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp_base=/dev/shm; fi
run_tmp=$(mktemp -d "$tmp_base/fenmora-test.XXXXXX")
trap 'rm -rf "$run_tmp"' EXIT

# Fuzzers first (clang's libFuzzer), so that the test runner's summary is the last thing printed.
# Any sanitizer report, a crash, a leak or an input that runs longer than 10 s fails the run.
fuzz_seconds=${FENMORA_FUZZ_SECONDS:-3}
stage "the library and the fuzzers (build/test)"
cmake --build "$build" -j "$jobs" --target fuzzers
wait "$tsan_configure" || { cat "$build"/tsan-configure.log; exit 1; }
mkdir -p "$build"/fuzz
# Runs `$1 item` for each further argument, one per core at a time, and waits for all of them.
side_by_side() {
  local run=$1 item
  shift
  for item in "$@"; do
    "$run" "$item" &
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  done
  wait
}
# Whether a program that side_by_side ran failed: its status beside its log ("$1.status") is not 0,
# or its log holds a report (the extended pattern $2); if so, the log's end and "FAILED: $3".
run_failed() {
  local log=$1 pattern=$2 what=$3 status
  status=$(cat "$log.status" 2>/dev/null || echo missing)
  if [ "$status" != 0 ] || grep -qE "$pattern" "$log"; then
    tail -n 60 "$log"
    echo "FAILED: ${what} (exit ${status}; log ${log})"
    return 0
  fi
  return 1
}
# One fuzzer runs per core at a time (each is single-threaded and runs for its time); each leaves
# its exit status beside its log, and the results are read in name order once all have ended.
run_fuzzer() {
  local fuzzer=$1 name corpus work log status=0
  name=$(basename "$fuzzer")
  corpus=fuzz/corpus/${name%_fuzz}
  work=$build/fuzz/work-${name}
  log=$build/fuzz/${name}.log
  rm -f "$log.status"
  echo "Fuzzing ${name} for ${fuzz_seconds}s"
  mkdir -p "$work"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=0 \
    -artifact_prefix="$build"/fuzz/"${name}"- "$work" "$corpus" 2>"$log" || status=$?
  echo "$status" >"$log.status"
}
export TMPDIR=$run_tmp
# A START keeps, per station, the mark of its last hand-out in the user's state folder: the tests'
# stations keep theirs in this run's folder, never in the home of whoever runs the command.
export XDG_STATE_HOME=$run_tmp/state
stage "the fuzzers, ${fuzz_seconds} s each"
fuzzers=()
for fuzzer in "$build"/*_fuzz; do
  [ -f "$fuzzer" ] || continue
  [ -x "$fuzzer" ] || continue
  fuzzers+=("$fuzzer")
done
side_by_side run_fuzzer "${fuzzers[@]}"
fuzz_failed=0
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  # A report that did not end the process (a sanitizer told to go on) still fails the run.
  if run_failed "$build/fuzz/${name}.log" 'runtime error:|ERROR: [A-Za-z]*Sanitizer' \
    "${name}, crashing input $build/fuzz/${name}-*"; then
    fuzz_failed=1
  fi
done
[ "$fuzz_failed" -eq 0 ] || exit 1

# The tests of ports running side by side, again under ThreadSanitizer; any report fails the run.
# Built with clang and the precompiled headers, unoptimised and without debug information, which
# keeps the build short (gcc took more than twice its time there; -O1 took 45 % more CPU to build
# and saved less than a sixth of that in the tests). Unoptimised, every load and store the source
# makes is one the checker sees: none is kept in a register or merged away. The window's half of a
# run (each port's end queued to the window, the watchdogs, Stop, closing during a run) runs there
# too: the run tests of the main window alone, on the offscreen platform.
stage "the ThreadSanitizer build (build/tsan)"
cmake --build "$tsan" -j "$jobs" --target port_isolation_tests main_run_qtest rdt_detail_qtest sort_result_qtest \
  rewrite_window_qtest
stage "the ThreadSanitizer tests"
export TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:suppressions=$PWD/tests/tsan.supp
# Qt Test's watchdog can count a loaded machine's whole program as one function (see tests/CMakeLists.txt).
export QTEST_FUNCTION_TIMEOUT=570000
# Each program of the list below runs with its arguments, one per core at a time, as the fuzzers;
# each leaves its output and exit status in build/tsan/<name>.log.
tsan_tests=(
  "port_isolation_tests"
  # Qt's crash handler would catch the checker's abort and keep the process from ending.
  "main_run_qtest -platform offscreen -nocrashhandler executeRunsEverySimulatedPortToItsEnd
   stopEndsEveryRunningPortMidRun aRunLocksTheRowsControlsAndKeepsEachRunningRowsStep
   theWatchdogEndsOnlyItsPortAndALateExpiryChangesNothing closingMidRunStopsEveryPortBeforeTheSave"
  # The sort-result scan's window half (its workers' ends and verdicts, a port's read, the detail
  # window's read of a drive) and the rewrite program's window, whose rows show while its workers
  # run. The rewrite test that starts the program as a process of its own is left out: that program
  # is not what is checked here, and under the checker it outruns the test's wait.
  "rdt_detail_qtest -platform offscreen -nocrashhandler"
  "sort_result_qtest -platform offscreen -nocrashhandler"
  "rewrite_window_qtest -platform offscreen -nocrashhandler theGroupIsTheRewriteProgramsOnly
   aRestoreWantsOneDrive recOpensTheRecoveryWindow executeRunsTheRewriteJobOnEveryPort
   theRewriteAfterAProductionRunBootsTheNewFirmwareOnEveryDrive"
)
run_tsan_test() {
  local -a command
  read -r -a command <<<"$(echo $1)"
  local log=$tsan/${command[0]}.log status=0
  rm -f "$log.status"
  echo "ThreadSanitizer: ${command[0]}"
  QT_QPA_PLATFORM=offscreen "$tsan/tests/${command[0]}" "${command[@]:1}" >"$log" 2>&1 || status=$?
  echo "$status" >"$log.status"
}
side_by_side run_tsan_test "${tsan_tests[@]}"
tsan_failed=0
for test in "${tsan_tests[@]}"; do
  name=${test%% *}
  if run_failed "$tsan/${name}.log" 'WARNING: ThreadSanitizer' "${name} under ThreadSanitizer"; then
    tsan_failed=1
  fi
done
[ "$tsan_failed" -eq 0 ] || exit 1
unset TSAN_OPTIONS

stage "the rest of build/test"
cmake --build "$build" -j "$jobs"
# The sanitizer's heap keeps what it took from the system to the process's end instead of handing
# free pages back every 5 s: a page handed back is a page fault again at its next use, and each
# hand-back flushes the TLB. What it checks is the same (the quarantine of freed blocks, the leak
# check at exit); only a long test program's peak memory stays to its end.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_release_to_os_interval_ms=-1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen

# Every benchmark program runs once, briefly, so that a broken benchmark is noticed: the first
# (smallest) case of each benchmark family, one short pass. Timings of this sanitizer build mean
# nothing; a benchmark that fails its own check (an error in the report) or crashes fails the run.
# The families of the straightforward steps are left out: they only time what the check of their
# optimised family already runs.
stage "the benchmark smoke runs and the tests (ctest)"
# One per core at a time, as the fuzzers; each leaves its exit status beside its log. They run
# beside the tests (below): alone, the short programs left a core idle between them.
smoke_bench() {
  local bench=$1 name filter report log status=0
  name=$(basename "$bench")
  filter=$("$bench" --benchmark_list_tests=true | awk -F/ '$1 !~ /Straightforward$/ && !seen[$1]++ { gsub(/[][.*+?(){}|^$\\]/, "\\\\&"); printf "%s^%s$", sep, $0; sep = "|" }')
  report=$build/bench/${name}.smoke.json
  log=$build/bench/${name}.smoke.log
  rm -f "$report" "$log.status"
  echo "Benchmark smoke run: ${name}"
  "$bench" --benchmark_filter="$filter" --benchmark_min_time=0.001 --benchmark_out="$report" \
    --benchmark_out_format=json >"$log" 2>&1 || status=$?
  echo "$status" >"$log.status"
}
benches=()
for bench in "$build"/bench/*_bench; do
  [ -x "$bench" ] || continue
  benches+=("$bench")
done
mkdir -p "$build"/bench
side_by_side smoke_bench "${benches[@]}" >"$build"/bench/smoke.out 2>&1 &
bench_runs=$!

# One test program more than there are cores: most of them wait part of their time (the simulated
# drives' timing, the programs they start, the virtual X server; a test program is busy about 77 % of
# its time), and the benchmark smoke runs go on beside them. Two per core took 7 % longer on two
# cores: more sanitized processes at once only share the caches and the memory bandwidth. A test
# program takes two of CTest's slots and a screenshot one (tests/CMakeLists.txt): a screenshot is
# busy about half its time, so two of them run where one test program would. So do the few test
# functions that mostly wait on a program they started (FENMORA_WAITING_WINDOW_TESTS).
ctest_status=0
ctest --test-dir "$build" -j $((2 * (jobs + 1))) --output-on-failure || ctest_status=$?
wait "$bench_runs" || true
bench_failed=0
for bench in "${benches[@]}"; do
  name=$(basename "$bench")
  report=$build/bench/${name}.smoke.json
  log=$build/bench/${name}.smoke.log
  status=$(cat "$log.status" 2>/dev/null || echo missing)
  if [ "$status" != 0 ] || [ ! -s "$report" ] || grep -q '"error_occurred": true' "$report"; then
    # A program that failed before its run (listing its cases) has no log: what it said went to the
    # output of the smoke runs.
    if [ -f "$log" ]; then tail -n 20 "$log"; else tail -n 20 "$build"/bench/smoke.out; fi
    grep -h '"error_message"' "$report" 2>/dev/null || true
    echo "FAILED: ${name} (exit ${status}; report ${report}, log ${log})"
    bench_failed=1
  fi
done

[ "$bench_failed" -eq 0 ] || echo "FAILED: a benchmark smoke run (above)"
[ "$ctest_status" -eq 0 ] || echo "FAILED: the tests (ctest, above)"
[ "$bench_failed" -eq 0 ] && [ "$ctest_status" -eq 0 ] || exit 1
stage "done"
