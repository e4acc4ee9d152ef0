#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the desktop program need.
#   scripts/setup-deps.sh          checks the packages only when this script (and so
#                                  the package list) changed since the last check,
#                                  remembered by a stamp file in the build folder
#   scripts/setup-deps.sh --full   apt-get update, then installs the whole list (CI)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
stamp="$build/.setup-deps.stamp"
PKGS=(build-essential cmake ninja-build pkg-config ccache git
  libsqlite3-dev sqlite3 libcurl4-openssl-dev libcpp-httplib-dev libmicrohttpd-dev nlohmann-json3-dev
  libyaml-cpp-dev libpcre2-dev libgumbo-dev libxml2-dev
  libpoppler-cpp-dev libhowardhinnant-date-dev libsodium-dev libunistring-dev
  libimgui-dev libglfw3-dev libgl-dev libstb-dev
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  clang-14 libclang-rt-14-dev
  ca-certificates fonts-dejavu-core xvfb xauth libgl1-mesa-dri yara curl)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
script_sum="$(sha256sum "$0" | cut -d' ' -f1)"

if [ "${1:-}" = "--full" ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${PKGS[@]}"
elif [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$script_sum" ]; then
  exit 0
else
  # One query for the whole list; a package dpkg does not know is missing.
  installed="$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PKGS[@]}" 2>/dev/null || true)"
  missing=()
  for p in "${PKGS[@]}"; do
    grep -qx "$p installed" <<<"$installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing ${#missing[@]} Debian package(s) the build needs: ${missing[*]}" >&2
    $SUDO apt-get update >&2
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}" >&2
  fi
fi
mkdir -p "$build"
echo "$script_sum" >"$stamp"
