#!/usr/bin/env bash
# Times `orvik-ti ingest --concurrency 6` over 100 loopback feeds of 10
# entries each into a fresh database, beside the floor: the same 1,100
# requests fetched by curl with 6 in parallel. Rounds are interleaved (floor,
# then each program in turn, the order swapped every round) and medians are
# reported: wall time, its ratio to the floor of the same round, CPU time
# (user + system) in all and per article page, and the peak size of the
# database's write-ahead log during the run (the -wal file only grows until
# the last connection removes it, so a sample every 10 ms finds its peak).
#
# With a second program, the two are compared on the same workload: after the
# timed rounds each ingests the site twice into a database of its own (a
# fresh run, then a run that finds every item stored) and the stored results
# (items, IOCs, tags, rules) and the printed lines must be the same.
#
# Not a test; run by hand:
#   bench/ingest/run.sh [PROGRAM [BASELINE_PROGRAM]]
#   RUNS=5 (rounds)  CONCURRENCY=6
#   PROFILE=perf      one extra run under `perf record`, top symbols printed
#   PROFILE=syscalls  one extra run under `strace -f -c` (connect, fdatasync, madvise, sleeps)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
runs="${RUNS:-5}"
conc="${CONCURRENCY:-6}"
bins=("${1:-$root/build/bin/orvik-ti}")
[ $# -ge 2 ] && bins+=("$2")
for i in "${!bins[@]}"; do
    [ -x "${bins[$i]}" ] || { echo "no program at ${bins[$i]} (build first)" >&2; exit 1; }
    bins[$i]="$(realpath "${bins[$i]}")"
done
command -v sqlite3 >/dev/null || { echo "sqlite3 shell missing (Debian package sqlite3)" >&2; exit 1; }
pages=1000

# shellcheck source=../timing.sh
source "$root/bench/timing.sh"
make_work
start_site python3 "$here/site.py"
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

floor_run() {
    local t0 t1
    t0=$(now_ns)
    curl -s --parallel --parallel-max "$conc" -K "$work/curl.cfg" > /dev/null 2>&1
    t1=$(now_ns)
    echo "scale=4; ($t1 - $t0) / 1000000000" | bc -l
}

# ingest_run PROGRAM DB OUT: one ingest into DB; prints "wall cpu peak_wal_bytes db_bytes".
ingest_run() {
    local bin="$1" db="$2" out="$3" t0 t1 pid
    t0=$(now_ns)
    (cd "$work/run" && exec /usr/bin/time -f "%U %S" -o "$out.time" "$bin" --db "$db" ingest --feeds list.yaml \
        --concurrency "$conc" > "$out.out" 2> "$out.err") &
    pid=$!
    python3 - "$pid" "$db-wal" > "$out.wal" <<'PY'
import os, sys, time
pid, wal, peak = int(sys.argv[1]), sys.argv[2], 0
def running():
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False
while running():
    try:
        peak = max(peak, os.stat(wal).st_size)
    except OSError:
        pass
    time.sleep(0.01)
print(peak)
PY
    wait "$pid"
    t1=$(now_ns)
    awk -v w="$(echo "scale=4; ($t1 - $t0) / 1000000000" | bc -l)" -v p="$(cat "$out.wal")" \
        -v d="$(stat -c %s "$db")" '{ printf "%s %.2f %d %d\n", w, $1 + $2, p, d }' "$out.time"
}

# Warm the server and the page cache once.
floor_run > /dev/null

for r in $(seq "$runs"); do
    f=$(floor_run)
    echo "$f" >> "$work/floor"
    order=("${!bins[@]}")
    if [ $((r % 2)) -eq 0 ] && [ ${#bins[@]} -gt 1 ]; then order=(1 0); fi
    for i in "${order[@]}"; do
        rm -f "$work/run/bench.db"*
        read -r wall cpu wal dbsize < <(ingest_run "${bins[$i]}" "$work/run/bench.db" "$work/last$i")
        echo "$wall" >> "$work/wall$i"
        echo "$wal" >> "$work/wal$i"
        echo "$dbsize" >> "$work/dbsize$i"
        echo "$cpu" >> "$work/cpu$i"
        echo "$wall $f" | awk '{ print $1 / $2 }' >> "$work/ratio$i"
        if grep -q "^\[!\]\|fetch_and_parse failed\|upsert failed" "$work/last$i.err"; then
            echo "problems reported by ${bins[$i]}:" >&2
            grep "^\[!\]\|fetch_and_parse failed\|upsert failed" "$work/last$i.err" | head -5 >&2
        fi
    done
done

printf "%d rounds, %d feeds, %d article pages, concurrency %d; medians\n" "$runs" 100 "$pages" "$conc"
printf "floor (curl, 1100 requests, %d in parallel): %.3f s\n" "$conc" "$(median < "$work/floor")"
for i in "${!bins[@]}"; do
    cpu=$(median < "$work/cpu$i")
    printf "%s\n  wall %.3f s   ratio to floor %.2f (target 2)   CPU %.2f s = %.2f ms per page (target 2.5)\n" \
        "${bins[$i]}" "$(median < "$work/wall$i")" "$(median < "$work/ratio$i")" "$cpu" \
        "$(echo "$cpu * 1000 / $pages" | bc -l)"
    printf "  peak log (-wal) %.1f MB (largest %.1f MB)   database %.1f MB\n" \
        "$(echo "$(median < "$work/wal$i") / 1048576" | bc -l)" \
        "$(echo "$(sort -g "$work/wal$i" | tail -n1) / 1048576" | bc -l)" \
        "$(echo "$(median < "$work/dbsize$i") / 1048576" | bc -l)"
done

# What a database holds, keyed by item URL (ids and run times differ between runs).
dump_db() {
    sqlite3 "$1" <<'SQL'
SELECT 'item', item_url, source, source_url, title, author, published_at, is_junk, country, confidence,
       ingested_at, summary, length(content), hex(sha3(content)), published_at = first_seen_at FROM items ORDER BY item_url;
SELECT 'ioc', it.item_url, i.type, i.value, i.first_seen_at = it.first_seen_at, i.ingested_at IS NOT NULL
  FROM iocs i JOIN items it ON it.id = i.item_id ORDER BY 2, 3, 4;
SELECT 'cve', it.item_url, c.cve FROM item_cves c JOIN items it ON it.id = c.item_id ORDER BY 2, 3;
SELECT 'family', it.item_url, m.family FROM item_malware m JOIN items it ON it.id = m.item_id ORDER BY 2, 3;
SELECT 'rule', it.item_url, a.kind, a.name, a.content FROM artifacts a JOIN items it ON it.id = a.item_id ORDER BY 2, 3, 5;
SELECT 'tables', count(*) FROM item_tags; SELECT 'tables', count(*) FROM item_techniques;
SELECT 'first_seen', count(DISTINCT first_seen_at) FROM items;
SQL
}
# Printed lines without item ids or the program's own folder (the sources
# search names it), sorted (tasks interleave).
lines() { sed -E -e 's/item_id=[0-9]+/item_id=N/' -e "s|$2/|<program folder>/|g" "$1" | sort; }

if [ ${#bins[@]} -gt 1 ]; then
    same=1
    for i in 0 1; do
        rm -f "$work/cmp$i.db"*
        for pass in 1 2; do
            ingest_run "${bins[$i]}" "$work/cmp$i.db" "$work/cmp$i.$pass" > /dev/null
            dump_db "$work/cmp$i.db" > "$work/dump$i.$pass"
            lines "$work/cmp$i.$pass.out" "$(dirname "${bins[$i]}")" > "$work/out$i.$pass"
            lines "$work/cmp$i.$pass.err" "$(dirname "${bins[$i]}")" > "$work/err$i.$pass"
        done
    done
    for pass in 1 2; do
        for kind in dump out err; do
            if ! cmp -s "$work/${kind}0.$pass" "$work/${kind}1.$pass"; then
                same=0
                echo "!! pass $pass: $kind differs (first lines of the difference):"
                { diff "$work/${kind}1.$pass" "$work/${kind}0.$pass" || true; } | head -10
            fi
        done
    done
    rows=$(wc -l < "$work/dump0.1")
    [ $same -eq 1 ] && echo "results: identical on both passes ($rows rows of items, IOCs, tags and rules; printed lines)"
fi

case "${PROFILE:-}" in
    perf)
        rm -f "$work/run/bench.db"*
        (cd "$work/run" && perf record -q -e cpu-clock -F 2000 -g -o "${PERF_DATA:-$work/perf.data}" "${bins[0]}" \
            --db "$work/run/bench.db" ingest --feeds list.yaml --concurrency "$conc" > /dev/null 2>&1)
        perf report -i "${PERF_DATA:-$work/perf.data}" --no-children --sort dso,sym --stdio 2>/dev/null |
            grep -E '^ +[0-9.]+%' | head -40
        ;;
    syscalls)
        rm -f "$work/run/bench.db"*
        (cd "$work/run" && strace -f -c -o "$work/strace" -e trace=connect,fdatasync,fsync,madvise,nanosleep,clock_nanosleep,futex \
            "${bins[0]}" --db "$work/run/bench.db" ingest --feeds list.yaml --concurrency "$conc" > /dev/null 2>&1)
        cat "$work/strace"
        ;;
esac
