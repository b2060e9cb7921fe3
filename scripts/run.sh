#!/usr/bin/env bash
# Installs what building and running the program needs (only what is
# missing), builds the program and its catalog, and starts it in its run
# folder build/run, where its data.xls lands.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" run
bash "$root/scripts/build.sh" -DKESTRUNE_TESTS=OFF
cd "$root/build/run"
exec ./kestrune
