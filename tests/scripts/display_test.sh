#!/usr/bin/env bash
# tests/with_display.sh: a private Xvfb even when DISPLAY names the user's
# display, openbox on it with --wm, the user's display only when asked
# (KESTRUNE_TEST_DISPLAY=1), the command's exit status, and several started
# at once each on a display of its own.
#   display_test.sh PATH/TO/with_display.sh
set -u
wrap=$1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
out=$(DISPLAY=:987 bash "$wrap" sh -c 'echo "$DISPLAY"; xdotool getdisplaygeometry')
display=$(echo "$out" | head -1)
[ "$display" != ":987" ] && [ -n "$display" ] || fail "ran on the user's display $display"
[ "$(echo "$out" | tail -1)" = "1024 768" ] || fail "no usable display: $out"
# A window manager answers for the current desktop; a bare server has none.
DISPLAY=:987 bash "$wrap" xdotool get_desktop >/dev/null 2>&1 && fail "a window manager without --wm"
DISPLAY=:987 bash "$wrap" --wm xdotool get_desktop >/dev/null 2>&1 || fail "no window manager with --wm"
[ "$(DISPLAY=:987 KESTRUNE_TEST_DISPLAY=1 bash "$wrap" sh -c 'echo "$DISPLAY"')" = ":987" ] ||
  fail "KESTRUNE_TEST_DISPLAY=1 did not keep DISPLAY"
bash "$wrap" sh -c 'exit 7'
[ $? -eq 7 ] || fail "the exit status was not passed on"
dir=$(mktemp -d)
for i in 1 2 3 4 5 6; do
  bash "$wrap" sh -c 'xdotool getdisplaygeometry >/dev/null && echo "$DISPLAY"; sleep 2' >"$dir/$i" 2>&1 &
done
wait
seen=$(cat "$dir"/* | sort | uniq | wc -l)
[ "$seen" -eq 6 ] || fail "six at once got $seen displays: $(cat "$dir"/*)"
rm -rf "$dir"
if [ $failures -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
