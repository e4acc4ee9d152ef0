#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (in build-fuzz, or in BUILD_DIR,
# which CI configures for its sanitizer tests too) and runs each one for a
# bounded time, several side by side. Fails when a target
# crashes, trips a sanitizer, leaks, runs out of memory or takes more than
# 2 s on one input.
#   scripts/fuzz.sh [target ...]      (default: every target)
#   FUZZ_TIME=<seconds per target> (default 30), BUILD_DIR (default build-fuzz),
#   FUZZ_JOBS=<targets run at once> (default JOBS, else the number of cores)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-fuzz}"
time_per_target="${FUZZ_TIME:-30}"
fx="$root/tests/fixtures"

# Seed folders and files of each target, from the test fixtures.
declare -A seeds=(
  [feed_parser]="$fx/fuzz/feed $fx/feeds"
  [article_text]="$fx/html $fx/summarizer/checkpoint.html $fx/summarizer/fortinet.html"
  [article_body]="$fx/html $fx/summarizer/checkpoint.html $fx/summarizer/fortinet.html"
  [summarize]="$fx/summarizer"
  [cleaners]="$fx/summarizer"
  [ioc_lines]="$fx/fuzz/ioc $fx/items/export_iocs.csv"
  [article_iocs]="$fx/fuzz/ioc $fx/summarizer"
  [rules]="$fx/fuzz/rules"
  [families]="$fx/fuzz/families"
  [x_settings]="$root/config/twitter.yaml $fx/fuzz/x_settings"
  [config]="$root/config"
  [dotenv]="$fx/fuzz/dotenv"
  [keystore]="$fx/fuzz/keystore"
  [url]="$fx/fuzz/url"
  [taxii]="$fx/fuzz/taxii"
)

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVIK_FUZZ=ON -DORVIK_BUILD_UI=OFF -DORVIK_BUILD_TESTS=OFF \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 ${CMAKE_ARGS:-}
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/*_fuzz.cpp; do
    name="$(basename "$src" .cpp)"
    targets+=("${name%_fuzz}")
  done
fi
cmake --build "$build" -j "${JOBS:-3}" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
# One target's run; its summary goes to <log>.summary, its status is the run's.
fuzz_one() {
  local t="$1" corpus="$build/fuzz-corpus/$1" artifacts="$build/fuzz-artifacts/$1"
  local log="$build/fuzz-logs/$1.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  for s in ${seeds[$t]:-}; do
    if [ -d "$s" ]; then find "$s" -maxdepth 1 -type f -exec cp -f {} "$corpus/" \;
    elif [ -f "$s" ]; then cp -f "$s" "$corpus/"; fi
  done
  if "$build/fuzz/fuzz_$t" -max_total_time="$time_per_target" -timeout=2 -rss_limit_mb=2048 \
       -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
    { echo "== fuzz $t (${time_per_target}s)"
      grep -E "^stat::number_of_executed_units" "$log" | sed "s/^/   /" || true; } >"$log.summary"
  else
    { echo "== fuzz $t (${time_per_target}s)"
      echo "!! fuzz $t failed; inputs in $artifacts, log $log"
      grep -E "ERROR|SUMMARY|runtime error|Test unit written|timeout" "$log" | head -20 || true; } >"$log.summary"
    return 1
  fi
}

# The targets run side by side, as many at a time as there are jobs (each
# one is single-threaded); summaries are printed in target order.
parallel="${FUZZ_JOBS:-${JOBS:-$(nproc)}}"
declare -A pid_of=()
failed=()
running=()
wait_first() {
  local t="${running[0]}"
  running=("${running[@]:1}")
  wait "${pid_of[$t]}" || failed+=("$t")
}
for t in "${targets[@]}"; do
  [ ${#running[@]} -lt "$parallel" ] || wait_first
  fuzz_one "$t" &
  pid_of[$t]=$!
  running+=("$t")
done
while [ ${#running[@]} -gt 0 ]; do wait_first; done
for t in "${targets[@]}"; do cat "$build/fuzz-logs/$t.log.summary"; done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}"
  exit 1
fi
echo "all ${#targets[@]} fuzz targets passed"
