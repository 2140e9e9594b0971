#!/usr/bin/env bash
# A third build with ThreadSanitizer that runs the tests of cancelling and of
# calls from several threads (by name: Cancel, Thread, Concurren, Race). The
# only suppressions are those of tests/tsan.supp, inside unixODBC's own code.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON -DCORVANE_TSAN=ON \
      -DCORVANE_BENCH=OFF
cmake --build build/tsan -j"$jobs"
(cd build/tsan &&
    TSAN_OPTIONS="suppressions=$PWD/../../tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
    ctest --output-on-failure -j"$jobs" -R 'Cancel|Thread|Concurren|Race')
