#!/usr/bin/env bash
# Builds everything into build/ (or $BUILD_DIR) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}

tools/build.sh
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$JOBS"
