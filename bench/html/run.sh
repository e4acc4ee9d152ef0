#!/usr/bin/env bash
# HTML parsing per page: gumbo (this program's parser) beside libxml2's HTML
# parser, and the article-text routines, on 50 pages of the ingest benchmark
# and on every HTML fixture of the tests. Items per second = pages per second.
#   bench/html/run.sh     (BENCH_BUILD: build folder with -DORVIK_BUILD_BENCH=ON, default build-bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BENCH_BUILD:-$root/build-bench}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_BUILD_BENCH=ON \
    -DORVIK_BUILD_TESTS=OFF -DORVIK_BUILD_UI=OFF >/dev/null
fi
cmake --build "$build" -j "${JOBS:-3}" --target bench_html >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 - "$root/bench/ingest/site.py" "$work" <<'PY'
import importlib.util, sys
site_module = importlib.util.spec_from_file_location("site_pages", sys.argv[1])
site = importlib.util.module_from_spec(site_module)
site_module.loader.exec_module(site)
for f in range(5):
    for e in range(10):
        open("%s/page_%d_%d.html" % (sys.argv[2], f, e), "wb").write(site.page(f, e))
PY
args=()
for f in "$work"/page_*.html; do args+=("bench=$f"); done
while IFS= read -r f; do args+=("fixtures=$f"); done < <(find "$root/tests/fixtures" -name '*.htm*' | sort)
"$build/bench/html/bench_html" --benchmark_min_time=0.5 "${args[@]}"
