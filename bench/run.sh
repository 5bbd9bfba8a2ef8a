#!/usr/bin/env bash
# Builds the benchmarks when needed, runs every one of them and ends with one
# table: row, library figure, raw figure, median ratio, its spread (first and
# third quartiles of the per-round ratios), goal, met or not.
#
# Exit status 0 whether goals are met or not (the table is a report); non-zero
# when a benchmark fails to build or run. Run it on a quiet machine.
#
#   bench/run.sh [BUILD_DIR]     (default: build/ beside this folder)
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}

# The benchmark programs (their sources under bench/); the target is the name,
# the program is $BUILD/bin/NAME.
PROGRAMS=(
  link/bench_link
  link/bench_link_burst
  client_library/bench_client_library
  client_library/commands/bench_client_commands
  records/bench_records
  records/bench_search
  core/bench_core
  mqtt/bench_mqtt
)

# Rows with a goal: benchmark name (as the program prints it, up to
# "/iterations") | title | goal on "ratio" (median of the per-round
# library/raw ratios) or "library" (median figure, absolute rows), with an
# explanation in parentheses after it where the raw side needs one.
# A benchmark that reports figures but has no line here is listed without goal.
ROWS=(
  "BM_LinkDelivery|link delivery vs blocking client|ratio <= 1.5"
  "BM_SmallExchange|client small exchange|ratio >= 0.95"
  "BM_Bulk4MB|client 4 MB reply|ratio >= 0.95"
  "BM_HealthyBesideSilent|healthy server beside a silent one|ratio <= 2"
  "BM_CloseAll63|CloseAll of 63 connected servers (ms)|library < 1000"
  "BM_ArchivePlayback/servers:1|archive playback, 1 server|ratio >= 0.95"
  "BM_ArchivePlayback/servers:3|archive playback, 3 servers|ratio >= 0.95"
  "BM_LivePlayback|live playback, 4 cameras|ratio >= 0.95"
  "BM_SaveImage/1920/1080|save_image vs tjCompress2, 1080p|ratio <= 1.15"
  "BM_SearchYearVsGrep|archive search of a year vs grep -c, CPU|ratio <= 2"
  "BM_PlateToServer_NoArchive|plate to server, no archive|library < 1000"
  "BM_PlateToServer_Archive1080p|plate to server, archive 1080p|ratio <= 2 (within 2 x the row without archive)"
  "BM_PlateToServer_MqttOnOff|plate to server with MQTT on / off|ratio <= 1.05"
  "BM_MqttPlateToSubscriber|plate to subscriber over MQTT|"
  "BM_MqttTakeOnOff|MQTT hand-over on the worker, on / off|"
)

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release || exit 1
fi
targets=()
for program in "${PROGRAMS[@]}"; do targets+=("$(basename "$program")"); done
cmake --build "$BUILD" -t "${targets[@]}" || exit 1

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
failed=0
for program in "${PROGRAMS[@]}"; do
  name=$(basename "$program")
  echo "== $name"
  # Progress on the console, figures in JSON; a hung benchmark is a failure.
  if ! timeout 600 "$BUILD/bin/$name" --benchmark_out="$results/$name.json" \
      --benchmark_out_format=json; then
    echo "$name failed" >&2
    failed=1
  fi
done

printf '%s\n' "${ROWS[@]}" > "$results/rows.txt"
mkdir -p "$BUILD/bench/history"
python3 - "$results" "$BUILD/bench/history" <<'PY' || failed=1
import json, operator, pathlib, re, sys, time

results = pathlib.Path(sys.argv[1])
rows = []
for line in (results / "rows.txt").read_text().splitlines():
    if line.strip():
        key, title, goal = (part.strip() for part in line.split("|"))
        rows.append((key, title, goal))

benchmarks = []
errors = []
for path in sorted(results.glob("*.json")):
    for bench in json.loads(path.read_text()).get("benchmarks", []):
        if bench.get("error_occurred"):
            errors.append(f"{bench['name']}: {bench.get('error_message', 'error')}")
        elif "library" in bench:
            benchmarks.append(bench)

def base_name(bench):
    return re.split(r"/(iterations|min_time|real_time|repeats)", bench["name"])[0]

def number(value):
    if value >= 100:
        return f"{value:.0f}"
    return f"{value:.3g}"

ops = {"<=": operator.le, ">=": operator.ge, "<": operator.lt, ">": operator.gt}

def check(bench, goal):
    if not goal:
        return "-", "info"
    field, op, limit = re.fullmatch(r"(\w+)\s*(<=|>=|<|>)\s*([\d.]+)(?:\s+\(.*\))?", goal).groups()
    if field not in bench:
        return goal, "no figure"
    return goal, "met" if ops[op](bench[field], float(limit)) else "MISSED"

table = []
medians = {}  # row -> median ratio, or median figure of an absolute row
listed = set()
for key, title, goal in rows:
    found = [b for b in benchmarks if base_name(b) == key]
    if not found:
        table.append((title, "-", "-", "-", "-", goal or "-", "not run"))
        continue
    bench = found[0]
    listed.add(bench["name"])
    unit = bench.get("label", "")
    library = f"{number(bench['library'])} {unit}"
    if "ratio" in bench:
        raw = f"{number(bench['raw'])} {unit}"
        ratio = f"{bench['ratio']:.3f}"
        spread = f"{bench['ratio_q1']:.3f}-{bench['ratio_q3']:.3f}"
    else:
        raw, ratio = "-", "-"
        spread = f"{number(bench['library_q1'])}-{number(bench['library_q3'])} {unit}"
    medians[title] = bench["ratio"] if "ratio" in bench else bench["library"]
    table.append((title, library, raw, ratio, spread, *check(bench, goal)))
for bench in benchmarks:
    if bench["name"] not in listed:
        unit = bench.get("label", "")
        ratio = f"{bench['ratio']:.3f}" if "ratio" in bench else "-"
        raw = f"{number(bench['raw'])} {unit}" if "raw" in bench else "-"
        table.append((base_name(bench), f"{number(bench['library'])} {unit}", raw, ratio,
                      "-", "-", "info"))

header = ("row", "library", "raw", "ratio", "spread (q1-q3)", "goal", "result")
widths = [max(len(str(r[i])) for r in [header, *table]) for i in range(len(header))]
print()
for r in [header, tuple("-" * w for w in widths), *table]:
    print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())

# Agreement with the runs before: each row's medians over the last three runs
# (this one included), and by how much the largest exceeds the smallest.
history = pathlib.Path(sys.argv[2])
(history / time.strftime("run-%Y%m%d-%H%M%S.json")).write_text(json.dumps(medians))
runs = [json.loads(p.read_text()) for p in sorted(history.glob("run-*.json"))[-3:]]
if len(runs) > 1:
    print(f"\nMedians of the last {len(runs)} runs (saved in {history}):")
    for title in medians:
        values = [run[title] for run in runs if title in run]
        if len(values) < 2 or min(values) <= 0:
            continue
        differ = max(values) / min(values) - 1
        note = "" if differ <= 0.15 else "  (more than 15 %)"
        shown = ", ".join(number(v) for v in values)
        print(f"  {title}: {shown}; differ by {differ * 100:.0f} %{note}")
for error in errors:
    print("error:", error, file=sys.stderr)
sys.exit(1 if errors else 0)
PY
exit $failed
