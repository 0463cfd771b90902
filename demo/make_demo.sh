#!/usr/bin/env bash
# Writes demo/demo.kdbx, the bundled demo database, with keepassxc-cli; run again only to remake it.
set -euo pipefail
cd "$(dirname "$0")"

master='tarnwick-demo'
out=demo.kdbx
rm -f "$out"

printf '%s\n%s\n' "$master" "$master" | keepassxc-cli db-create -q -p -t 100 "$out"
for group in Email Banking Work Work/Servers; do
  printf '%s\n' "$master" | keepassxc-cli mkdir -q "$out" "$group"
done
add() {  # entry path, user name, password
  printf '%s\n%s\n' "$master" "$3" | keepassxc-cli add -q -u "$2" -p "$out" "$1"
}
add Email/Gmail alice@example.com 'correct-horse-battery'
add 'Email/Gmail old' alice.old@example.com 'old-staple-1999'
add 'Email/Work mail' alice@work.example 'W0rk-m4il!'
add Banking/Bank alice 'vault-7243'
add Work/Servers/backup root 'b4ckup-s3rver'
add Wifi home 'hunter2-wifi'
printf '%s\n' "$master" | keepassxc-cli ls -q -R -f "$out"
