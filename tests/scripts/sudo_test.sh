#!/usr/bin/env bash
# run.sh and test.sh through sudo, for a user made for this test, with a copy
# of the repository that belongs to that user: they install as root (nothing
# is missing here), then build and start the program as that user; a build
# that belongs to someone else, or a repository folder the user cannot
# write, stops them at once with one line saying what to type. sudo itself
# is played by its environment (SUDO_USER, SUDO_UID, SUDO_GID, HOME of root,
# DISPLAY kept), as sudo hands it to the script.
#   sudo_test.sh REPOSITORY   (on a display: tests/with_display.sh)
set -u
src=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: making a user for the test needs root"
  exit 77
fi
user=kestrune-t$$
work=$(mktemp -d /tmp/kestrune-sudo.XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  userdel -f -r "$user" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
useradd -m -s /bin/bash "$user" || exit 1
uid=$(id -u "$user")
gid=$(id -g "$user")
home=$(getent passwd "$user" | cut -d: -f6)
chmod 755 "$work"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A fresh copy of the repository without builds, belonging to the user.
fresh_copy() {
  rm -rf "$work/kestrune"
  mkdir "$work/kestrune"
  tar -C "$src" --exclude=./build --exclude='./build-*' --exclude=./.git -cf - . | tar -C "$work/kestrune" -xf -
  chown -R "$user:" "$work/kestrune"
}
as_user() { setpriv --reuid="$uid" --regid="$gid" --init-groups env HOME="$home" "$@"; }
sudo_env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb
  DISPLAY="$DISPLAY" SUDO_USER="$user" SUDO_UID="$uid" SUDO_GID="$gid" SUDO_COMMAND=/usr/bin/bash)
through_sudo() { env -i "${sudo_env[@]}" "$@"; }

# The user's own X cookie, where X looks without XAUTHORITY (which this
# user's session does not set): found only through the user's HOME.
as_user touch "$home/.Xauthority"
xauth extract - "$DISPLAY" | as_user xauth -q -f "$home/.Xauthority" merge -

repo=$work/kestrune
# script, what to plant, the one line expected on stderr.
check_refused() {
  local what=$1 script=$2 expected=$3
  shift 3
  local out rc
  out=$("$@" 2>&1 >/dev/null)
  rc=$?
  if [ $rc -eq 0 ]; then
    fail "$what: $script went on (exit 0)"
  elif [ "$out" != "$expected" ]; then
    fail "$what: $script said:"$'\n'"$out"$'\n'"instead of:"$'\n'"$expected"
  else
    echo "ok: $what: $out"
  fi
}

# The trap as it was: a build made through sudo holds root's settings file.
fresh_copy
mkdir -p "$repo/build/run/config"
chown -R "$user:" "$repo/build"
touch "$repo/build/run/config/config"
check_refused "run.sh through sudo, settings file of root" run.sh \
  "run.sh: $repo/build belongs to root; take it back with: sudo chown -R $user: $repo/build" \
  through_sudo bash "$repo/scripts/run.sh"
check_refused "run.sh as the user, settings file of root" run.sh \
  "run.sh: $repo/build belongs to root; take it back with: sudo chown -R $user: $repo/build" \
  as_user bash "$repo/scripts/run.sh"
rm -rf "$repo/build"
mkdir "$repo/build-tsan"
check_refused "test.sh through sudo, sanitizer build of root" test.sh \
  "test.sh: $repo/build-tsan belongs to root; take it back with: sudo chown -R $user: $repo/build-tsan" \
  through_sudo bash "$repo/scripts/test.sh"
rm -rf "$repo/build-tsan"
chown root: "$repo"
check_refused "run.sh through sudo, repository folder of root" run.sh \
  "run.sh: $repo is not writable for $user; take it back with: sudo chown -R $user: $repo" \
  through_sudo bash "$repo/scripts/run.sh"
chown "$user:" "$repo"

# The README's command through sudo: the program builds and runs as the user.
# Every step of the scripts execs the next, so the process started here ends
# up as the program.
env -i "${sudo_env[@]}" bash "$repo/scripts/run.sh" >"$work/run.out" 2>&1 &
pid=$!
started=$SECONDS
window=
while [ $((SECONDS - started)) -lt 600 ] && kill -0 "$pid" 2>/dev/null; do
  window=$(xdotool search --onlyvisible --pid "$pid" --name '^Kestrune V1.01$' 2>/dev/null | head -1)
  [ -n "$window" ] && break
  sleep 1
done
echo "window after $((SECONDS - started)) s"
if [ -z "$window" ]; then
  fail "run.sh through sudo showed no window:"$'\n'"$(tail -30 "$work/run.out")"
else
  owner=$(stat -c %U "/proc/$pid")
  [ "$owner" = "$user" ] || fail "the program runs as $owner, not as $user"
  [ "$(readlink "/proc/$pid/cwd")" = "$repo/build/run" ] || fail "the program runs in $(readlink "/proc/$pid/cwd")"
  kill -TERM "$pid"
  wait "$pid"
  rc=$?
  pid=
  [ $rc -eq 0 ] || fail "the program ended with $rc after SIGTERM"
  [ -f "$repo/build/run/config/config" ] || fail "no settings file was saved"
  others=$(find "$repo" ! -user "$user" -printf '%u %p\n' | head -5)
  [ -z "$others" ] || fail "files of someone else than $user:"$'\n'"$others"
fi

if [ $failures -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
