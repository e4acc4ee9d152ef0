#!/usr/bin/env bash
# Times `orvik-ti ingest --concurrency 6` over 100 loopback feeds of 10
# entries each into a fresh database, beside the floor: the same 1,100
# requests fetched by curl with 6 in parallel. Not a test; run by hand:
#   bench/ingest/run.sh [path/to/orvik-ti]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bin="${1:-$root/build/apps/orvik-ti/orvik-ti}"
[ -x "$bin" ] || { echo "no program at $bin (build first)" >&2; exit 1; }

work="$(mktemp -d)"
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

python3 "$here/site.py" > "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(head -n1 "$work/port")"
[ -n "$port" ] || { echo "the loopback site did not start" >&2; exit 1; }
base="http://127.0.0.1:$port"

mkdir -p "$work/run"
cp "$root/config/attack_map.yaml" "$work/run/"
{
    echo "feeds:"
    for f in $(seq 0 99); do echo "  - \"$base/feed/$f.xml\""; done
} > "$work/run/list.yaml"
cp "$work/run/list.yaml" "$work/run/feeds.yaml"
{
    for f in $(seq 0 99); do
        echo "url = \"$base/feed/$f.xml\""
        echo "output = \"/dev/null\""
        for e in $(seq 0 9); do
            echo "url = \"$base/a/$f/$e\""
            echo "output = \"/dev/null\""
        done
    done
} > "$work/curl.cfg"

now() { date +%s.%N; }

# Warm the server and the page cache once.
curl -s --parallel --parallel-max 6 -K "$work/curl.cfg" > /dev/null 2>&1

t0=$(now)
curl -s --parallel --parallel-max 6 -K "$work/curl.cfg" > /dev/null 2>&1
t1=$(now)
floor=$(echo "$t1 - $t0" | bc -l)

t0=$(now)
(cd "$work/run" && "$bin" --db "$work/run/bench.db" ingest --feeds list.yaml --concurrency 6 \
    > "$work/ingest.out" 2> "$work/ingest.err")
t1=$(now)
ingest=$(echo "$t1 - $t0" | bc -l)

items=$(sqlite3 "$work/run/bench.db" "SELECT count(*) FROM items" 2>/dev/null || echo "?")
iocs=$(sqlite3 "$work/run/bench.db" "SELECT count(*) FROM iocs" 2>/dev/null || echo "?")
printf "floor (curl, 1100 requests, 6 in parallel): %.3f s\n" "$floor"
printf "orvik-ti ingest --concurrency 6:             %.3f s  (%s items, %s IOCs)\n" "$ingest" "$items" "$iocs"
printf "ratio: %.2f (target: at most 1.5)\n" "$(echo "$ingest / $floor" | bc -l)"
if grep -q "^\[!\]\|fetch_and_parse failed\|upsert failed" "$work/ingest.err"; then
    echo "problems reported by the run:" >&2
    grep "^\[!\]\|fetch_and_parse failed\|upsert failed" "$work/ingest.err" | head -5 >&2
fi
