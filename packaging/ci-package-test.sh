#!/usr/bin/env bash
# Package test, run as root on a Debian 12 machine (CI): builds the Debian
# packages, installs them with apt-get, checks the installed service unit
# (systemd-analyze verify, and security exposure at most 2.0), configures a
# home folder with kiv2zolt-config as an integrator would and runs the
# installed gateway against the installed simulators until one plate reaches
# the access-control simulator. Stops everything it started and, unless
# KIV_CI_KEEP_PACKAGES=1, removes the packages again.
#
#   packaging/ci-package-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

source packaging/ci-common.sh
kiv_ci_start ci-package-test "it installs packages"
kiv_ensure_packages systemd dpkg-dev file

work=$(mktemp -d /tmp/kiv-package-test.XXXXXX)
chmod 0755 "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    # Bounded: a process that does not end in 15 s is killed.
    for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ "${KIV_CI_KEEP_PACKAGES:-0}" != 1 ]; then
    apt-get purge -y -qq kiv2zolt-gui kiv2zolt kiv-tools libkivdll-dev libkivdll1 python3-kivdll \
      >/dev/null 2>&1 || apt-get purge -y -qq kiv2zolt-gui kiv2zolt kiv-tools libkivdll-dev libkivdll1 \
      >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step "building the packages"
packaging/build-debs.sh "$work/debs"

step "installing them"
apt-get install -y -qq "$work"/debs/*.deb >/dev/null
for program in Kiv2Zolt kiv2zolt-config zolt-server-sim kiv-server-sim; do
  "/usr/bin/$program" --version
done
getent passwd kiv2zolt >/dev/null || { echo "no kiv2zolt user" >&2; exit 1; }
# The documentation the package promises, and the release in the changelog
# the same as the package's.
for doc in monitoring.md examples/kiv2zolt-alerts.yml examples/kiv2zolt-metrics.conf; do
  [ -f "/usr/share/doc/kiv2zolt/$doc" ] || { echo "no /usr/share/doc/kiv2zolt/$doc" >&2; exit 1; }
done
for package in kiv2zolt libkivdll1 kiv-tools; do
  logged=$(zcat "/usr/share/doc/$package/changelog.Debian.gz" | sed -n '1s/^kiv2zolt (\([^)]*\)).*/\1/p')
  installed=$(dpkg-query -W -f='${Version}' "$package")
  [ "$logged" = "$installed" ] || { echo "$package $installed, its changelog says $logged" >&2; exit 1; }
done
sdk=$(dpkg -L kiv-tools | grep '/kiv2zolt/libKivSdkSim\.so$')
test -n "$sdk"

step "checking the service unit"
unit=/lib/systemd/system/kiv2zolt.service
systemd-analyze verify "$unit"
systemd-analyze security --offline=yes "$unit" | tail -n 1
exposure=$(systemd-analyze security --offline=yes "$unit" |
  awk '/Overall exposure level/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+\.[0-9]+$/) print $i }')
if ! awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.0) }'; then
  echo "ci-package-test: the unit's exposure is ${exposure:-unknown}, above 2.0" >&2
  exit 1
fi

step "starting the access-control simulator"
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
ZOLT_SIM_PASS=$password /usr/bin/zolt-server-sim --listen 127.0.0.1 --port 0 \
  >"$work/zolt.log" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/zolt.log")
  [ -n "$port" ] && break
  sleep 0.1
done
test -n "$port" || { echo "zolt-server-sim did not start" >&2; cat "$work/zolt.log" >&2; exit 1; }

step "configuring a home folder owned by the service user"
home=$work/home
install -d -m 0700 -o kiv2zolt -g kiv2zolt "$home"
# A home other than the service's names its key folder; the gateway below
# finds the key there through XDG_CONFIG_HOME, as the service does.
config=(kiv2zolt-config --home "$home" --key-dir "$home/.config/kiv2zolt")
"${config[@]}" zolt --host 127.0.0.1 --port "$port" --user operator
printf '%s\n' "$password" | "${config[@]}" zolt-password --stdin
"${config[@]}" channel add --camera 1 --point 1 --direction entry
"${config[@]}" archive --text on --images on --keep-days 30 --min-free-mb 10
"${config[@]}" show
grep -q "$password" "$home/settings.txt" && { echo "password stored in the clear" >&2; exit 1; }
# As root on the service user's home, the tool used that user's key and
# handed the files over; the check runs as that user, as the service would.
as_service=(setpriv --reuid=kiv2zolt --regid=kiv2zolt --clear-groups)
"${as_service[@]}" env HOME="$home" XDG_CONFIG_HOME="$home/.config" \
  kiv2zolt-config --home "$home" check --sdk "$sdk"

step "running the installed gateway as the service user"
mkdir -p "$work/feed" "$home/run"
chown kiv2zolt:kiv2zolt "$work/feed" "$home/run"
"${as_service[@]}" env HOME="$home" XDG_CONFIG_HOME="$home/.config" \
  XDG_RUNTIME_DIR="$home/run" KIV_SIM_FEED="$work/feed" \
  /usr/bin/Kiv2Zolt --headless --home "$home" --sdk "$sdk" \
  >"$work/gateway.log" 2>"$work/gateway.err" &
pids+=($!)
printf 'camera=1\ntime=now\nplate=A123BC77\n' >"$work/feed/1.tmp"
chown kiv2zolt:kiv2zolt "$work/feed/1.tmp"
mv "$work/feed/1.tmp" "$work/feed/1.plate"

deadline=$(($(date +%s) + 60))
until grep -q 'LPREVENT 1 2 0 A123BC77' "$work/zolt.log"; do
  if [ "$(date +%s)" -ge "$deadline" ]; then
    echo "ci-package-test: no plate reached the access-control simulator in 60 s" >&2
    cat "$work/zolt.log" "$work/gateway.log" "$work/gateway.err" >&2
    exit 1
  fi
  if ! kill -0 "${pids[1]}" 2>/dev/null; then
    echo "ci-package-test: the gateway ended early" >&2
    cat "$work/gateway.log" "$work/gateway.err" >&2
    exit 1
  fi
  sleep 0.2
done
cat "$work/gateway.log"
ls "$home"/plates/*/ >/dev/null

step "done: the plate reached the access-control simulator"
