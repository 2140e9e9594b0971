#!/usr/bin/env bash
# Builds the library and the command-line host, then runs the demo session.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j"$(nproc)" --target corvaneindb crvsim qxrun
bash tools/demo.sh build/release
