#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs all of them at once, each
# for FUZZ_SECONDS (default 60) from the seed corpus in fuzz/corpus/<target>
# with the shared dictionary. An input that crashes a target or runs past the
# time limit is copied to fuzz/regressions/<target>/, where the replay test of
# every build runs it from then on, and printed in base64 so that a run whose
# files are lost (CI) can still be committed. Any such input fails the run.
# Without clang it says so and does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
    echo "fuzz: clang not found, fuzzing skipped"
    exit 0
fi

seconds=${FUZZ_SECONDS:-60}
jobs=$(nproc)
targets=(parameters options datamodel sqlgeneration interaction)

CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANE_WERROR=ON -DCORVANE_FUZZ=ON -DCORVANE_BENCH=OFF -DBUILD_TESTING=OFF
cmake --build build/fuzz -j"$jobs" --target "${targets[@]/#/fuzz_}"

root=$PWD
work=$root/build/fuzz/runs
rm -rf "$work"
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
    # New inputs go to the scratch corpus (the first folder); the seeds are
    # only read. Each runs in its own folder, since fuzzed statements reach
    # the simulator and may name files.
    (cd "$work/$t" &&
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        exec "$root/build/fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 \
            -rss_limit_mb=3072 -print_final_stats=1 -dict="$root/fuzz/documents.dict" \
            -artifact_prefix="$work/$t/artifacts/" "$work/$t/corpus" "$root/fuzz/corpus/$t" \
            >"$work/$t/log" 2>&1) &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    rc=0
    wait "${pids[$i]}" || rc=$?
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t/log" | grep -o '[0-9]*$' || true)
    echo "fuzz $t: exit $rc, ${runs:-?} inputs"
    found=0
    for artifact in "$work/$t/artifacts/"*; do
        [ -f "$artifact" ] || continue
        found=1
        mkdir -p "fuzz/regressions/$t"
        cp "$artifact" "fuzz/regressions/$t/"
        echo "fuzz $t: $(basename "$artifact") kept as fuzz/regressions/$t/$(basename "$artifact"); base64:"
        base64 -w 76 "$artifact"
    done
    if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
        failed=1
        echo "---- fuzz $t: end of its log ----"
        tail -n 60 "$work/$t/log"
    fi
done
if [ "$failed" -ne 0 ]; then
    echo "fuzz: a target failed; commit the inputs kept under fuzz/regressions/ with the fix"
    exit 1
fi
echo "fuzz: no failure"
