#!/usr/bin/env bash
# The installed service under a real service manager, as a site integrator
# deploys it (CI, run as root on a Debian 12 machine without systemd running):
# boots systemd as PID 1 in a container (systemd-nspawn, loopback-only
# network) on a minimal Debian 12 tree, installs the packages just built with
# apt, installs the simulated SDK (its SONAME is not libKivSdkDll.so) with
# kiv2zolt-config sdk --install, configures the service with kiv2zolt-config
# and checks:
#   - the service is active only once it said READY=1; the archive clean-up
#     thread runs at nice 19; systemd-analyze security rates it 1.5 or lower
#   - a plate from the simulated SDK reaches zolt-server-sim
#   - systemctl reload applies a changed channel
#   - journalctl -p warning shows a refused login, a failed start and a
#     plate not sent
#   - a stopped (SIGSTOP) process is restarted by the watchdog
#   - after a reboot of the container the service is enabled and working
#   - purging the package keeps /var/lib/kiv2zolt
#   - no Qt, X11 or font package came with kiv2zolt
# The container is powered off and its tree removed whatever happens.
#
#   packaging/ci-systemd-test.sh
#
# The packages come from packaging/build-debs.sh ($KIV_DEB_BUILD_DIR as
# there). The minimal tree is made once with mmdebstrap and kept in
# $KIV_CI_CACHE (default /var/cache/kiv2zolt-ci), with the packages ours
# depend on; each run works on a copy of it.
set -euo pipefail
cd "$(dirname "$0")/.."

source packaging/ci-common.sh
kiv_ci_start ci-systemd-test "it boots a container"
kiv_ensure_packages systemd-container mmdebstrap dpkg-dev file

cache=${KIV_CI_CACHE:-/var/cache/kiv2zolt-ci}
base=$cache/bookworm-systemd
base_packages=systemd,systemd-sysv,dbus,iproute2,procps
mirror=$(awk '/^URIs:/ { print $2; exit } /^deb / { print $2; exit }' \
  /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list 2>/dev/null || true)
mirror=${mirror:-http://deb.debian.org/debian}

work=$(mktemp -d /tmp/kiv-systemd-test.XXXXXX)
chmod 0755 "$work"
root=$work/root
machine=kiv2zolt-ci-$$
container_pid=""

# The container's init, a child of systemd-nspawn.
leader() {
  local pid
  [ -n "$container_pid" ] || return 1
  for pid in $(pgrep -P "$container_pid" 2>/dev/null); do
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = systemd ]; then
      echo "$pid"
      return 0
    fi
  done
  return 1
}

# Runs a command inside the booted container, as root, with a clean
# environment.
in_ct() {
  local pid
  pid=$(leader) || fail "the container is not running"
  nsenter --target "$pid" --mount --uts --ipc --net --pid --cgroup --root --wd -- \
    /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}

# Waits (at most `seconds`) until `command...` succeeds.
wait_for() {
  local seconds=$1
  shift
  local deadline=$(($(date +%s) + seconds))
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.5
  done
}

# Boots the container on $root; returns once systemd has finished starting up.
boot() {
  systemd-nspawn -D "$root" -b --register=no --keep-unit --private-network \
    --machine="$machine" >>"$work/console.log" 2>&1 &
  container_pid=$!
  wait_for 60 leader || { cat "$work/console.log" >&2; fail "the container did not start"; }
  wait_for 120 in_ct systemctl is-system-running --wait ||
    wait_for 5 in_ct sh -c 'systemctl is-system-running | grep -qx degraded' ||
    { cat "$work/console.log" >&2; fail "the container's systemd did not finish starting"; }
}

# Whether process $1 runs (a child that ended but was not waited for does not).
running() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# Waits (at most $1 seconds) for systemd-nspawn to end and sets
# container_status to its exit status; false when it still runs.
wait_container() {
  local seconds=$1
  for _ in $(seq $((seconds * 10))); do
    running "$container_pid" || break
    sleep 0.1
  done
  running "$container_pid" && return 1
  container_status=0
  wait "$container_pid" || container_status=$?
  container_pid=""
}

