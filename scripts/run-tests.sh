#!/usr/bin/env bash
# Builds the project twice (warnings as errors; AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole test suite on both builds,
# the odbc layer's tests also against a private PostgreSQL server; then the
# clang build, the ThreadSanitizer build and the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

# A private PostgreSQL server for the odbc layer's tests, stopped on every way out.
trap 'bash scripts/pg-server.sh stop' EXIT
trap 'exit 130' INT TERM HUP
eval "$(bash scripts/pg-server.sh start)"

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON
cmake --build build/release -j"$jobs"
(cd build/release && ctest --output-on-failure -j"$jobs")

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DCORVANE_WERROR=ON -DCORVANE_SANITIZE=ON \
      -DCORVANE_BENCH=OFF
cmake --build build/sanitize -j"$jobs"
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j"$jobs")

# --- clang: the whole tree with warnings as errors, and its tests ---
if command -v clang++ >/dev/null; then
    CC=clang CXX=clang++ cmake -S . -B build/clang -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCORVANE_WERROR=ON
    cmake --build build/clang -j"$jobs"
    (cd build/clang && ctest --output-on-failure -j"$jobs")
fi

# --- ThreadSanitizer: the cancel and concurrency tests ---
bash scripts/tsan.sh

# --- libFuzzer: every target for about a minute, all at once ---
bash scripts/fuzz.sh
