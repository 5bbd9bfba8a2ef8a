#!/usr/bin/env bash
# Builds the gateway and runs it. Without arguments it starts the demonstration
# (simulated SDK, simulated servers); arguments are passed to Kiv2Zolt.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kiv_ensure_deps
kiv_build build -DCMAKE_BUILD_TYPE=Release
if [ $# -eq 0 ]; then
  set -- --demo
fi
exec build/bin/Kiv2Zolt "$@"
