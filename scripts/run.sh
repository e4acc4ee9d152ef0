#!/usr/bin/env bash
# Builds if needed, then runs the program from ./work (a folder holding the
# shipped config files): `scripts/run.sh ingest` runs `orvik-ti ingest` into
# work/ti.db; `scripts/run.sh ui` opens the desktop program on it; any other
# arguments are passed to orvik-ti. The build's progress goes to standard
# error; standard output is the program's alone.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"
work="${ORVIK_WORK_DIR:-$root/work}"
mkdir -p "$work"
for f in feeds.yaml sources.yaml attack_map.yaml twitter.yaml; do
  [ -f "$work/$f" ] || cp "$root/config/$f" "$work/$f"
done
cd "$work"
if [ "${1:-}" = "ui" ]; then
  shift
  exec "$build/bin/orvik-ti-ui" "$@"
fi
exec "$build/bin/orvik-ti" "$@"
