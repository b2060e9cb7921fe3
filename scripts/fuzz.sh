#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and UBSan
# (build-fuzz/) and runs each for SECONDS (default 20) over its corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DKESTRUNE_FUZZ=ON \
  -DKESTRUNE_FUZZ_SECONDS="$seconds" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-fuzz" --target fuzz_all -j "$(nproc)"
cd "$root/build-fuzz"
ctest -L fuzz --output-on-failure -j "$(nproc)"
