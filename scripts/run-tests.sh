#!/usr/bin/env bash
# Builds the project twice (warnings as errors; AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole test suite on both builds,
# the odbc layer's tests also against a private PostgreSQL server.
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
