#!/usr/bin/env bash
# Builds the client library's fuzz target with clang in build-fuzz/ and runs
# it for the given number of seconds (default 60): fuzz/run.sh 60
# Exits non-zero on any crash, leak or sanitizer report.
set -euo pipefail
seconds=${1:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: fuzz/run.sh SECONDS" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build-fuzz"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$repo/fuzz" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target command_replies_fuzzer
corpus="$build/corpus"
mkdir -p "$corpus"
# New inputs go to build-fuzz/corpus; fuzz/corpus holds the seeds kept with
# the sources. Each input runs a handful of exchanges on socket pairs; none
# should take long, so a slow one (-timeout) counts as a failure too.
exec "$build/command_replies_fuzzer" "$corpus" "$repo/fuzz/corpus" \
  -dict="$repo/fuzz/commands.dict" -max_total_time="$seconds" -max_len=16384 -timeout=25 \
  -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$build/"
