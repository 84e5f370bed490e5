#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Kiv need, when any is missing.
# Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential g++ clang cmake ninja-build pkg-config
  libgtest-dev libssl-dev
  libpng-dev libjpeg62-turbo-dev libgif-dev libtiff-dev python3-pil
  python3 zlib1g-dev zstd gzip tmux unicode-data tzdata
  libcairo2-dev libpango1.0-dev libharfbuzz-dev libfontconfig-dev fonts-dejavu-core libharfbuzz-bin
  libcurl4-openssl-dev
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxrender-dev xvfb xdotool xclip x11-utils x11-xserver-utils
  libxfixes-dev adwaita-icon-theme
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
