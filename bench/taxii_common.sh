# Shared by the TAXII server benchmarks (sourced): a working folder with the
# configuration files and a generated database of 100,000 enriched IOCs,
# removed on exit with the server, and the start of a server over it.
# Needs: root, cli, port. Sets: work, db, server; stop_taxii_server ends it.
# shellcheck source=taxii_workdir.sh
. "$root/bench/taxii_workdir.sh"
db="$work/taxii.db"
echo "generating 100000 IOCs ..."
"$root/bench/gen_db.sh" "$cli" "$db" 2000 100000

# Starts `taxii-serve` on 127.0.0.1:$port and waits until it answers; the
# arguments, if any, are a command that runs it (prlimit ...).
start_taxii_server() {
  "$@" "$cli" taxii-serve --bind "127.0.0.1:$port" --db-path "$db" >"$work/server.log" 2>&1 &
  server=$!
  for _ in $(seq 50); do
    curl -fsS -o /dev/null "http://127.0.0.1:$port/taxii2/" 2>/dev/null && break
    sleep 0.1
  done
  kill -0 "$server"
}

stop_taxii_server() {
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=""
}

# The running server's resident memory in kB.
rss_kb() { awk '/VmRSS/ { print $2 }' "/proc/$server/status"; }

# Five bursts of 32 parallel limit=5000 pages; sets start_rss, burst_rss
# (after them) and later_rss (5 s later), in kB.
measure_burst_memory() {
  local url="http://127.0.0.1:$port/taxii2/api/collections/orvik-public-iocs/objects/?limit=5000"
  start_rss=$(rss_kb)
  for _ in 1 2 3 4 5; do
    seq 32 | xargs -P32 -I{} curl -fsS -o /dev/null "$url"
  done
  burst_rss=$(rss_kb)
  sleep 5
  later_rss=$(rss_kb)
}
