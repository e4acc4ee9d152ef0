#!/usr/bin/env bash
# After a build, `scripts/run.sh` must add well under a second before the
# program starts. Times `scripts/run.sh --version` beside the built program's
# own `--version`, checks that run.sh's standard output is the program's alone,
# and fails when the median overhead passes LIMIT_MS (default 500).
# A benchmark: never part of the tests.
#   bench/run_startup.sh            (BUILD_DIR: build folder, default build; RUNS: default 15)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
runs="${RUNS:-15}"
limit_ms="${LIMIT_MS:-500}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ORVIK_WORK_DIR="$work/work"

echo "building (if needed) ..."
"$root/scripts/build.sh" 2>"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }

expected="$("$build/bin/orvik-ti" --version)"
got="$("$root/scripts/run.sh" --version 2>"$work/stderr")"
if [ "$got" != "$expected" ]; then
  echo "FAIL: scripts/run.sh --version printed '$got' on standard output, expected '$expected'" >&2
  exit 1
fi
if [ -s "$work/stderr" ]; then
  echo "FAIL: after a build, scripts/run.sh --version printed on standard error:" >&2
  cat "$work/stderr" >&2
  exit 1
fi

# shellcheck source=timing.sh
source "$root/bench/timing.sh"
# timed FILE COMMAND...: one run; appends its wall time in ms to FILE.
timed() {
  local file="$1"; shift
  local s e
  s=$(now_ns)
  "$@" >/dev/null 2>&1
  e=$(now_ns)
  echo $(( (e - s) / 1000000 )) >> "$file"
}
for _ in $(seq "$runs"); do
  timed "$work/script.ms" "$root/scripts/run.sh" --version
  timed "$work/program.ms" "$build/bin/orvik-ti" --version
done
script=$(median < "$work/script.ms")
program=$(median < "$work/program.ms")
overhead=$(awk -v a="$script" -v b="$program" 'BEGIN { print a - b }')
printf 'scripts/run.sh --version  median %6s ms\n' "$script"
printf 'orvik-ti --version        median %6s ms\n' "$program"
printf 'overhead of the script    median %6s ms (limit %s ms)\n' "$overhead" "$limit_ms"
awk -v o="$overhead" -v l="$limit_ms" 'BEGIN { exit !(o <= l) }' || { echo "FAIL: the script adds more than $limit_ms ms" >&2; exit 1; }
echo "ok"
