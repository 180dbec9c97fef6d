#!/usr/bin/env bash
# Installs what Tarnwick needs, builds it and starts the desktop program. Arguments are passed to
# it ("/TRAY", "/SECOND", ...). Without a display it says so and how to go on.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
twk_install_packages
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWK_BUILD_TESTS=OFF
cmake --build build -j2
exec ./build/src/app/tarnwick "$@"
