#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the desktop program need.
#   scripts/setup-deps.sh          checks the packages only when this script or the
#                                  package list changed since the last check,
#                                  remembered by a stamp file in the build folder
#   scripts/setup-deps.sh --full   apt-get update, then installs the whole list (CI)
# While another apt or dpkg holds a package lock, this waits for it, up to
# 10 minutes.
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
# The STIX schema checks run node and npm. Ones already on PATH are kept as
# they are: a node installed some other way (not by a package, or by one
# that carries its own npm, so that dpkg reports npm as not installed) is
# not replaced by Debian's.
command -v node >/dev/null 2>&1 || PKGS+=(nodejs)
command -v npm >/dev/null 2>&1 || PKGS+=(npm)
APT=(apt-get -o DPkg::Lock::Timeout=600)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
# apt-get update fails at once when another apt holds the lists lock (the
# wait above is for dpkg's lock only): it is tried again meanwhile, for as
# long.
apt_update() {
  local log status waited=0
  log="$(mktemp)"
  while :; do
    $SUDO "${APT[@]}" update 2>&1 | tee "$log" && status=0 || status=$?
    if [ "$status" -eq 0 ] || ! grep -qF /var/lib/apt/lists/lock "$log" || [ "$waited" -ge 600 ]; then
      break
    fi
    sleep 10
    waited=$((waited + 10))
  done
  rm -f "$log"
  return "$status"
}
script_sum="$({ cat "$0"; printf '%s\n' "${PKGS[@]}"; } | sha256sum | cut -d' ' -f1)"

if [ "${1:-}" = "--full" ]; then
  apt_update
  DEBIAN_FRONTEND=noninteractive $SUDO "${APT[@]}" install -y "${PKGS[@]}"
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
    apt_update >&2
    DEBIAN_FRONTEND=noninteractive $SUDO "${APT[@]}" install -y "${missing[@]}" >&2
  fi
fi
mkdir -p "$build"
echo "$script_sum" >"$stamp"