cleanup() {
  if [ -n "$container_pid" ] && running "$container_pid"; then
    (in_ct systemctl poweroff >/dev/null 2>&1) || kill -TERM "$container_pid" 2>/dev/null || true
    if ! wait_container 30; then
      kill -KILL "$container_pid" 2>/dev/null || true
      wait "$container_pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step "building the packages"
packaging/build-debs.sh "$work/debs" >/dev/null
debs=()
for name in kiv2zolt kiv-tools libkivdll1; do
  debs+=("$(ls "$work"/debs/${name}_*.deb)")
done

step "the minimal Debian 12 tree ($base)"
if [ ! -f "$base/.kiv-ready" ] || [ "$(cat "$base/.kiv-ready")" != "$base_packages" ]; then
  rm -rf "$base" "$base.new"
  mkdir -p "$cache"
  mmdebstrap --quiet --variant=minbase --include="$base_packages" bookworm "$base.new" "$mirror"
  echo "$base_packages" >"$base.new/.kiv-ready"
  mv "$base.new" "$base"
fi
# The packages ours depend on are fetched into the tree's apt cache (with the
# host's network, in a chroot), so that apt installs ours in the container,
# which has none.
mkdir -p "$base/root/debs"
rm -f "$base"/root/debs/*.deb
cp "${debs[@]}" "$base/root/debs/"
cp /etc/resolv.conf "$base/etc/resolv.conf"
apt_in_base() { chroot "$base" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin sh -c "$1"; }
fetch='apt-get -qq -o APT::Sandbox::User=root install --download-only -y /root/debs/*.deb'
apt_in_base "$fetch" >/dev/null 2>&1 ||
  { apt_in_base 'apt-get -qq -o APT::Sandbox::User=root update' && apt_in_base "$fetch" >/dev/null; }

step "booting systemd in a container"
cp -a "$base" "$root"
printf '127.0.0.1 localhost\n::1 localhost\n' >"$root/etc/hosts"
boot
in_ct systemctl --version | sed -n 1p

step "installing the packages (kiv2zolt, kiv-tools, libkivdll1) with apt"
in_ct sh -c 'apt-get -qq -o APT::Sandbox::User=root install -y /root/debs/*.deb' >/dev/null
unwanted=$(in_ct dpkg-query -W -f '${Package}\n' | grep -E '^(libqt|qt6|libx11|libxcb|libgl|fonts-|libfontconfig)' || true)
[ -z "$unwanted" ] || fail "kiv2zolt brought GUI packages: $unwanted"
if in_ct ldd /usr/bin/Kiv2Zolt | grep "libQt"; then fail "Kiv2Zolt links Qt"; fi

step "installing the simulated SDK with kiv2zolt-config sdk --install"
sim_sdk=$(in_ct dpkg -L kiv-tools | grep '/kiv2zolt/libKivSdkSim\.so$')
soname=$(readelf -d "$root$sim_sdk" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
echo "its SONAME: ${soname:-none}"
[ "$soname" != libKivSdkDll.so ] || fail "the simulated SDK's SONAME is libKivSdkDll.so"
in_ct kiv2zolt-config sdk --install "$sim_sdk"

step "configuring the service as the README says"
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
port=3312
in_ct sh -c "cat >/etc/systemd/system/zolt-sim.service" <<EOF
[Unit]
Description=access-control server simulator
[Service]
Environment=ZOLT_SIM_PASS=$password
ExecStart=/usr/bin/zolt-server-sim --listen 127.0.0.1 --port $port
[Install]
WantedBy=multi-user.target
EOF
in_ct systemctl daemon-reload
in_ct systemctl enable --now zolt-sim.service
wait_for 30 in_ct sh -c "journalctl -u zolt-sim | grep -q 'listening on 127.0.0.1:$port'" ||
  fail "zolt-server-sim did not start"
in_ct kiv2zolt-config zolt --host 127.0.0.1 --port "$port" --user operator
printf '%s\n' "$password" | in_ct kiv2zolt-config zolt-password --stdin
in_ct kiv2zolt-config channel add --camera 1 --point 1 --direction entry
in_ct kiv2zolt-config archive --text on --images on --keep-days 30 --min-free-mb 10
in_ct kiv2zolt-config check | tee "$work/check.txt"
grep -q "^ok: video SDK /usr/lib/.*/kiv2zolt/sdk/libKivSdkDll.so loaded" "$work/check.txt" ||
  fail "check did not load the SDK from the gateway's SDK folder"
# The simulated SDK reads its plates from a folder that the sandbox lets the
# service see; the test's watchdog is shorter than the unit's 30 s.
in_ct install -d -o kiv2zolt -g kiv2zolt -m 0700 /var/lib/kiv2zolt/feed
in_ct mkdir -p /etc/systemd/system/kiv2zolt.service.d
in_ct sh -c "cat >/etc/systemd/system/kiv2zolt.service.d/simulators.conf" <<EOF
[Service]
Environment=KIV_SIM_FEED=/var/lib/kiv2zolt/feed
WatchdogSec=6
LimitCORE=0
EOF
in_ct systemctl daemon-reload

step "starting it: active once it said READY=1"
in_ct systemctl enable --now kiv2zolt.service || {
  in_ct systemctl status --no-pager kiv2zolt.service >&2 || true
  fail "kiv2zolt.service did not start"
}
in_ct systemctl is-active kiv2zolt.service
show() { in_ct systemctl show kiv2zolt.service -P "$1"; }
[ "$(show Type)" = notify ] || fail "the unit is not Type=notify"
[ "$(show ActiveEnterTimestampMonotonic)" -gt "$(show ExecMainStartTimestampMonotonic)" ] ||
  fail "active before the program said it was ready"

# Feeds one plate to the simulated SDK.
feed_plate() {
  local name=$1 text=$2
  in_ct sh -c "printf 'camera=1\ntime=now\nplate=$text\n' >/var/lib/kiv2zolt/feed/$name.tmp &&
    chown kiv2zolt:kiv2zolt /var/lib/kiv2zolt/feed/$name.tmp &&
    mv /var/lib/kiv2zolt/feed/$name.tmp /var/lib/kiv2zolt/feed/$name.plate"
}

# Feeds one plate and waits for its line at the server.
plate() {
  local name=$1 text=$2 line=$3
  feed_plate "$name" "$text"
  wait_for 60 in_ct sh -c "journalctl -u zolt-sim -o cat | grep -qx '.*$line'" || {
    in_ct journalctl -u kiv2zolt -u zolt-sim --no-pager | tail -n 40 >&2
    fail "'$line' did not reach the access-control simulator"
  }
}

step "a plate from the simulated SDK reaches zolt-server-sim"
plate 1 A123BC77 "LPREVENT 1 2 0 A123BC77"
status_shows() { in_ct systemctl status --no-pager kiv2zolt.service | grep -q "$1"; }
wait_for 10 status_shows 'Отправлено: 1, не отправлено: 0' ||
  fail "systemctl status does not show the plate as sent"
in_ct systemctl status --no-pager kiv2zolt.service | sed -n 1,6p
in_ct sh -c 'ls /var/lib/kiv2zolt/plates/*/plates.txt'

step "the archive clean-up thread runs at nice 19"
main_pid=$(show MainPID)
in_ct ps -L -o tid,ni,comm -p "$main_pid" | tee "$work/threads.txt"
awk 'NR > 1 && $2 == 19 { found = 1 } END { exit !found }' "$work/threads.txt" ||
  fail "no thread of the gateway runs at nice 19"
if in_ct journalctl -u kiv2zolt -o cat | grep 'could not get'; then
  fail "the gateway could not lower its clean-up thread's priority"
fi

step "systemd-analyze security"
in_ct systemd-analyze security --no-pager kiv2zolt.service | tail -n 1
exposure=$(in_ct systemd-analyze security --no-pager kiv2zolt.service |
  awk '/Overall exposure level/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+\.[0-9]+$/) print $i }')
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 1.5) }' ||
  fail "the unit's exposure is ${exposure:-unknown}, above 1.5"

