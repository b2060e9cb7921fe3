#!/usr/bin/env bash
# Runs one libFuzzer target over its committed corpus and prints one line, or
# on a failure the input, the reason and the top of the report.
#   run_fuzz.sh TARGET CORPUS_DIR OUT_DIR [LIBFUZZER_OPTION...]
#
# The target's own standard error is discarded (-close_fd_mask=2; libFuzzer
# and the sanitizers report through a copy of it): the code under test may
# print a line for every input. The whole log stays in OUT_DIR/NAME.log and a
# failing input in OUT_DIR/NAME-crash-*, -leak-*, -timeout-* or -oom-*.
set -uo pipefail
target=$1 corpus=$2 out=$3
shift 3
name=$(basename "$target")
mkdir -p "$out"
log=$out/$name.log
rm -f "$out/$name"-*
# KESTRUNE_FUZZ_SECONDS (scripts/fuzz.sh): fuzzing for that long from a new
# seed instead of the fixed runs.
if [ -n "${KESTRUNE_FUZZ_SECONDS:-}" ]; then
  args=()
  for a in "$@"; do
    case $a in -runs=* | -seed=*) ;; *) args+=("$a") ;; esac
  done
  set -- "${args[@]}" -max_total_time="$KESTRUNE_FUZZ_SECONDS"
fi
# New inputs go to a fresh folder: every run starts from the committed corpus
# alone and the source tree is never written.
work=$(mktemp -d "${TMPDIR:-/tmp}/$name-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The same inputs from a fixed seed every time: no address-space
# randomization (libFuzzer keys its table of recent comparisons by code
# address) and no rereading of the work folder every second (-reload=0).
norandom=()
if [ -z "${KESTRUNE_FUZZ_SECONDS:-}" ]; then
  set -- -reload=0 "$@"
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    norandom=(setarch "$(uname -m)" -R)
  fi
fi
"${norandom[@]}" "$target" -close_fd_mask=2 -artifact_prefix="$out/$name-" -timeout=120 -rss_limit_mb=2048 "$@" \
  "$work" "$corpus" >"$log" 2>&1
status=$?
if [ $status -eq 0 ]; then
  echo "$name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" | tail -1)," \
    "from $(find "$corpus" -type f | wc -l) corpus inputs"
  exit 0
fi
input=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
echo "$name FAILED (exit $status) on ${input:-an input that was not written}"
# The reason: a target's own check, the sanitizer's or libFuzzer's verdict.
grep -E '^check failed: |ERROR: |^SUMMARY: ' "$log" | head -n 6 ||
  grep -vE '^(INFO|MS|Base64|artifact_prefix|#[0-9]+)\b|^$' "$log" | tail -n 4
# The first stack, where the report has one, without the frames of the
# sanitizer runtime, libFuzzer and the C library's abort.
awk '/^ *#[0-9]+ / {
       seen = 1
       if ($0 ~ /compiler-rt\/|in fuzzer::|in __sanitizer|in __interceptor|in (__GI_)?(raise|abort)|in __pthread_kill|in pthread_kill|libc\.so|in __libc_start|in _start/) next
       print; if (++n == 10) exit; next
     }
     seen { exit }' "$log"
echo "full report: $log"
exit 1
