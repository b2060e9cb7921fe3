#!/usr/bin/env bash
# Installs what building and running the program needs (only what is
# missing), builds the program and its catalog, and starts it in its run
# folder build/run, where its data.xls lands. Run it as yourself; through
# sudo it installs as root and then builds and starts as the user who
# called sudo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/as_user.sh"
bash "$root/scripts/deps.sh" run
as_sudo_user "$root/scripts/run.sh" "$@"
check_owned run.sh "$root/build"
bash "$root/scripts/build.sh" -DKESTRUNE_TESTS=OFF
cd "$root/build/run"
exec ./kestrune
