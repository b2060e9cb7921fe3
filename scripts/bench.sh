#!/usr/bin/env bash
# Builds and runs every benchmark and prints one table of their figures
# (Markdown). Nothing is asserted. The connected runs take
# 2 x KESTRUNE_BENCH_SECONDS each (default 60: the whole run takes about
# eight minutes); KESTRUNE_BENCH_SECONDS=5 gives a quick run. Each
# benchmark's own output is kept in build/bench-results/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Every benchmark that shows a window shares one display: a private Xvfb
# (never the desktop's, unless KESTRUNE_TEST_DISPLAY=1; see with_display.sh).
if [ -z "${KESTRUNE_BENCH_ON_DISPLAY:-}" ]; then
  KESTRUNE_BENCH_ON_DISPLAY=1 exec "$root/tests/with_display.sh" bash "$0" "$@"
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

# The spreadsheet layer, in a folder on the build's disk: /proc/self/io
# counts only what goes to a block device, nothing on tmpfs. Beside each
# figure, the same figure of the layout that rewrote the whole file at each
# reading, measured once before it was replaced.
say "ExcelWrite and ExcelOpen"
excel_dir=$build/bench-excel
mkdir -p "$excel_dir"
"$build/tests/excel/excel_bench" "$excel_dir" >"$out/excel.txt"
rm -rf "$excel_dir"
earlier=$root/tests/excel/bench_earlier_layout.txt
# excel_line FILE KIND MATCH: the line of that kind holding MATCH.
excel_line() { [ -f "$1" ] && grep -m1 "^$2 .*\\b$3\\b" "$1" || true; }
bytes() { awk -v b="$1" 'BEGIN { if (b >= 1048576) printf "%.1f MiB", b / 1048576; else printf "%.1f KiB", b / 1024 }'; }
# Milliseconds to three figures or whole ones.
ms() { awk -v v="$1" 'BEGIN { if (v >= 100) printf "%.0f", v; else if (v >= 10) printf "%.1f", v; else printf "%.2f", v }'; }
# beside NOW THEN: the figure, and the earlier layout's when there is one.
beside() { if [ -n "$2" ]; then echo "$1; earlier layout: $2"; else echo "$1"; fi; }
write_fig() {
  [ -z "$1" ] || echo "$(ms "$(value mean_ms "$1")") / $(ms "$(value median_ms "$1")") / $(ms "$(value max_ms "$1")") ms ($(value calls "$1") calls)"
}
disk_fig() { [ -z "$1" ] || echo "$(bytes "$(value bytes_per_reading "$1")"), max $(bytes "$(value max_bytes "$1")")"; }
open_fig() {
  [ -z "$1" ] || echo "$(ms "$(value mean_ms "$1")") ms (mean of $(value calls "$1")); resident $(mb "$(value rss_before_kb "$2")") before, $(mb "$(value rss_after_kb "$2")") after"
}
foreign_fig() { [ -z "$1" ] || echo "$(ms "$(value ms "$1")") ms"; }
for rowcount in 1000 65000 2000000; do
  rows_of=$(sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<"$rowcount")
  now=$(excel_line "$out/excel.txt" write "rows=$rowcount")
  then=$(excel_line "$earlier" write "rows=$rowcount")
  row "ExcelWrite, $rows_of rows in data.xls" "time per call, flushed to disk (mean / median / max)" \
    "$(beside "$(write_fig "$now")" "$(write_fig "$then")")" "$(mb "$(value hwm_kb "$now")") (with ExcelOpen)"
  now=$(excel_line "$out/excel.txt" disk "rows=$rowcount")
  then=$(excel_line "$earlier" disk "rows=$rowcount")
  row "ExcelWrite, $rows_of rows in data.xls" "bytes written to disk per reading (/proc/self/io write_bytes: mean, max)" \
    "$(beside "$(disk_fig "$now")" "$(disk_fig "$then")")" ""
  now=$(excel_line "$out/excel.txt" open "rows=$rowcount")
  then=$(excel_line "$earlier" open "rows=$rowcount")
  memory=$(excel_line "$out/excel.txt" memory "rows=$rowcount")
  row "ExcelOpen, $rows_of rows in data.xls (grown by saving: one commit per sheet)" "time per call; resident memory before the first and after the last call" \
    "$(beside "$(open_fig "$now" "$memory")" "$(open_fig "$then" "$(excel_line "$earlier" memory "rows=$rowcount")")")" \
    "$(mb "$(value hwm_kb "$memory")")"
done
now=$(excel_line "$out/excel.txt" newsheet "rows=[0-9]*")
[ -z "$now" ] || row "ExcelWrite of the reading that starts a new sheet, $(sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<"$(value rows "$now")") rows in data.xls" \
  "time; bytes written to disk (/proc/self/io write_bytes); growth of the file" \
  "$(ms "$(value ms "$now")") ms; $(bytes "$(value bytes "$now")"); file +$(bytes "$(value file_grew "$now")")" ""
now=$(excel_line "$out/excel.txt" pastcoverage "size=[0-9]*")
[ -z "$now" ] || row "ExcelOpen, data.xls a file of ours extended (sparse) to 64 GiB" \
  "time until it is judged not ours; resident memory it added" \
  "$(ms "$(value open_ms "$now")") ms; +$(value rss_grew_kb "$now") kB" "$(mb "$(value hwm_kb "$now")")"
for start in cfb text; do
  case $start in
    cfb) what="a compound document of another program" ;;
    text) what="text" ;;
  esac
  now=$(excel_line "$out/excel.txt" foreign "start=$start")
  then=$(excel_line "$earlier" foreign "start=$start")
  row "ExcelOpen + first ExcelWrite, data.xls a 1 GiB file starting as $what" \
    "time until it is passed over and the reading saved in data-1.xls" \
    "$(beside "$(foreign_fig "$now")" "$(foreign_fig "$then")")" "$(mb "$(value hwm_kb "$now")")"
done
[ ! -f "$earlier" ] || row "Earlier layout" "figures from tests/excel/bench_earlier_layout.txt" \
  "$(sed -n '1s/^# *//p' "$earlier")" ""
# The durability run only when asked for: 1,000 kills take many minutes.
if [ -n "${KESTRUNE_BENCH_KILLS:-}" ]; then
  say "writer killed $KESTRUNE_BENCH_KILLS times"
  line=$(bash "$root/scripts/kill_bench.sh" | tail -n 1) || true
  figure="$(value result "$line") over $(value kills "$line") kills, $(value seconds "$line") s"
  [ -n "$line" ] || figure="not run (see scripts/kill_bench.sh's message above)"
  row "ExcelWrite's writer killed (SIGKILL) at random moments" \
    "each kill followed by a check in xlrd: the file opens, every confirmed reading once and in order" "$figure" ""
fi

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
