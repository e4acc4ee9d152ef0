#!/usr/bin/env bash
# Builds the programs and tests with ThreadSanitizer (clang 14, in build-tsan
# or BUILD_DIR) and runs the tests under ctest. Every report, of a test
# program or of a program it starts, is written under <build>/tsan-reports;
# the run fails when there is one, and names the files. A developer's tool,
# not a CI stage.
#   scripts/tsan.sh [ctest arguments]   (e.g. -R test_taxii)
#   BUILD_DIR (default build-tsan), JOBS (default: the number of cores)
#
# Left out or left alone:
# - entries labelled "timing" (tests/CMakeLists.txt) check time or memory
#   bounds that the sanitizer's slowdown and shadow memory break without a
#   fault; `ctest -LE timing` leaves them out;
# - the PDF reader is built without the sanitizer, as under the other
#   sanitizers (src/pdf_reader/CMakeLists.txt);
# - the two tests that end a program by a signal skip themselves: the
#   sanitizer's run-time now and then loses a signal sent to a program that
#   waits (tests/support/sanitizer.h);
# - scripts/tsan.supp names code outside the project only (the software
#   OpenGL driver, libraries built without the sanitizer).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-tsan}"
jobs="${JOBS:-$(nproc)}"

CC=clang-14 CXX=clang++-14 BUILD_DIR="$build" JOBS="$jobs" \
  CMAKE_ARGS="-DORVIK_TSAN=ON -DORVIK_WERROR=ON ${CMAKE_ARGS:-}" "$root/scripts/build.sh"

reports="$build/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Each process writes its reports to a file of its own (race.<pid>), so a
# report from a program a test runs is seen even when the test reads that
# program's standard error.
export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp log_path=$reports/race second_deadlock_stack=1 ${TSAN_OPTIONS:-}"

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 1800 -LE timing "$@" || status=$?

shopt -s nullglob
found=("$reports"/race.*)
if [ ${#found[@]} -gt 0 ]; then
  count=$(cat "${found[@]}" | grep -c "^WARNING: ThreadSanitizer" || true)
  echo "ThreadSanitizer: $count report(s), in:"
  printf '  %s\n' "${found[@]}"
  exit 1
fi
echo "ThreadSanitizer: no report"
exit "$status"
