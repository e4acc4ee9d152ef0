#!/usr/bin/env bash
# The TAXII pull (`taxii-ingest`) against a peer on 127.0.0.1
# (bench/taxii_peer.py): three objects of about 8 MB nested 500 deep in one
# page beside the same bytes without the nesting, then a cursor server (one
# `next` token for the whole session) of COUNT objects. For each: wall time,
# the pull's peak memory, its exit status and the rows stored.
# A benchmark: never part of the tests.
#   bench/taxii_pull.sh [PROGRAM]    (COUNT: objects of the cursor peer, default 1954;
#                                     PAGE: its largest page, default 100;
#                                     CORES: the cores the pull may use, default "0,1")
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)/.."
cli="$(realpath "${1:-${ORVIK_TI:-${BUILD_DIR:-$root/build}/bin/orvik-ti}}")"
port="${PORT:-18642}"
cores="${CORES:-0,1}"
# The peer runs as $server.
# shellcheck source=taxii_workdir.sh
. "$root/bench/taxii_workdir.sh"
# shellcheck source=timing.sh
. "$root/bench/timing.sh"

pull() {
  local mode=$1
  python3 "$root/bench/taxii_peer.py" "$mode" "$port" "${COUNT:-1954}" "${PAGE:-100}" >"$work/peer.out" &
  server=$!
  for _ in $(seq 100); do grep -q ready "$work/peer.out" 2>/dev/null && break; sleep 0.1; done
  rm -f "$work/pulled.db"
  local start end status=0
  start=$(now_ns)
  taskset -c "$cores" /usr/bin/time -f '%M' -o "$work/peak" \
    "$cli" taxii-ingest --server "http://127.0.0.1:$port/taxii/" --db-path "$work/pulled.db" \
    >"$work/out" 2>"$work/err" || status=$?
  end=$(now_ns)
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=""
  printf '%-7s %8.2f s  peak %7s kB  exit %s  rows %s\n' "$mode" "$(echo "($end - $start) / 1000000000" | bc -l)" \
    "$(tail -n 1 "$work/peak")" "$status" "$(sqlite3 "$work/pulled.db" 'SELECT COUNT(*) FROM stix_objects')"
  cat "$work/out" "$work/err" | grep -v '^\[taxii\] \(connected\|using\)' | sed 's/^/    /' || true
}

echo "taxii-ingest on cores $cores: $cli"
pull flat
pull deep
pull cursor
