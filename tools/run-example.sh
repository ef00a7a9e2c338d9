#!/usr/bin/env bash
# Builds the programs and runs them on the two example runs: first the
# earlier run into out/reference, then the later run into out/example with
# out/reference as its reference, so that all seven CSV files are written;
# then the verdict over the two runs (exit 3: the later run has breaches).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
OUT_DIR=${OUT_DIR:-out}

tools/build.sh --target vizoduvo --target vizoduvo-verdict

rm -rf "$OUT_DIR/reference" "$OUT_DIR/example"
"$BUILD_DIR/bin/vizoduvo" --output "$OUT_DIR/reference" examples/run-reference
"$BUILD_DIR/bin/vizoduvo" --output "$OUT_DIR/example" --reference "$OUT_DIR/reference" \
  examples/run-current

echo
echo "run-example: files written in $OUT_DIR/example:"
ls -1 "$OUT_DIR/example"

echo
rc=0
"$BUILD_DIR/bin/vizoduvo-verdict" --current "$OUT_DIR/example" --reference "$OUT_DIR/reference" \
  --json "$OUT_DIR/verdict.json" --html "$OUT_DIR/verdict.html" || rc=$?
echo "run-example: verdict exit $rc (0 no breach, 3 breaches); $OUT_DIR/verdict.json, $OUT_DIR/verdict.html"
[ "$rc" -eq 0 ] || [ "$rc" -eq 3 ]
