#!/usr/bin/env bash
# The durability benchmark: the spreadsheet layer's kill test with
# KESTRUNE_BENCH_KILLS (default 1,000) SIGKILLs of an appending writer at
# random moments, each followed by a check in the readers that the file opens
# and holds every confirmed reading once and in order. Prints the test's
# result lines and then one line:  kills=N result=passed|failed seconds=S
# The test's whole output is kept in build/bench-results/kills.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kills=${KESTRUNE_BENCH_KILLS:-1000}
# A kill test that does not read the count would run its own few kills and
# still pass.
if ! grep -q KESTRUNE_KILLS "$root/tests/excel/process_test.cpp"; then
  echo "kill_bench: the kill test in tests/excel/process_test.cpp does not take its count from KESTRUNE_KILLS" >&2
  exit 1
fi
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" >/dev/null
out=$root/build/bench-results
mkdir -p "$out"
start=$(date +%s)
result=passed
KESTRUNE_KILLS=$kills "$root/build/tests/excel/excel_tests" --gtest_filter='*Kill*' >"$out/kills.txt" 2>&1 ||
  result=failed
seconds=$(($(date +%s) - start))
grep -E '^\[ *(OK|FAILED|PASSED) *\]' "$out/kills.txt" || true
# A filter that matches nothing passes too.
grep -q '^\[ *OK *\]' "$out/kills.txt" || result=failed
echo "kills=$kills result=$result seconds=$seconds"
[ "$result" = passed ]
