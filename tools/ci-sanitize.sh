#!/usr/bin/env bash
# CI's sanitizer steps, each in its own build directory (kept between runs,
# so that a rerun rebuilds only what changed):
#   1. build-asan (clang, ASan + UBSan, the fuzz targets, no benchmarks, every
#      warning an error, the thread-safety analysis among them): the
#      whole test suite; then every fuzz target for FUZZ_SECONDS (default 20).
#   2. build-gasan (g++, ASan + UBSan, no fuzz targets, no benchmarks): the
#      programs, the module's test programs and those of the host's edges
#      (console, files, processes, faults, end to end); each compiler's UBSan
#      checks what the other does not, and a subset keeps a 2-core run short.
#   3. build-tsan (clang, ThreadSanitizer): the programs and the test
#      programs that run the host's workers and the out-of-process mode.
# Every process the tests start writes its sanitizer reports to a file under
# <build>/sanitizer-reports; any report fails the step, even one from a slave
# whose failure the host took in its stride.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
# -O1 with line tables only: the sanitizers' stacks keep their file and line,
# and the three builds cost a third less compiler time than at -O2 -g.
SAN_FLAGS=-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"

# check_reports DIR: prints every report under DIR; fails when there is one.
check_reports() {
  local found
  found=$(find "$1" -type f 2>/dev/null | sort)
  [ -z "$found" ] && return 0
  echo "ci-sanitize: sanitizer reports:" >&2
  for f in $found; do
    echo "==== $f" >&2
    cat "$f" >&2
  done
  return 1
}

# fresh_reports DIR: an empty DIR/sanitizer-reports.
fresh_reports() {
  rm -rf "$1/sanitizer-reports"
  mkdir -p "$1/sanitizer-reports"
}

echo "ci-sanitize: ASan + UBSan build (build-asan)"
# Warnings are errors here: clang's thread-safety analysis (-Wthread-safety)
# fails the build on a guarded member touched without its lock.
CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo "$SAN_FLAGS" \
  -DZOT_SANITIZE=ON -DZOT_BUILD_FUZZ=ON -DZOT_BUILD_BENCH=OFF -DZOT_WERROR=ON >/dev/null
cmake --build build-asan -j"$JOBS"
fresh_reports build-asan
reports=$ROOT/build-asan/sanitizer-reports
suite=0
ASAN_OPTIONS=log_path=$reports/asan:detect_leaks=1:strict_string_checks=1 \
  UBSAN_OPTIONS=log_path=$reports/ubsan:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$JOBS" || suite=1
check_reports "$reports" || suite=1
[ "$suite" -eq 0 ]

echo "ci-sanitize: fuzz targets, $FUZZ_SECONDS s each"
fuzz/run --build-dir build-asan --time "$FUZZ_SECONDS" --parallel "$JOBS"

# run_programs BUILD REPORTS VAR=VALUE... -- PROGRAM...: runs each test
# program of BUILD/tests with the settings the test build gives every test
# program (see zot_add_tests) and the sanitizer settings given; fails when one
# fails or any report was written under REPORTS.
run_programs() {
  local build=$1 reports=$2 failed=0 t
  shift 2
  local settings=()
  while [ "$1" != "--" ]; do settings+=("$1"); shift; done
  shift
  mkdir -p "$build/test-tmp"
  for t in "$@"; do
    if ! env ZOT_BUILD_DIR="$ROOT/$build" ZOT_SOURCE_DIR="$ROOT" TZ=UTC \
        TMPDIR="$ROOT/$build/test-tmp" "${settings[@]}" \
        "$build/tests/$t" --gtest_brief=1 >"$build/$t.log" 2>&1; then
      echo "ci-sanitize: $t failed:" >&2
      cat "$build/$t.log" >&2
      failed=1
    else
      echo "ci-sanitize: $t: $(grep -E '^\[  PASSED  \]' "$build/$t.log")"
    fi
  done
  check_reports "$reports" || failed=1
  [ "$failed" -eq 0 ]
}

# selected TARGET...: the cmake setting that makes the target zot_selected
# build those targets, all in parallel.
selected() {
  local IFS=';'
  echo "-DZOT_SELECTED_TARGETS=$*"
}

# The g++ leg: every module test program, and the platform, verdict and
# end-to-end programs that reach the console, the files, the processes and
# the fault paths.
GASAN_TESTS=()
for f in dsc_ZOTOPAMeasure.m/tests/*_test.cpp; do
  GASAN_TESTS+=("module_$(basename "$f" .cpp)")
done
GASAN_TESTS+=(
  platform_ZOTConsole_test
  platform_ZOTFile_test
  platform_ZOTSysCalls_test
  platform_ZOTProcess_test
  platform_VizoDuvo_test
  platform_ZOTechAttribute_test
  verdict_Verdict_test
  verdict_SummaryCsv_test
  e2e_vizoduvo_e2e_test
  e2e_vizoduvo_faults_test
  e2e_vizoduvo_outofmemory_test
)
echo "ci-sanitize: g++ ASan + UBSan build (build-gasan): ${#GASAN_TESTS[@]} test programs"
CC=gcc CXX=g++ cmake -S . -B build-gasan -DCMAKE_BUILD_TYPE=RelWithDebInfo "$SAN_FLAGS" \
  -DZOT_SANITIZE=ON -DZOT_BUILD_BENCH=OFF "$(selected vizoduvo vizoduvo-verdict \
  zot_test_slave zotfaultpreload zotallocpreload "${GASAN_TESTS[@]}")" >/dev/null
cmake --build build-gasan -j"$JOBS" --target zot_selected
fresh_reports build-gasan
reports=$ROOT/build-gasan/sanitizer-reports
# g++ links the runtime as a shared library: the test libraries that the
# fault tests preload come before it.
run_programs build-gasan "$reports" \
  ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:strict_string_checks=1:verify_asan_link_order=0" \
  UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1" -- "${GASAN_TESTS[@]}"

# The test programs that start the host's worker threads or slave processes.
TSAN_TESTS=(
  platform_VizoDuvo_test
  platform_ZOTProcess_test
  platform_ZOTSysCalls_test
  platform_ZOTechMeta_test
  platform_ZOTechArena_test
  platform_ZOTechAttribute_test
  module_oper_ZOTOPAMeasure_test
  module_oper_ZOTOPAMeasure_Slave_test
  module_ZOTOPAMeasure_Cache_test
  module_ZOTOPAMeasure_Steps_test
  module_ZOTOPAMeasure_StepsStream_test
  module_ZOTOPAMeasure_Workers_test
  module_ZOTOPAMeasure_ParseAhead_test
  platform_ZOTConsole_test
  e2e_vizoduvo_e2e_test
  e2e_vizoduvo_signals_test
  verdict_Changes_test
  verdict_LoadNights_test
)
echo "ci-sanitize: ThreadSanitizer build (build-tsan): ${TSAN_TESTS[*]}"
CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo "$SAN_FLAGS" \
  -DZOT_SANITIZE_THREAD=ON -DZOT_BUILD_BENCH=OFF \
  "$(selected vizoduvo zot_test_slave "${TSAN_TESTS[@]}")" >/dev/null
cmake --build build-tsan -j"$JOBS" --target zot_selected
fresh_reports build-tsan
reports=$ROOT/build-tsan/sanitizer-reports
run_programs build-tsan "$reports" TSAN_OPTIONS="log_path=$reports/tsan:halt_on_error=1" \
  -- "${TSAN_TESTS[@]}"
echo "ci-sanitize: no sanitizer report"
