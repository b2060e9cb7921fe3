#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then runs the tests
# labelled for each sanitizer in a build of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"
# Bad input: every libFuzzer target for a bounded time under ASan and UBSan.
bash "$root/scripts/fuzz.sh" "${KESTRUNE_FUZZ_SECONDS:-20}"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

# sanitized BUILD_DIR CMAKE_OPTION LABEL: builds everything with the option
# on and runs the tests carrying the label.
sanitized() {
  local dir="$root/$1"
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-D$2=ON" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" -L "$3")
}
sanitized build-tsan KESTRUNE_TSAN tsan
# Everything that runs under ThreadSanitizer runs under ASan and UBSan too.
sanitized build-asan KESTRUNE_ASAN 'tsan|asan'
