#!/usr/bin/env bash
# Builds dvxku and runs every test: the style check, the unit tests and the
# end-to-end cases on the native build (the DOS lane too, where DOSBox is
# there), then the unit and native end-to-end tests again under the address
# and undefined-behaviour sanitizers, and a short run of the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

# DOSBox runs the DOS lane. Install it when we may; without it the DOS tests
# are not registered, and cmake says so when it configures.
if ! command -v dosbox >/dev/null 2>&1 && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  echo "== installing dosbox"
  (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dosbox) >/dev/null ||
    echo "dosbox could not be installed; the DOS lane will be skipped"
fi

echo "== style"
files=$(git ls-files '*.cpp' '*.hpp' 2>/dev/null || find src tests tools bench -name '*.[ch]pp')
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files

echo "== build and test"
cmake -S . -B build
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== sanitizers"
cmake -S . -B build-sanitize -DDVXKU_SANITIZE=ON
cmake --build build-sanitize -j"$jobs"
# The DOS lane runs DVXKU.COM, which no sanitizer can see into; once is enough.
ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -LE dos

# libFuzzer targets, briefly (skipped with a message without clang and libFuzzer)
tools/fuzz.sh --or-skip 20
