#!/usr/bin/env bash
# Builds and runs every benchmark and prints one table of their figures
# (Markdown). Nothing is asserted. The connected runs take
# 2 x KESTRUNE_BENCH_SECONDS each (default 60: the whole run takes about
# eight minutes); KESTRUNE_BENCH_SECONDS=5 gives a quick run. Each
# benchmark's own output is kept in build/bench-results/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Every benchmark that shows a window shares one display: Xvfb when none is set.
if [ -z "${DISPLAY:-}" ]; then
  exec "$root/tests/with_display.sh" bash "$0" "$@"
fi
seconds=${KESTRUNE_BENCH_SECONDS:-60}
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" >/dev/null
build=$root/build
out=$build/bench-results
mkdir -p "$out"
rows=()
# Other work on the machine shows in every figure: the load is printed too.
load_before=$(cut -d' ' -f1 /proc/loadavg)

say() { echo "bench: $*" >&2; }
# value KEY LINE: the value of KEY=value in a line of key=value pairs.
value() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }
mb() { awk -v kb="$1" 'BEGIN { if (kb < 0) print "?"; else printf "%.0f MB", kb / 1024 }'; }
row() { rows+=("| $1 | $2 | $3 | $4 |"); }
# timed NAME COMMAND...: runs the command with its output in $out/NAME.txt
# and its peak memory (maximum resident set, as VmHWM) in $out/NAME.kb.
timed() {
  local name=$1
  shift
  /usr/bin/time -f %M -o "$out/$name.kb" "$@" >"$out/$name.txt"
}

# The real window connected to the simulator: idle, then 1,000 bytes a second
# shown as text and as hex.
for mode in idle text hex; do
  say "connected, $mode (2 x $seconds s)"
  line=$("$build/tests/bench/connected_run/connected_bench" --sim "$build/tests/sim/balance_sim" \
    --mode "$mode" --seconds "$seconds" | tee "$out/connected_$mode.txt")
  case $mode in
    idle) what="Connected, nothing arriving" ;;
    text) what="Connected, 1,000 bytes/s arriving, shown as text" ;;
    hex) what="Connected, 1,000 bytes/s arriving, shown as hex" ;;
  esac
  figure="CPU $(value cpu_percent "$line") % of one core (wake-ups/s: receive loop $(value loop_wakeups_per_s "$line"), $(value loop_us_per_wakeup "$line") µs CPU each; GUI thread $(value gui_wakeups_per_s "$line"); other threads $(value other_wakeups_per_s "$line")); GUI event latency $(value latency_mean_ms "$line") / $(value latency_p99_ms "$line") / $(value latency_max_ms "$line") ms"
  [ "$mode" = idle ] || figure="$figure; box grew $(value box_chars_per_s "$line") characters/s"
  row "$what" "CPU and wake-ups over $seconds s; then latency (mean / p99 / max) over $seconds s" "$figure" \
    "$(mb "$(value vmhwm_kb "$line")")"
done

# Time per shown chunk against the receive box's size (the receive loop's
# benchmark).
box_bench=$build/tests/bench/receive_box_bench
if [ -x "$box_bench" ]; then
  say "receive box"
  timed receive_box "$box_bench" --no-sweep
  peak=$(mb "$(cat "$out/receive_box.kb")")
  while IFS='|' read -r data size mean p95; do
    row "Receive box: $data, $size MB in the box" "GUI-thread time per shown chunk (mean / p95)" \
      "$mean / $p95 ms" "$peak (whole run)"
  done < <(sed -n '/^$/q; s/^\(.*[^ ]\)  *\([0-9][0-9]*\)  *\([0-9.][0-9.]*\)  *\([0-9.][0-9.]*\)$/\1|\2|\3|\4/p' \
    "$out/receive_box.txt")
else
  row "Receive box" "GUI-thread time per shown chunk" "not built (no $box_bench)" ""
fi

say "ExcelWrite"
tmp=$(mktemp -d)
timed excel "$build/tests/excel/excel_bench" "$tmp"
rm -rf "$tmp"
peak=$(mb "$(cat "$out/excel.kb")")
while read -r rowcount figures; do
  row "ExcelWrite, $rowcount rows in data.xls" "time per call (mean / median / max)" "$figures ms" "$peak (whole run)"
done < <(sed -n 's/^ *\([0-9]*\) rows: *\(.*\)$/\1 \2/p' "$out/excel.txt" | sed 's| */ *| / |g')
open_line=$(sed -n 's/^ExcelOpen of a 65000-row file, 10 calls: //p' "$out/excel.txt")
[ -z "$open_line" ] || row "ExcelOpen, 65000 rows" "time per call (mean / median / max)" "$open_line" "$peak (whole run)"

say "port"
timed port "$build/tests/bench/port_bench"
peak=$(mb "$(cat "$out/port.kb")")
while IFS= read -r text; do
  row "Serial port module on a pty" "${text%%:*}" "${text#*: }" "$peak (whole run)"
done <"$out/port.txt"

# Start-up on a display where a GTK program has already run (the bench
# starts the program once before the counted starts), beside the same empty
# frame in a bare wxWidgets program: the toolkit's share.
for program in run/kestrune tests/bench/startup_floor; do
  name=$(basename "$program")
  say "start-up of $name"
  line=$("$build/tests/bench/startup_bench" "$build/$program" 10 | tee "$out/startup_$name.txt")
  case $name in
    kestrune) what="Start-up of build/run/kestrune, no settings file" ;;
    *) what="Start-up of the same frame, empty, in a bare wxWidgets program (tests/bench/startup_floor.cpp)" ;;
  esac
  row "$what" "until its window is mapped, after one start that warms the display: median (min – max) of $(value runs "$line"); CPU until then (median)" \
    "$(value startup_median_ms "$line") ms ($(value startup_min_ms "$line") – $(value startup_max_ms "$line") ms); CPU $(value cpu_median_ms "$line") ms; the warming start: $(value first_ms "$line") ms" \
    "$(mb "$(value vmhwm_kb "$line")") (1 s after)"
done

echo
echo "Benchmarks on $(nproc) cores, $(date -u +%Y-%m-%d); load average $load_before at the start," \
  "$(cut -d' ' -f1 /proc/loadavg) at the end"
echo
echo "| Run | Measured | Figures | Peak memory (VmHWM) |"
echo "| --- | --- | --- | --- |"
printf '%s\n' "${rows[@]}"
