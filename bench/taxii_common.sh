# Shared by the TAXII benchmarks (sourced): a working folder with the
# configuration files and a generated database of 100,000 enriched IOCs,
# removed on exit with the server, and the start of a server over it.
# Needs: root, cli, port. Sets: work, db, server; stop_taxii_server ends it.
work="$(mktemp -d)"
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
# The program reads its configuration files from the working directory.
cp "$root"/config/*.yaml "$work/"
cd "$work"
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
