#!/usr/bin/env bash
# Installs what Tarnwick needs, builds it and starts it. Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
twk_install_packages
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWK_BUILD_TESTS=OFF
cmake --build build -j2
if [ "$#" -eq 0 ]; then set -- --help; fi
exec ./build/src/cli/tarnwick-cli "$@"
