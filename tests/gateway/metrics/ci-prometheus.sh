#!/usr/bin/env bash
# The monitoring step of CI: a headless gateway fed by the simulated SDK
# delivers plates to the access-control simulator, a real monitoring server
# (Debian's prometheus) scrapes the gateway, and its HTTP API must report as
# many sent plates as the simulator received. Also checks a direct scrape and
# the example alert rules with promtool, then stops and starts the simulator
# and follows kiv2zolt_link_up. Everything listens on loopback and
# everything started here is stopped on exit.
#
# Usage: tests/gateway/metrics/ci-prometheus.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../../.."
source scripts/deps.sh
kiv_ensure_deps prometheus curl
build=$(realpath "${1:-build}")
plates=5

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "ci-prometheus: $*" >&2; for f in "$work"/*.log; do echo "== $f"; tail -20 "$f"; done >&2; exit 1; }

# Milliseconds of the wall clock.
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1; shift
  local end=$(($(now_ms) + limit * 1000))
  until "$@"; do
    [ "$(now_ms)" -lt "$end" ] || return 1
    sleep 0.1
  done
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

promtool check rules packaging/kiv2zolt-alerts.yml

# The access-control simulator.
ZOLT_SIM_PASS=pw "$build/bin/zolt-server-sim" --port 0 --user op >"$work/zolt.log" 2>&1 &
pids+=($!)
wait_for 10 grep -q "listening on" "$work/zolt.log" || fail "the simulator did not start"
zolt_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/zolt.log" | head -1)

# The gateway's home and settings, written with the configuration tool.
home="$work/home"
mkdir -p "$home" "$work/feed"
export XDG_CONFIG_HOME="$work/config"
metrics_port=$(free_port)
config=("$build/bin/kiv2zolt-config" --home "$home")
"${config[@]}" zolt --host 127.0.0.1 --port "$zolt_port" --user op >/dev/null
echo pw | "${config[@]}" zolt-password --stdin >/dev/null
"${config[@]}" channel add --camera 1 --point 7 --direction entry >/dev/null
"${config[@]}" metrics --listen "127.0.0.1:$metrics_port" >/dev/null

for i in $(seq 1 "$plates"); do
  printf 'camera=1\nplate=A%03dBC77\n' "$i" >"$work/feed/$i.tmp"
  mv "$work/feed/$i.tmp" "$work/feed/$i.plate"
done
KIV_SIM_FEED="$work/feed" "$build/bin/Kiv2Zolt" --headless --home "$home" \
  --sdk "$build/lib/kiv2zolt/libKivSdkSim.so" >"$work/gateway.log" 2>&1 &
pids+=($!)

sent_at_simulator() { grep -c "> LPREVENT" "$work/zolt.log" || true; }
all_received() { [ "$(sent_at_simulator)" -ge "$plates" ]; }
wait_for 30 all_received || fail "the simulator did not receive $plates plates"
received=$(sent_at_simulator)

curl -sf "http://127.0.0.1:$metrics_port/metrics" >"$work/scrape.txt" || fail "no scrape"
promtool check metrics <"$work/scrape.txt" || fail "promtool finds fault with the metrics"

# The monitoring server, scraping every second.
prom_port=$(free_port)
cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: kiv2zolt
    static_configs:
      - targets: ["127.0.0.1:$metrics_port"]
YAML
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address="127.0.0.1:$prom_port" >"$work/prometheus.log" 2>&1 &
pids+=($!)

# query EXPRESSION: the value of an instant query through the API.
query() {
  curl -sf "http://127.0.0.1:$prom_port/api/v1/query" --data-urlencode "query=$1" |
    python3 -c 'import json,sys; r=json.load(sys.stdin)["data"]["result"]; print(r[0]["value"][1] if r else "")'
}
reported=""
got_it() { reported=$(query 'sum(kiv2zolt_plates_sent_total)' 2>/dev/null || true); [ "$reported" = "$received" ]; }
wait_for 60 got_it || fail "the monitoring server reports '${reported}' sent plates, the simulator received $received"
echo "ci-prometheus: sum(kiv2zolt_plates_sent_total) = $reported through the monitoring server's API; the simulator received $received"

# The link's gauge follows the access-control server without plates: down
# within 2 s of the simulator's stop, up again within 5 s of its start, in a
# scrape and then through the monitoring server.
link_up_is() { grep -qx "kiv2zolt_link_up $1" < <(curl -sf "http://127.0.0.1:$metrics_port/metrics"); }
seen_up_is() { [ "$(query 'kiv2zolt_link_up' 2>/dev/null || true)" = "$1" ]; }
wait_for 30 seen_up_is 1 || fail "the monitoring server does not see the link up"
kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
stopped=$(now_ms)
wait_for 2 link_up_is 0 || fail "kiv2zolt_link_up is not 0 within 2 s of the simulator's stop"
echo "ci-prometheus: kiv2zolt_link_up 0 $(($(now_ms) - stopped)) ms after the simulator stopped"
wait_for 30 seen_up_is 0 || fail "the monitoring server does not see the link down"
ZOLT_SIM_PASS=pw "$build/bin/zolt-server-sim" --port "$zolt_port" --user op >"$work/zolt2.log" 2>&1 &
pids+=($!)
started=$(now_ms)
wait_for 5 link_up_is 1 || fail "kiv2zolt_link_up is not 1 within 5 s of the simulator's start"
echo "ci-prometheus: kiv2zolt_link_up 1 $(($(now_ms) - started)) ms after the simulator started"
wait_for 30 seen_up_is 1 || fail "the monitoring server does not see the link up again"
grep -q "Сервер Zolt отключен." "$work/gateway.log" || fail "the gateway did not say the server was disconnected"
