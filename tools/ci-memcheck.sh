#!/usr/bin/env bash
# CI's memory check: the example runs (tools/run-example.sh's two runs, the
# second out of process and with the verdict) under valgrind's memcheck,
# slaves and the verdict program included. Any invalid access, use of an
# undefined value or definite leak in any process fails the check. Uses the
# normal build in build/ (or $BUILD_DIR), built when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}

tools/build.sh --target vizoduvo --target vizoduvo-verdict >/dev/null
out=$(mktemp -d "${TMPDIR:-/tmp}/zot-memcheck.XXXXXX")
trap 'rm -rf "$out"' EXIT
mkdir "$out/valgrind"
memcheck() {
  valgrind -q --trace-children=yes --log-file="$out/valgrind/%p" --leak-check=full \
    --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
    --track-origins=yes "$@"
}

memcheck "$BUILD_DIR/bin/vizoduvo" --quiet --output "$out/reference" examples/run-reference \
  >"$out/reference.log" 2>&1 || { cat "$out/reference.log"; exit 1; }
rc=0
memcheck "$BUILD_DIR/bin/vizoduvo" --quiet --output "$out/example" --reference "$out/reference" \
  --options OutOfProcess=2 --verdict examples/run-current >"$out/example.log" 2>&1 || rc=$?
# 3: the verdict found breaches, as it does on the examples.
if [ "$rc" -ne 0 ] && [ "$rc" -ne 3 ]; then
  cat "$out/example.log"
  echo "ci-memcheck: the example run ended with $rc" >&2
  exit 1
fi
files=$(find "$out/example" -maxdepth 1 -name '*.csv' | wc -l)
processes=$(find "$out/valgrind" -type f | wc -l)
if [ "$files" -ne 7 ]; then
  echo "ci-memcheck: $files CSV files written, not 7" >&2
  exit 1
fi
bad=$(find "$out/valgrind" -type f -size +0 | sort)
if [ -n "$bad" ]; then
  for f in $bad; do
    echo "==== valgrind, process $(basename "$f")" >&2
    cat "$f" >&2
  done
  exit 1
fi
echo "ci-memcheck: $processes processes under memcheck, no error, no leak"
