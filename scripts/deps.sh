#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, only those missing.
set -euo pipefail
packages=(
  build-essential cmake pkg-config gettext
  libwxgtk3.2-dev libgtest-dev
  libgsf-1-dev
  xvfb xauth imagemagick xdotool xclip fonts-droid-fallback libx11-dev time
  python3 python3-xlrd gnumeric libreoffice-calc-nogui strace libfreexl-dev
  clang libclang-rt-14-dev
)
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
