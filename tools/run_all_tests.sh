#!/usr/bin/env bash
# Builds dvxku and runs every test: the style check, the unit tests and the
# end-to-end cases on the native build (the DOS lane too, where DOSBox is
# there, the Wine lane, where MinGW-w64 and Wine are, and the cases and unit
# tests of the Linux builds for other processors, under qemu-user, where
# their cross compilers are), then the unit and native end-to-end tests
# again under the address and undefined-behaviour sanitizers, a short run of the fuzz targets, then the other lanes of the
# build matrix (tools/ci_lanes.sh: Release, clang++ and Ninja, the rebuild of
# DVXKU.COM, install and the Debian package, the build with POSIX tools
# alone). Warnings are errors in every build here. DVXKU_JOBS sets how many
# jobs build and test at once (default: every core); DVXKU_TEST_TIME_SCALE
# multiplies every time limit of the tests (default 1), for a slow machine.
#
# What cannot run here is skipped with the reason, and every skip is shown
# after each ctest run. --no-skips (or DVXKU_NO_SKIPS=1), as CI runs it,
# makes every skip a failure except those that tests/allowed_skips.txt lists
# with the reason no machine here can meet them (tests/helpers/skips.py).
set -euo pipefail
cd "$(dirname "$0")/.."
while [ $# -gt 0 ]; do
  case "$1" in
    --no-skips) export DVXKU_NO_SKIPS=1; shift ;;
    *) echo "usage: tools/run_all_tests.sh [--no-skips]" >&2; exit 2 ;;
  esac
done
jobs=${DVXKU_JOBS:-$(nproc 2>/dev/null || echo 2)}
export DVXKU_JOBS=$jobs
t0=$SECONDS
times=()
took() {
  times+=("$1 $((SECONDS - t0)) s")
  t0=$SECONDS
}

# This script installs nothing: a lane whose tools are missing is skipped
# with the reason (installing is the README's and .ci/run's job).
echo "== style"
if command -v clang-format >/dev/null 2>&1; then
  files=$(git ls-files '*.cpp' '*.hpp' '*.c' 2>/dev/null || find src tests tools bench -name '*.[ch]pp' -o -name '*.c')
  # shellcheck disable=SC2086
  clang-format --dry-run --Werror $files
else
  python3 -m tests.helpers.skips skip lane:style "clang-format is not installed (apt-get install clang-format)"
fi
took style

# Each build below is a preset of CMakePresets.json (its build tree, warnings
# as errors, the tests it runs); the skips wrapper runs ctest with it.
echo "== build and test"
# The main build also runs the unit tests of the Linux builds for other
# processors under qemu (DVXKU_CROSS_UNIT_TESTS, set by the preset).
cmake --preset dev
cmake --build --preset dev -j"$jobs"
python3 -m tests.helpers.skips ctest build --preset dev -j"$jobs"
took "build and test"

echo "== sanitizers"
cmake --preset sanitize
cmake --build --preset sanitize -j"$jobs"
# The DOS and Wine lanes run DVXKU.COM and dvxku.exe, which no sanitizer can
# see into, and the documents and the benchmark do not change with it: once
# is enough for those (the preset leaves out the labels dos, wine, docs and
# bench).
python3 -m tests.helpers.skips ctest build-sanitize --preset sanitize -j"$jobs"
took sanitizers

echo "== fuzz"
# libFuzzer targets, briefly (skipped with the reason without clang and libFuzzer)
tools/fuzz.sh --or-skip 20
took fuzz

tools/ci_lanes.sh
took "matrix lanes"

echo "== times"
printf '%s\n' "${times[@]}"
