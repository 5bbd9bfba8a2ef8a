#!/usr/bin/env bash
# CI: the window test under a real X server, window manager and notification
# area, from the Release build in build/. Installs what it needs first; here
# a missing piece fails the run instead of skipping the test.
set -euo pipefail
cd "$(dirname "$0")/../../.."
source scripts/deps.sh
kiv_ensure_deps xvfb openbox xdotool trayer x11-utils
KIV_REQUIRE_WINDOW_MANAGER=1 ctest --test-dir build --output-on-failure -R '^ui_window_manager$'
