#!/usr/bin/env bash
# What the benchmarks need beyond the product's own dependencies
# (scripts/install-deps.sh): Chromium, the app window users pick instead.
# The product's tests never need it.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
if ! dpkg -s chromium >/dev/null 2>&1; then
  apt-get update
  apt-get install -y chromium
fi
