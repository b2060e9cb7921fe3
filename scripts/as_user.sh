# Sourced by run.sh and test.sh: who builds, and whether they own the build.
#
# Under sudo the packages are installed as root, but building and running
# happen as the user who called sudo: a build/ (and the settings and data.xls
# in it) made by root would later refuse that user ("Permission denied").
# Plain root (a CI machine, a root login) builds as root, as always.

# as_sudo_user SCRIPT ARGS...: when this is root through sudo, runs SCRIPT
# again as the user who called sudo, with the environment a program on that
# user's display needs; does not return then. Otherwise returns at once.
as_sudo_user() {
  if [ "$(id -u)" -ne 0 ] || [ -z "${SUDO_UID:-}" ] || [ "${SUDO_UID}" = 0 ]; then
    return 0
  fi
  local user home
  user=$(getent passwd "$SUDO_UID" | cut -d: -f1)
  home=$(getent passwd "$SUDO_UID" | cut -d: -f6)
  if [ -z "$user" ]; then
    echo "$(basename "$1"): run it as yourself, without sudo: bash $1" >&2
    exit 1
  fi
  if ! setpriv --reuid="$SUDO_UID" --regid="${SUDO_GID:-$SUDO_UID}" --init-groups test -r "$1"; then
    echo "$(basename "$1"): $user cannot read $1; clone the repository as $user and run it there" >&2
    exit 1
  fi
  # sudo keeps DISPLAY and XAUTHORITY but sets HOME to root's: X finds the
  # user's ~/.Xauthority through HOME. The session's runtime folder and
  # bus are the user's (GTK looks for them); sudo dropped their variables.
  local env=(HOME="$home" USER="$user" LOGNAME="$user")
  if [ -d "/run/user/$SUDO_UID" ]; then
    env+=(XDG_RUNTIME_DIR="/run/user/$SUDO_UID")
    [ -S "/run/user/$SUDO_UID/bus" ] && env+=(DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$SUDO_UID/bus")
  fi
  # setpriv, not su or runuser: no new session, so Ctrl+C in the terminal
  # still reaches the program; --init-groups brings the user's groups
  # (dialout) from /etc/group.
  exec setpriv --reuid="$SUDO_UID" --regid="${SUDO_GID:-$SUDO_UID}" --init-groups \
    env -u SUDO_UID -u SUDO_GID -u SUDO_USER -u SUDO_COMMAND "${env[@]}" bash "$@"
}

# check_owned SCRIPT DIR...: stops with one line when a DIR (or anything in
# it) belongs to someone else than whoever runs this, or when the folder
# that is to hold a missing DIR cannot be written. Root writes anywhere and
# is never stopped.
check_owned() {
  local script=$1 dir other me
  shift
  [ "$(id -u)" -eq 0 ] && return 0
  me=$(id -un)
  for dir in "$@"; do
    if [ -e "$dir" ]; then
      other=$(find "$dir" ! -user "$(id -u)" -printf '%u\n' -quit 2>/dev/null)
      if [ -n "$other" ]; then
        echo "$script: $dir belongs to $other; take it back with: sudo chown -R $me: $dir" >&2
        exit 1
      fi
    elif [ ! -w "$(dirname "$dir")" ]; then
      echo "$script: $(dirname "$dir") is not writable for $me; take it back with: sudo chown -R $me: $(dirname "$dir")" >&2
      exit 1
    fi
  done
}
