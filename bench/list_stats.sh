#!/usr/bin/env bash
# Times `orvik-ti list` and `stats` on a database of 100,000 items beside the
# sqlite3 shell running the same queries; fails when the program takes more
# than 1.5 times the shell. A benchmark: never part of the tests.
#   bench/list_stats.sh            (BUILD_DIR: build folder, default build; RUNS: default 5)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${ORVIK_TI:-${BUILD_DIR:-$root/build}/apps/orvik-ti/orvik-ti}"
runs="${RUNS:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The program reads its configuration files from the working directory.
cp "$root"/config/*.yaml "$work/"
cd "$work"
db="$work/bench.db"
command -v sqlite3 >/dev/null || { echo "sqlite3 shell missing (Debian package sqlite3)"; exit 1; }
echo "generating 100000 items, 300000 IOCs ..."
"$root/bench/gen_db.sh" "$cli" "$db" 100000 300000

list_sql="SELECT source, title, author, published_at, country, confidence, item_url FROM items WHERE datetime(COALESCE(published_at, first_seen_at)) >= datetime('now','-14 days') AND is_junk=0 ORDER BY datetime(COALESCE(published_at, first_seen_at)) DESC, id DESC LIMIT 100000;"
stats_sql="SELECT COUNT(*) FROM items WHERE datetime(first_seen_at) >= datetime('now', '-7 days') AND is_junk=0; SELECT i.type, COUNT(*) FROM iocs i JOIN items it ON i.item_id = it.id WHERE datetime(it.first_seen_at) >= datetime('now', '-7 days') AND it.is_junk=0 GROUP BY i.type ORDER BY COUNT(*) DESC, i.type;"

# Best wall time of $runs runs, in milliseconds.
best_ms() {
  local best=""
  for _ in $(seq "$runs"); do
    local s e
    s=$(date +%s%N)
    "$@" >/dev/null
    e=$(date +%s%N)
    local ms=$(( (e - s) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

status=0
compare() {
  local name="$1" ours="$2" shell="$3"
  local limit=$(( shell * 3 / 2 ))
  local verdict="ok"
  # Process start and the table output cost a few milliseconds of their own.
  if [ "$ours" -gt "$limit" ] && [ "$ours" -gt $(( shell + 20 )) ]; then verdict="SLOWER than 1.5x"; status=1; fi
  printf '%-6s orvik-ti %6d ms   sqlite3 %6d ms   ratio %s   %s\n' "$name" "$ours" "$shell" \
    "$(awk -v a="$ours" -v b="$shell" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" "$verdict"
}
list_ours=$(best_ms "$cli" --db "$db" list --limit 100000)
list_shell=$(best_ms sqlite3 -readonly "$db" "$list_sql")
stats_ours=$(best_ms "$cli" --db "$db" stats)
stats_shell=$(best_ms sqlite3 -readonly "$db" "$stats_sql")
echo "best of $runs runs, 100000 items:"
compare list "$list_ours" "$list_shell"
compare stats "$stats_ours" "$stats_shell"
exit $status
