#!/usr/bin/env bash
# Peak memory and peak count of memory maps of `orvik-ti ingest` over feed
# lists of unreachable feeds (connections refused on a loopback port that
# nothing listens on), one run per size; beside them the peak memory of
# `orvik-ti stats` with the same feed list (every command reads the list at
# start-up, so this is what the list itself costs), the run's status and its
# last line.
# A benchmark: never part of the tests.
#   bench/feed_run_memory.sh [SIZES...]   (default 1000 10000 50000;
#   ORVIK_TI: program, default BUILD_DIR/bin/orvik-ti, BUILD_DIR default build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${ORVIK_TI:-${BUILD_DIR:-$root/build}/bin/orvik-ti}"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 50000)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root"/config/attack_map.yaml "$work/"
cd "$work"
# A port nothing listens on: bound once by the kernel's choice, then freed.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '%-8s %-8s %-12s %-12s %-10s %s\n' feeds status "peak RSS" "start-up" "peak maps" "last line"
for n in "${sizes[@]}"; do
  { echo "feeds:"; for ((i = 0; i < n; i++)); do echo "  - http://127.0.0.1:$port/feed$i.xml"; done; } >feeds.yaml
  rm -f ti.db ti.db-wal ti.db-shm
  /usr/bin/time -f '%M' -o rss.txt "$cli" --db ti.db ingest >out.txt 2>err.txt &
  waiter=$!
  # /usr/bin/time's child is the program.
  sleep 0.05
  pid=$(pgrep -P "$waiter" || true)
  peak_maps=0
  while kill -0 "$waiter" 2>/dev/null; do
    if [ -n "$pid" ] && m=$(wc -l <"/proc/$pid/maps" 2>/dev/null); then
      [ "$m" -gt "$peak_maps" ] && peak_maps=$m
    fi
    sleep 0.02
  done
  status=0
  wait "$waiter" || status=$?
  rss_kb=$(tail -1 rss.txt | grep -Eo '^[0-9]+$' || echo "?")
  /usr/bin/time -f '%M' -o rss.txt "$cli" --db ti.db stats >/dev/null 2>&1 || true
  startup_kb=$(tail -1 rss.txt | grep -Eo '^[0-9]+$' || echo "?")
  printf '%-8s %-8s %-12s %-12s %-10s %s\n' "$n" "$status" "${rss_kb} kB" "${startup_kb} kB" "$peak_maps" \
    "$(tail -1 err.txt | cut -c1-80)"
done
