#!/usr/bin/env bash
# Times `orvik-ti list` and `stats` on a database of 100,000 items beside the
# sqlite3 shell running the same queries, with the peak memory of each, and
# `list` again on a database whose every item URL carries a query
# ("?utm_source=feed&id=N", as feed links often do); fails when `list` takes
# more than 1.4 times the shell (1.6 times with the queries) or `stats` more
# than 1.2 times. A benchmark: never part of the tests.
#   bench/list_stats.sh            (BUILD_DIR: build folder, default build; RUNS: default 5)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${ORVIK_TI:-${BUILD_DIR:-$root/build}/bin/orvik-ti}"
runs="${RUNS:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The program reads its configuration files from the working directory.
cp "$root"/config/*.yaml "$work/"
cd "$work"
db="$work/bench.db"
query_db="$work/query.db"
command -v sqlite3 >/dev/null || { echo "sqlite3 shell missing (Debian package sqlite3)"; exit 1; }
echo "generating 100000 items, 300000 IOCs, twice (the second with queries in the item URLs) ..."
"$root/bench/gen_db.sh" "$cli" "$db" 100000 300000
"$root/bench/gen_db.sh" "$cli" "$query_db" 100000 300000 "utm_source=feed&id="

list_sql="SELECT source, title, author, published_at, country, confidence, item_url FROM items WHERE datetime(COALESCE(published_at, first_seen_at)) >= datetime('now','-14 days') AND is_junk=0 ORDER BY datetime(COALESCE(published_at, first_seen_at)) DESC, id DESC LIMIT 100000;"
stats_sql="SELECT COUNT(*) FROM items WHERE datetime(first_seen_at) >= datetime('now', '-14 days') AND is_junk=0; SELECT i.type, COUNT(*) FROM iocs i JOIN items it ON i.item_id = it.id WHERE datetime(it.first_seen_at) >= datetime('now', '-14 days') AND it.is_junk=0 GROUP BY i.type ORDER BY COUNT(*) DESC, i.type;"

# Rounds are interleaved (the program, then the shell, for each command);
# medians of wall time and of peak memory are reported.
# shellcheck source=timing.sh
source "$root/bench/timing.sh"
# timed NAME COMMAND...: one run; appends its wall ms and peak kB to $work/NAME.ms and NAME.kb.
timed() {
  local name="$1"; shift
  local s e
  s=$(now_ns)
  /usr/bin/time -f "%M" -o "$work/$name.rss" "$@" >/dev/null
  e=$(now_ns)
  echo $(( (e - s) / 1000000 )) >> "$work/$name.ms"
  cat "$work/$name.rss" >> "$work/$name.kb"
}

for _ in $(seq "$runs"); do
  timed list_ours "$cli" --db "$db" list --limit 100000
  timed list_shell sqlite3 -readonly "$db" "$list_sql"
  timed query_list_ours "$cli" --db "$query_db" list --limit 100000
  timed query_list_shell sqlite3 -readonly "$query_db" "$list_sql"
  timed stats_ours "$cli" --db "$db" stats
  timed stats_shell sqlite3 -readonly "$db" "$stats_sql"
done

status=0
compare() {
  local name="$1" target="$2"
  local ours shell ratio verdict="ok"
  ours=$(median < "$work/${name}_ours.ms")
  shell=$(median < "$work/${name}_shell.ms")
  ratio=$(awk -v a="$ours" -v b="$shell" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  if awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r > t) }'; then verdict="SLOWER than ${target}x"; status=1; fi
  printf '%-10s orvik-ti %6s ms %7s kB peak   sqlite3 %6s ms %7s kB peak   ratio %s (target %s)   %s\n' "$name" \
    "$ours" "$(median < "$work/${name}_ours.kb")" "$shell" "$(median < "$work/${name}_shell.kb")" "$ratio" "$target" "$verdict"
}
echo "medians of $runs interleaved runs, 100000 items:"
compare list 1.4
compare query_list 1.6
compare stats 1.2
exit $status
