#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the installed host on the
# example runs, in process and with slaves: the programs must find the module,
# the slave and the platform layer relative to themselves, wherever installed.
set -euo pipefail
build=${1:?build directory}
source=${2:?source directory}
work=$(mktemp -d "${TMPDIR:-/tmp}/vizoduvo-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/vizoduvo bin/dsc_ZOTOPAMeasure_EXE bin/vizoduvo-verdict lib/libdsc_ZOTOPAMeasure.so \
         lib/libzotplatform.so include/zotplatform/VizoDuvoOper.h; do
  [ -e "$work/prefix/$f" ] || { echo "FAIL: $f not installed"; exit 1; }
done
# Moved after installing: nothing may point back into the build tree.
mv "$work/prefix" "$work/moved"
host="$work/moved/bin/vizoduvo"
"$host" --output "$work/ref" "$source/examples/run-reference" >"$work/ref.log"
"$host" --output "$work/cur" --reference "$work/ref" --options OutOfProcess=2 \
  "$source/examples/run-current" >"$work/cur.log"
n=$(find "$work/cur" -maxdepth 1 -name 'ZOTOPAMeasure.*.csv' | wc -l)
[ "$n" -eq 7 ] || { echo "FAIL: $n CSV files instead of 7"; ls "$work/cur"; exit 1; }
slaves=$(grep -c '^  ReportFileName = ' "$work/cur.log" || true)
logs=$(find "$source/examples/run-current" -type f | wc -l)
[ "$slaves" -eq "$logs" ] || { echo "FAIL: $slaves slaves for $logs logs"; exit 1; }
# The installed verdict judges the two runs: the example run has breaches.
rc=0
"$work/moved/bin/vizoduvo-verdict" --current "$work/cur" --reference "$work/ref" --quiet || rc=$?
[ "$rc" -eq 3 ] || { echo "FAIL: installed verdict exit $rc instead of 3"; exit 1; }
echo "installed programs ran: 7 files, $slaves slaves, verdict exit 3"
