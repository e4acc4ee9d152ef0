#!/usr/bin/env bash
# The TAXII objects endpoint under wrk (2 threads, 16 connections, loopback)
# on a generated database of 100,000 enriched indicators: requests per second
# and latency percentiles for limit=10 and limit=1000, each against a server
# started for it, with the server's peak memory after the run; then
# limit=100 over MANY (default 1000) simultaneous connections (time-outs and
# the kernel's listen overflows), and the memory given back after five bursts
# of 32 parallel limit=5000 pages (RSS at start, at the peak, 5 s after).
# A benchmark: never part of the tests.
#   bench/taxii_objects.sh [PROGRAM]    (SECS: seconds per run, default 10;
#                                        CONNS: connections, default 16; LIMITS: default "10 1000";
#                                        MANY: connections of the crowded run, default 1000)
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)/.."
cli="$(realpath "${1:-${ORVIK_TI:-${BUILD_DIR:-$root/build}/bin/orvik-ti}}")"
secs="${SECS:-10}"
conns="${CONNS:-16}"
port="${PORT:-18632}"
command -v wrk >/dev/null || { echo "wrk missing (Debian package wrk)"; exit 1; }
# shellcheck source=taxii_common.sh
. "$root/bench/taxii_common.sh"

echo "wrk: 2 threads, $conns connections, ${secs} s per run, loopback; $cli"
for limit in ${LIMITS:-10 1000}; do
  start_taxii_server
  url="http://127.0.0.1:$port/taxii2/api/collections/orvik-public-iocs/objects/?limit=$limit"
  count=$(curl -fsS "$url" | jq '.objects | length')
  out="$(wrk -t2 -c"$conns" -d"${secs}s" --latency --timeout 10s "$url")"
  rps=$(awk '/Requests\/sec/ { print $2 }' <<<"$out")
  p50=$(awk '$1 == "50%" { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  non2xx=$(awk '/Non-2xx/ { print $5 }' <<<"$out")
  peak=$(awk '/VmHWM/ { print $2 }' "/proc/$server/status")
  printf 'objects limit=%-5s (%5s objects) %9s req/s  p50 %8s  p99 %8s  non-2xx %s  peak RSS %s kB\n' \
    "$limit" "$count" "$rps" "$p50" "$p99" "${non2xx:-0}" "$peak"
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=""
done

# Listen queue overflows counted by the kernel (all sockets of this host).
overflows() { awk '$1 == "TcpExt:" { if (!n) { for (i = 1; i <= NF; i++) if ($i == "ListenOverflows") n = i } else print $n }' /proc/net/netstat; }
many="${MANY:-1000}"
start_taxii_server
url="http://127.0.0.1:$port/taxii2/api/collections/orvik-public-iocs/objects/?limit=100"
before=$(overflows)
out="$(wrk -t4 -c"$many" -d"${secs}s" --latency --timeout 10s "$url")"
rps=$(awk '/Requests\/sec/ { print $2 }' <<<"$out")
p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
timeouts=$(awk '/Socket errors/ { gsub(",", ""); print $10 }' <<<"$out")
errs=$(awk '/Socket errors/ { gsub(",", ""); print $4 + $6 + $8 }' <<<"$out")
printf 'objects limit=100 over %s connections %9s req/s  p99 %8s  time-outs %s  other errors %s  listen overflows %s\n' \
  "$many" "$rps" "$p99" "${timeouts:-0}" "${errs:-0}" "$(( $(overflows) - before ))"
kill "$server"
wait "$server" 2>/dev/null || true

start_taxii_server
measure_burst_memory
printf 'five bursts of 32 limit=5000 pages: RSS %s kB at start, %s kB after the bursts, %s kB 5 s later\n' \
  "$start_rss" "$burst_rss" "$later_rss"
kill "$server"
wait "$server" 2>/dev/null || true
server=""
