#!/usr/bin/env bash
# Open-ended fuzzing: builds the libFuzzer targets with clang under
# AddressSanitizer and UBSan (build-fuzz/) and runs each for SECONDS (default
# 300) from its committed corpus with a new seed, as many at once as there
# are cores. A failing input is copied into tests/fuzz/corpus/<name>/, where
# the test command runs it from then on: mend the fault, commit the input.
#   scripts/fuzz.sh [SECONDS] [NAME...]   (NAME: hex, excel, ...; default all)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
[ $# -gt 0 ] && shift
build=$root/build-fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKESTRUNE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$build" --target fuzz_all -j "$(nproc)" >/dev/null || exit 1

select=()
if [ $# -gt 0 ]; then
  select=(-R "^fuzz_($(IFS='|'; echo "$*"))\$")
fi
(cd "$build" && KESTRUNE_FUZZ_SECONDS=$seconds ctest -L fuzz "${select[@]}" -j "$(nproc)" \
  --timeout $((seconds + 600)) --output-on-failure)
status=$?
out=$build/tests/fuzz/out
for input in "$out"/fuzz_*-crash-* "$out"/fuzz_*-leak-* "$out"/fuzz_*-timeout-* "$out"/fuzz_*-oom-*; do
  [ -f "$input" ] || continue
  file=${input##*/fuzz_} # NAME-KIND-HASH; names have no dash
  name=${file%%-*}
  cp "$input" "$root/tests/fuzz/corpus/$name/${file#"$name"-}"
  echo "fuzz.sh: kept tests/fuzz/corpus/$name/${file#"$name"-}"
done
exit $status