step "systemctl reload applies a changed channel"
in_ct kiv2zolt-config channel remove 1
in_ct kiv2zolt-config channel add --camera 1 --point 7 --direction entry
in_ct systemctl reload kiv2zolt.service
plate 2 B234CD77 "LPREVENT 7 2 0 B234CD77"

step "journalctl -p warning shows a refused login"
printf 'not-the-password\n' | in_ct kiv2zolt-config zolt-password --stdin
in_ct systemctl reload kiv2zolt.service
# The gateway logs in again to send the next plate.
feed_plate 3 D456FG77
wait_for 60 in_ct sh -c "journalctl -u kiv2zolt -p warning -o cat | grep -q 'refused the login'" || {
  in_ct journalctl -u kiv2zolt --no-pager | tail -n 20 >&2
  fail "no refused login at priority warning in the journal"
}
in_ct journalctl -u kiv2zolt -p warning -o cat --no-pager | grep 'refused the login' | tail -n 1
printf '%s\n' "$password" | in_ct kiv2zolt-config zolt-password --stdin
in_ct systemctl reload kiv2zolt.service

step "journalctl -p warning shows a failed start and a plate not sent"
in_ct systemd-run --quiet --wait --unit=kiv2zolt-failed-start /usr/bin/Kiv2Zolt --no-such-option ||
  true
