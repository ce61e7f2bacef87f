#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libcurl4-openssl-dev libsodium-dev libarchive-dev zlib1g-dev libbrotli-dev
  nlohmann-json3-dev libicu-dev libplist-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # running
  xdg-utils pkexec
  # a Japanese font for the program's own texts (the update question)
  fonts-ipafont-gothic
  # tests
  xvfb xauth xdotool x11-utils imagemagick minisign tar gzip python3 openssl ca-certificates
  util-linux dbus-x11 at-spi2-core nodejs
)

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
