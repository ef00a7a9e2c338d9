#!/usr/bin/env bash
# Installs what building, testing and running the examples need on a Debian
# machine: the compiler and build tools, Boost's maths headers (the verdict's
# distributions), GoogleTest/GoogleMock, Google
# Benchmark, Python 3, LibreOffice Calc (headless, for the spreadsheet
# test), the JSON library of the verdict program, Chromium (headless, for
# the verdict's HTML test), libxlsxwriter (the verdict's workbook), xmllint (the verdict's JUnit XML against its
# schema), Slurm with munge (the one-node cluster of
# tools/slurm-local, for the launcher tests), and for CI's sanitizer, fuzzing
# and memory steps clang with its sanitizer and libFuzzer runtimes and
# valgrind. Packages already installed are left alone; nothing is downloaded
# when everything is there.
set -euo pipefail

PACKAGES=(
  cmake g++ make libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3
  libreoffice-calc-nogui
  nlohmann-json3-dev
  libxml2-utils
  libxlsxwriter-dev pkgconf
  chromium
  slurmctld slurmd slurm-client munge
  clang libclang-rt-dev valgrind
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: run as root or install sudo" >&2; exit 1; }
  SUDO=(sudo)
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
