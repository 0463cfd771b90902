#!/usr/bin/env bash
# Builds tarnwick when needed and runs "tarnwick get" on the bundled demo database, in a throw-away HOME.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -x build/tarnwick ] || [ -n "$(find src CMakeLists.txt -newer build/tarnwick -print -quit)" ]; then
  scripts/setup.sh
  cmake -S . -B build -G Ninja
  cmake --build build
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config/tarnwick"
db=$PWD/demo/demo.kdbx
printf "database: '%s'\n" "${db//\'/\'\'}" >"$home/.config/tarnwick/tarnwick.yaml"

cat <<'TEXT'
Demo database: demo/demo.kdbx   master password: tarnwick-demo

  Passwords/Email/Gmail           correct-horse-battery
  Passwords/Email/Gmail old       old-staple-1999
  Passwords/Email/Work mail       W0rk-m4il!
  Passwords/Banking/Bank          vault-7243
  Passwords/Work/Servers/backup   b4ckup-s3rver
  Passwords/Wifi                  hunter2-wifi

Try a full path, an abbreviation (pass/em/work), or nothing at all to walk down the tree.
TEXT

args=("$@")
if [ ${#args[@]} -eq 0 ]; then
  read -r -p "Path to get (Enter for none): " path || true
  [ -n "${path:-}" ] && args=("$path")
fi

# The program needs an X display for the clipboard; without one, lend it a private X server.
run=(env -u XDG_CONFIG_HOME -u XDG_CONFIG_DIRS HOME="$home" build/tarnwick get "${args[@]}")
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  run=(xvfb-run -a "${run[@]}")
fi
"${run[@]}"
