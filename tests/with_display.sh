#!/usr/bin/env bash
# Runs a command on a private Xvfb of its own, never on the user's display:
# under a desktop's window manager windows get other sizes (a title bar takes
# part of the frame) and the tests' clicks would land in the user's session.
#
#   with_display.sh [--wm] COMMAND...
#
# --wm also runs a window manager (openbox) on that display, started before
# the command. KESTRUNE_TEST_DISPLAY=1 runs the command on the current
# $DISPLAY instead, for watching the tests (they expect no window manager
# there unless --wm is given).
set -u
wm=false
if [ "${1:-}" = "--wm" ]; then
  wm=true
  shift
fi
if [ "${KESTRUNE_TEST_DISPLAY:-}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi

dir=$(mktemp -d /tmp/kestrune-display.XXXXXX) || exit 1
xvfb=
wmpid=
cleanup() {
  [ -n "$wmpid" ] && kill "$wmpid" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The server picks a free display number itself (-displayfd) and says which
# once it accepts connections: two runs started at once (ctest -j, several
# checkouts on one machine) never race for a number as xvfb-run -a can. It
# reads every cookie in its authority file whatever display the entry names.
cookie=$(mcookie)
: >"$dir/server"
: >"$dir/client"
xauth -q -f "$dir/server" add :0 MIT-MAGIC-COOKIE-1 "$cookie"
mkfifo "$dir/number"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -auth "$dir/server" 3>"$dir/number" \
  >"$dir/xvfb.log" 2>&1 &
xvfb=$!
number=
read -r -t 60 number <"$dir/number"
if [ -z "$number" ]; then
  echo "with_display.sh: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
export XAUTHORITY="$dir/client"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$cookie"

if $wm; then
  # openbox runs --startup once it manages the screen.
  openbox --sm-disable --startup "touch $dir/wm-ready" >"$dir/wm.log" 2>&1 &
  wmpid=$!
  for _ in $(seq 600); do
    [ -e "$dir/wm-ready" ] && break
    kill -0 "$wmpid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -e "$dir/wm-ready" ]; then
    echo "with_display.sh: the window manager did not start:" >&2
    cat "$dir/wm.log" >&2
    exit 1
  fi
fi

"$@"
