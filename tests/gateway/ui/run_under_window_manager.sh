#!/usr/bin/env bash
# Runs a test program against a real X server with a window manager:
# Xvfb (1920x1080) with openbox on a display of its own; the program starts
# the notification-area host itself when its cases need one.
# Exit 77 (a skip for CTest), with the reason on stderr, when a piece is
# missing: the window test then did not run and must not count as passed;
# with KIV_REQUIRE_WINDOW_MANAGER=1 a missing piece is a failure.
#   run_under_window_manager.sh <test program> [arguments...]
set -euo pipefail

for tool in Xvfb openbox xdotool xprop xwininfo trayer; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed; the window test under a window manager did not run" >&2
    # Where the test must run (CI, after installing its packages) a skip fails.
    if [ "${KIV_REQUIRE_WINDOW_MANAGER:-0}" = 1 ]; then exit 1; fi
    exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
cleanup() {
  if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  if [ -n "$wm_pid" ]; then wait "$wm_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# waits up to $1 tenths of a second for the command that follows to succeed
wait_for() {
  local tries=$1
  shift
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ]; then return 1; fi
    sleep 0.1
  done
}

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
if ! wait_for 100 test -s "$work/display"; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
if ! wait_for 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'; then
  echo "openbox did not start:" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi

# The icon goes to the notification area of the X protocol, not to a
# session bus's: there is none on this display.
unset DBUS_SESSION_BUS_ADDRESS
export QT_QPA_PLATFORM=xcb KIV_TEST_WINDOW_MANAGER=1
"$@"
