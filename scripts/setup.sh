#!/usr/bin/env bash
# Installs every Debian package that building, testing, packaging and the demo need; does nothing when all are present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgcrypt20-dev libargon2-dev libxml2-dev libyaml-cpp-dev zlib1g-dev libdeflate-dev
  libutf8proc-dev libkeyutils-dev libx11-6 libx11-dev libwayland-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 xvfb xauth xclip xsel xdotool xterm faketime hyperfine rofi keepassxc keyutils time util-linux gdb
  sway wl-clipboard copyq weston
  zsh fish man-db groff-base dpkg-dev file lintian binutils
  clang-16 libc++-16-dev libc++abi-16-dev libfuzzer-16-dev libclang-rt-16-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
