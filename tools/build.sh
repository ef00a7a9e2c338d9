#!/usr/bin/env bash
# Configures and builds the project into build/ (or $BUILD_DIR): programs in
# build/bin, the module and the platform layer in build/lib, tests in
# build/tests. Extra arguments go to the build step (for example --target).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="$BUILD_TYPE"
cmake --build "$BUILD_DIR" -j"$JOBS" "$@"
