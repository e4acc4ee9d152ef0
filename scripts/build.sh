#!/usr/bin/env bash
# Configures (once) and builds into build/ (or $BUILD_DIR). Everything it
# prints, the build's progress included, goes to standard error, so that a
# program started after it keeps its standard output to itself.
set -euo pipefail
exec 1>&2
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
jobs="${JOBS:-$(nproc)}"
"$root/scripts/setup-deps.sh"
# Paths relative to the checkout, so ccache hits across clones on one machine.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
if [ ! -f "$build/build.ninja" ]; then
  echo "First build into $build with $jobs job(s): this takes a while (many minutes on a small machine);"
  echo "later builds only redo what changed."
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" ${CMAKE_ARGS:-}
fi
# One line per step with the share done; nothing when there is nothing to do
# (the check of the source folders, run every time, is not shown).
export NINJA_STATUS="${NINJA_STATUS:-[%f/%t %p] }"
cmake --build "$build" -j "$jobs" | sed -u -e '/^ninja: no work to do\.$/d' -e '/Re-checking globbed directories\.\.\.$/d'
