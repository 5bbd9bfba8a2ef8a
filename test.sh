#!/usr/bin/env bash
# Builds everything in build/ and runs the test suite.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kiv_ensure_deps
kiv_build build -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
