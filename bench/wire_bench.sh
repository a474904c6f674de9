#!/bin/bash
# Whole-process timing of tdsjson against the wire limit (bench/wire_client),
# both against the test server's bulk mode on loopback.
#
#   bench/wire_bench.sh BUILD_DIR [ROWS] [RUNS]
#
# Prints the median wall time and peak memory of each program for the bulk
# query, and of login + SELECT 1, with the ratios the targets are stated in.
set -euo pipefail

build=${1:?usage: wire_bench.sh BUILD_DIR [ROWS] [RUNS]}
rows=${2:-1000000}
runs=${3:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
tdsjson="$build/cmd/tdsjson"
wire="$build/bench/wire_client"
work=$(mktemp -d)

/usr/bin/python3 "$here/testserver/tdsserver.py" --scenario "$here/testserver/scenarios/basic.json" \
  --log /dev/null >"$work/port" &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -1 "$work/port")

# Runs a command `runs` times; prints "median_seconds median_max_rss_kib".
measure() {
  : >"$work/times"
  for _ in $(seq "$runs"); do
    # The previous run's output goes before the clock starts: truncating a
    # large file is the shell's work, not the program's.
    rm -f "$work/out"
    local start=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$work/one" "$@" >"$work/out" 2>/dev/null
    local end=$EPOCHREALTIME
    echo "$start $end $(cat "$work/one")" >>"$work/times"
  done
  awk '{print $2 - $1, $3}' "$work/times" | sort -n -k1 | awk '{t[NR]=$1} END {printf "%.4f ", t[int((NR+1)/2)]}'
  sort -n -k3 "$work/times" | awk '{m[NR]=$3} END {print m[int((NR+1)/2)]}'
}

bulk="BULK mixed $rows"
read -r wire_s wire_kib < <(measure "$wire" 127.0.0.1 "$port" sa x "$bulk")
read -r tool_s tool_kib < <(measure "$tdsjson" -host 127.0.0.1 -port "$port" -user sa -password x -query "$bulk")
out_bytes=$(stat -c %s "$work/out")
read -r wire1_s _ < <(measure "$wire" 127.0.0.1 "$port" sa x "SELECT 1 AS a")
read -r tool1_s _ < <(measure "$tdsjson" -host 127.0.0.1 -port "$port" -user sa -password x -query "SELECT 1 AS a")

awk -v ws="$wire_s" -v wk="$wire_kib" -v ts="$tool_s" -v tk="$tool_kib" -v ob="$out_bytes" \
    -v w1="$wire1_s" -v t1="$tool1_s" -v rows="$rows" -v runs="$runs" 'BEGIN {
  printf "%d mixed rows, median of %d runs\n", rows, runs
  printf "wire_client  %7.3f s  %8d KiB\n", ws, wk
  printf "tdsjson      %7.3f s  %8d KiB  (%.2fx the wire limit)\n", ts, tk, (ws > 0 ? ts / ws : 0)
  printf "output       %d bytes; memory budget 1.25 x output + 16 MiB = %d KiB\n", ob, (ob * 1.25 + 16777216) / 1024
  printf "SELECT 1     wire_client %.4f s, tdsjson %.4f s  (%.2fx)\n", w1, t1, (w1 > 0 ? t1 / w1 : 0)
}'
