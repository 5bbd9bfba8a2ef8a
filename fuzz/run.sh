#!/usr/bin/env bash
# The fuzz step of the client library: fuzz/run.sh SECONDS [SEED]
#
# Builds the fuzz target with clang and libFuzzer in build-fuzz/, then
#  1. replays the committed corpus fuzz/corpus/ once, input by input: this is
#     deterministic and fails whenever a fault found earlier comes back;
#  2. fuzzes for SECONDS (default 60) with -seed=SEED (default 1), starting
#     from the committed corpus only, so a run depends on the sources, the
#     corpus and the seed, not on earlier runs.
# Exits non-zero on any crash, leak, sanitizer report or slow input; the
# input that failed is left as build-fuzz/crash-* (or leak-*, timeout-*).
#
# New inputs of a run go to build-fuzz/found-SEED/. After a longer
# exploratory run (e.g. fuzz/run.sh 1800 7), minimise each failing input
#   build-fuzz/command_replies_fuzzer -minimize_crash=1 -runs=10000 \
#     -exact_artifact_path=fuzz/corpus/crash-NAME build-fuzz/crash-NAME
# and commit it in fuzz/corpus/ together with the fix; the test suite replays
# fuzz/corpus/ in every build (client_library_fuzz_corpus_replay).
#
# Inputs built from the reply structure, which random mutation seldom finds
# (live records, archive sequences, ...), come from fuzz/make_seeds.py; after
# a change of the input format, regenerate them and merge them into the
# corpus (see there).
set -euo pipefail
seconds=${1:-60}
seed=${2:-1}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ] || ! [[ "$seed" =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh SECONDS [SEED]" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build-fuzz"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$repo/fuzz" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target command_replies_fuzzer
fuzzer="$build/command_replies_fuzzer"
# Each input runs a handful of exchanges on socket pairs; none should take
# long, so a slow one (-timeout) counts as a failure too.
common=(-timeout=25 -rss_limit_mb=4096 -artifact_prefix="$build/")

echo "== replaying the committed corpus (fuzz/corpus)"
"$fuzzer" "${common[@]}" -runs=0 "$repo/fuzz/corpus"

echo "== fuzzing for ${seconds}s with seed ${seed}"
found="$build/found-$seed"
rm -rf "$found"
mkdir -p "$found"
"$fuzzer" "${common[@]}" "$found" "$repo/fuzz/corpus" \
  -dict="$repo/fuzz/commands.dict" -seed="$seed" -max_total_time="$seconds" -max_len=4096 -len_control=0 \
  -print_final_stats=1
