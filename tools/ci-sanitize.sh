#!/usr/bin/env bash
# CI's sanitizer steps, each in its own build directory (kept between runs,
# so that a rerun rebuilds only what changed):
#   1. build-asan (clang, ASan + UBSan, the fuzz targets, no benchmarks, every
#      warning an error, the thread-safety analysis among them): the
#      whole test suite; then every fuzz target for FUZZ_SECONDS (default 20).
#   2. build-gasan (g++, ASan + UBSan, no fuzz targets, no benchmarks): the
#      whole test suite; each compiler's UBSan checks what the other does not.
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
CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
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

echo "ci-sanitize: g++ ASan + UBSan build (build-gasan)"
CC=gcc CXX=g++ cmake -S . -B build-gasan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOT_SANITIZE=ON -DZOT_BUILD_BENCH=OFF >/dev/null
cmake --build build-gasan -j"$JOBS"
fresh_reports build-gasan
reports=$ROOT/build-gasan/sanitizer-reports
suite=0
# g++ links the runtime as a shared library: the test libraries that the
# fault tests preload come before it.
ASAN_OPTIONS=log_path=$reports/asan:detect_leaks=1:strict_string_checks=1:verify_asan_link_order=0 \
  UBSAN_OPTIONS=log_path=$reports/ubsan:print_stacktrace=1 \
  ctest --test-dir build-gasan --output-on-failure -j"$JOBS" || suite=1
check_reports "$reports" || suite=1
[ "$suite" -eq 0 ]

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
  module_ZOTOPAMeasure_Workers_test
  module_ZOTOPAMeasure_ParseAhead_test
  platform_ZOTConsole_test
  e2e_vizoduvo_e2e_test
  e2e_vizoduvo_signals_test
  verdict_Changes_test
  verdict_LoadNights_test
)
echo "ci-sanitize: ThreadSanitizer build (build-tsan): ${TSAN_TESTS[*]}"
CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOT_SANITIZE_THREAD=ON -DZOT_BUILD_BENCH=OFF >/dev/null
targets=(--target vizoduvo --target zot_test_slave)
for t in "${TSAN_TESTS[@]}"; do targets+=(--target "$t"); done
cmake --build build-tsan -j"$JOBS" "${targets[@]}"
fresh_reports build-tsan
reports=$ROOT/build-tsan/sanitizer-reports
mkdir -p build-tsan/test-tmp
failed=0
for t in "${TSAN_TESTS[@]}"; do
  # The settings the test build gives every test program (see zot_add_tests).
  if ! env ZOT_BUILD_DIR="$ROOT/build-tsan" ZOT_SOURCE_DIR="$ROOT" TZ=UTC \
      TMPDIR="$ROOT/build-tsan/test-tmp" TSAN_OPTIONS="log_path=$reports/tsan:halt_on_error=1" \
      "build-tsan/tests/$t" --gtest_brief=1 >"build-tsan/$t.log" 2>&1; then
    echo "ci-sanitize: $t failed:" >&2
    cat "build-tsan/$t.log" >&2
    failed=1
  else
    echo "ci-sanitize: $t: $(grep -E '^\[  PASSED  \]' "build-tsan/$t.log")"
  fi
done
check_reports "$reports" || failed=1
[ "$failed" -eq 0 ]
echo "ci-sanitize: no sanitizer report"
