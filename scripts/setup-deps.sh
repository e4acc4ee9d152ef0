#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the desktop program need.
# Idempotent: quick when everything is present.
set -euo pipefail
PKGS=(build-essential cmake ninja-build pkg-config ccache git
  libsqlite3-dev sqlite3 libcurl4-openssl-dev libcpp-httplib-dev libmicrohttpd-dev nlohmann-json3-dev
  libyaml-cpp-dev libpcre2-dev libgumbo-dev libxml2-dev
  libpoppler-cpp-dev libhowardhinnant-date-dev libsodium-dev libunistring-dev
  libimgui-dev libglfw3-dev libgl-dev libstb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  ca-certificates fonts-dejavu-core xvfb xauth libgl1-mesa-dri yara curl)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
