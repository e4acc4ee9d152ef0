# Shared by the TAXII benchmarks (sourced): a working folder with the
# configuration files, removed on exit with the process in $server (the
# server or the peer the benchmark started). Needs: root. Sets: work, server.
work="$(mktemp -d)"
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
# The program reads its configuration files from the working directory.
cp "$root"/config/*.yaml "$work/"
cd "$work"
