#!/usr/bin/env bash
# Test programs leave nothing under TMPDIR: two of them, whose tests make run
# directories, stream files and fixtures, run whole under a fresh TMPDIR that
# must be empty afterwards. One has death tests (children that die before
# any cleanup of theirs); the other starts the host, in process and with
# slaves.
set -euo pipefail
build=${1:?build directory}
source=${2:?source directory}
work=$(mktemp -d "${TMPDIR:-/tmp}/zot-leaves-nothing.XXXXXX")
trap 'rm -rf "$work"' EXIT

for t in module_ZOTOPAMeasure_CaseStudies_test e2e_vizoduvo_e2e_test; do
  env TMPDIR="$work" TZ=UTC ZOT_BUILD_DIR="$build" ZOT_SOURCE_DIR="$source" \
    "$build/tests/$t" >"$work.$t.log" 2>&1 || { cat "$work.$t.log"; rm -f "$work.$t.log"; exit 1; }
  rm -f "$work.$t.log"
  left=$(find "$work" -mindepth 1 | head -5)
  if [ -n "$left" ]; then
    echo "FAIL: $t left under TMPDIR:"
    echo "$left"
    exit 1
  fi
done
echo "OK"
