#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"
# Bad input: every libFuzzer target for a bounded time under ASan and UBSan.
bash "$root/scripts/fuzz.sh" "${KESTRUNE_FUZZ_SECONDS:-20}"
cd "$root/build"
ctest --output-on-failure -j "$(nproc)"
