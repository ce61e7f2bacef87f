#!/usr/bin/env bash
# Installs what is needed, builds the application and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j "$(nproc)" --target quilo_bundle
# Run the bundle's copy: an update replaces the bundle around the executable.
exec build/Quilo.app/Contents/MacOS/quilo-desktop
