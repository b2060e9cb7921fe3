#!/usr/bin/env bash
# Configures and builds into build/ (the program lands in build/run/), with
# the tests unless -DKESTRUNE_TESTS=OFF is given.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_TESTS=ON "$@" >/dev/null
cmake --build "$root/build" -j "$(nproc)"