wait_for 30 in_ct sh -c "journalctl -u kiv2zolt-failed-start -p warning -o cat |
  grep -q 'unknown option --no-such-option'" || fail "no failed start at priority warning or above"
in_ct systemctl stop zolt-sim.service
feed_plate 5 E567GH77
wait_for 60 in_ct sh -c "journalctl -u kiv2zolt -p warning -o cat | grep -q 'Не отправлено: .*E567GH77'" || {
  in_ct journalctl -u kiv2zolt --no-pager | tail -n 20 >&2
  fail "no 'Не отправлено' line at priority warning in the journal"
}
in_ct journalctl -u kiv2zolt -p warning -o cat --no-pager | grep 'Не отправлено' | tail -n 1
in_ct systemctl start zolt-sim.service

step "a stopped process is restarted by the watchdog"
main_pid=$(show MainPID)
restarts=$(show NRestarts)
in_ct kill -STOP "$main_pid"
restarted() { [ "$(show NRestarts)" -gt "$restarts" ]; }
wait_for 90 restarted ||
  fail "the watchdog did not restart the stopped gateway"
wait_for 60 in_ct systemctl is-active --quiet kiv2zolt.service || fail "not active after the restart"
in_ct journalctl -u kiv2zolt -o cat --no-pager | grep "Failed with result 'watchdog'" ||
  fail "the restart was not the watchdog's"
[ "$(show MainPID)" != "$main_pid" ] || fail "the same process still runs"

step "a reboot keeps it enabled and working"
in_ct systemctl reboot || true
wait_container 60 || fail "the container did not reboot"
[ "$container_status" = 133 ] || fail "systemd-nspawn ended with $container_status, not with a reboot"
boot
in_ct systemctl is-enabled kiv2zolt.service
wait_for 30 in_ct systemctl is-active --quiet kiv2zolt.service || fail "not active after the reboot"
plate 4 C345EF77 "LPREVENT 7 2 0 C345EF77"

step "purging the package keeps /var/lib/kiv2zolt"
in_ct apt-get -qq purge -y kiv2zolt >/dev/null
in_ct test -f /var/lib/kiv2zolt/settings.txt || fail "purge removed the settings"
in_ct sh -c 'ls -d /var/lib/kiv2zolt/plates/*' >/dev/null || fail "purge removed the archive"
in_ct test ! -e /usr/bin/Kiv2Zolt || fail "purge left the gateway"

step "done"
