#!/usr/bin/env bash
# Installs the Debian packages that are missing, only those.
#   deps.sh run:  what building and running the program needs
#   deps.sh test: that, and what the tests and benchmarks need
set -euo pipefail
what=${1:-test}
# The compiler and build tools, the toolkit, gettext for the catalog; GTK's SVG image loader
# (only recommended by GTK, without it every start warns about its icons) and
# a font with Chinese characters for the Simplified Chinese interface.
run=(
  build-essential cmake pkg-config gettext
  libwxgtk3.2-dev
  librsvg2-common fonts-droid-fallback
)
# GoogleTest; Xvfb and X tools for the GUI and end-to-end tests; the
# spreadsheet readers that check data.xls; clang with libFuzzer and the
# sanitizer runtimes; llvm-symbolizer for sanitizer reports with function
# names; socat for virtual serial pairs; exFAT on a loop file (a USB
# stick's file system: no unnamed files, no hard links) for the first-save
# tests; openbox, a window manager for the tests of the window under one.
test=(
  libgtest-dev
  xvfb xauth imagemagick xdotool xclip libx11-dev time
  python3 python3-xlrd gnumeric libfreexl-dev libreoffice-calc-nogui strace
  clang libclang-rt-14-dev llvm
  socat openbox
  exfat-fuse exfatprogs
)
case $what in
  run) packages=("${run[@]}") ;;
  test) packages=("${run[@]}" "${test[@]}") ;;
  *) echo "usage: deps.sh run|test" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
