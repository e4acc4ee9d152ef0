#!/usr/bin/env bash
# Load on the TAXII server, loopback only and bounded in time: starts
# `orvik-ti taxii-serve` on 127.0.0.1 over a generated database of 100,000
# IOCs, drives it with wrk (10 s per request kind, then a 60 s mixed run),
# reports requests per second, latency percentiles, errors (must be none) and
# the server's peak memory (must stay flat between the 10 s and the 60 s
# run), then sends malformed and slow requests and checks that the server
# keeps answering others, that clients dripping header lines are closed and
# that pipelined requests are answered in order. Then, with the server under
# a descriptor limit of FILES (soft and hard, default 1024), clients that
# hold connections without completing a request (a body dripped one byte
# every 2 s, header lines dripped and reconnecting whenever cut, idle ones)
# while ordinary requests must still be answered; and the memory given back
# after bursts of large pages while a slow-body client stays on. A
# benchmark: never part of the tests.
#   bench/taxii_load.sh     (BUILD_DIR: build folder, default build; ORVIK_TI:
#                            the program, overriding BUILD_DIR;
#                            CONNS: connections, default 16; SECS: seconds per
#                            request kind, default 10; LONG: seconds, default 60;
#                            SLOW: dripping clients, default 200; HOLDERS:
#                            holding clients, default 800; HOLD: seconds per
#                            holding case, default 30; FILES: default 1024)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${ORVIK_TI:-${BUILD_DIR:-$root/build}/bin/orvik-ti}"
conns="${CONNS:-16}"
secs="${SECS:-10}"
long="${LONG:-60}"
port="${PORT:-18631}"
if ! command -v wrk >/dev/null; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get install -y wrk >/dev/null
fi
# shellcheck source=taxii_common.sh
. "$root/bench/taxii_common.sh"
start_taxii_server
base="http://127.0.0.1:$port"
peak_kb() { awk '/VmHWM/ { print $2 }' "/proc/$server/status"; }
status=0

# One wrk run; prints a summary line and fails the script on any error.
run() {
  local label="$1" secs="$2"; shift 2
  local out
  out="$(wrk -t2 -c"$conns" -d"${secs}s" --latency --timeout 10s "$@")"
  local rps p50 p90 p99 errs non2xx
  rps=$(awk '/Requests\/sec/ { print $2 }' <<<"$out")
  p50=$(awk '$1 == "50%" { print $2 }' <<<"$out")
  p90=$(awk '$1 == "90%" { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  errs=$(awk '/Socket errors/ { gsub(",", ""); print $4 + $6 + $8 + $10 }' <<<"$out")
  non2xx=$(awk '/Non-2xx/ { print $5 }' <<<"$out")
  errs=${errs:-0}; non2xx=${non2xx:-0}
  printf '%-34s %9s req/s  p50 %8s  p90 %8s  p99 %8s  errors %s  non-2xx %s  peak RSS %s kB\n' \
    "$label" "$rps" "$p50" "$p90" "$p99" "$errs" "$non2xx" "$(peak_kb)"
  if [ "$errs" != 0 ] || [ "$non2xx" != 0 ]; then status=1; fi
}

echo "wrk: 2 threads, $conns connections, loopback"
run "discovery" "$secs" "$base/taxii2/"
run "objects limit=10" "$secs" "$base/taxii2/api/collections/orvik-public-iocs/objects/?limit=10"
run "objects limit=1000" "$secs" "$base/taxii2/api/collections/orvik-public-iocs/objects/?limit=1000"
run "objects limit=5000" "$secs" "$base/taxii2/api/collections/orvik-public-iocs/objects/?limit=5000"
run "mixed ${secs} s" "$secs" -s "$root/bench/taxii_mix.lua" "$base"
short_peak=$(peak_kb)
run "mixed ${long} s" "$long" -s "$root/bench/taxii_mix.lua" "$base"
long_peak=$(peak_kb)
growth=$(( (long_peak - short_peak) * 100 / short_peak ))
echo "peak memory: ${short_peak} kB after the ${secs} s runs, ${long_peak} kB after the ${long} s run (${growth}% more)"
# Flat: at most 10% (plus 8 MB of allocator slack) over the short runs.
if [ "$long_peak" -gt $(( short_peak * 110 / 100 + 8192 )) ]; then echo "!! peak memory grew"; status=1; fi

echo "malformed and slow requests:"
python3 "$root/bench/taxii_hostile.py" "$port" || status=1
echo "slow and pipelining clients:"
python3 "$root/bench/taxii_clients.py" "$port" || status=1
kill -0 "$server" || { echo "!! server died"; status=1; }

files="${FILES:-1024}"
echo "clients that hold connections, server under a descriptor limit of $files:"
stop_taxii_server
start_taxii_server prlimit --nofile="$files:$files"
for mode in slow-body reconnect idle; do
  python3 "$root/bench/taxii_pressure.py" "$port" "$mode" "${HOLDERS:-800}" "${HOLD:-30}" || status=1
done
kill -0 "$server" || { echo "!! server died"; status=1; }
stop_taxii_server

echo "memory given back while slow clients stay on (one dripping a body, one dripping its head):"
start_taxii_server
python3 "$root/bench/taxii_pressure.py" "$port" slow-body 1 25 >/dev/null &
holders="$!"
python3 "$root/bench/taxii_pressure.py" "$port" reconnect 1 25 >/dev/null &
holders="$holders $!"
sleep 2
measure_burst_memory
printf '  five bursts of 32 limit=5000 pages: RSS %s kB at start, %s kB after the bursts, %s kB 5 s later\n' \
  "$start_rss" "$burst_rss" "$later_rss"
# shellcheck disable=SC2086
kill $holders 2>/dev/null || true
# shellcheck disable=SC2086
wait $holders 2>/dev/null || true
# Given back: within 64 MB of where it started.
if [ "$later_rss" -gt $(( start_rss + 65536 )) ]; then echo "!! memory kept"; status=1; fi
exit $status
