# shellcheck shell=bash
# The start the packaging CI tests share, sourced from the repository root
# by ci-package-test.sh and ci-systemd-test.sh:
#   kiv_ci_start NAME WHY   refuses to go on unless run as root (WHY says
#                           what needs it), installs without questions and
#                           sources scripts/deps.sh
# and then, for the rest of the test:
#   step TEXT               a progress line with the seconds since the start
#   fail TEXT               NAME: TEXT on stderr, exit 1

kiv_ci_start() {
  kiv_ci_name=$1
  if [ "$(id -u)" -ne 0 ]; then
    echo "$kiv_ci_name: run as root ($2)" >&2
    exit 2
  fi
  export DEBIAN_FRONTEND=noninteractive
  kiv_ci_started=$(date +%s)
  source scripts/deps.sh
}

step() { echo "== $(($(date +%s) - kiv_ci_started)) s: $*"; }

fail() {
  echo "$kiv_ci_name: $*" >&2
  exit 1
}
