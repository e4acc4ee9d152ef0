# Shared by the benchmarks that time whole commands (sourced).
# now_ns: the wall clock in nanoseconds.
now_ns() { date +%s%N; }
# median: the median of the numbers on standard input, one per line.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# make_work: a scratch folder in $work, removed on exit after the loopback
# site that start_site started, if any, is stopped.
make_work() {
  work="$(mktemp -d)"
  server_pid=""
  trap cleanup_work EXIT
}
cleanup_work() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
# start_site CMD...: runs CMD in the background, a site that prints its port
# on its first line, and sets $port once it has.
start_site() {
  "$@" > "$work/port" &
  server_pid=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  port="$(head -n1 "$work/port")"
  [ -n "$port" ] || { echo "the loopback site did not start" >&2; exit 1; }
}
