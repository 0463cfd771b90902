#!/usr/bin/env bash
# The rofi command with its keyring cache warm, beside keepassxc-cli on the same files: hyperfine
# tables with ratios, the calls after a save elsewhere, and what the keyring holds for a database.
# Makes its own files (pykeepass from the Debian package python3-pykeepass sets the Argon2
# parameters) in a throw-away HOME and forgets their cache at the end. Needs build/tarnwick.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=$(realpath "${TARNWICK_BIN:-build/tarnwick}")
[ -x "$bin" ] || { echo "build first: $bin is missing" >&2; exit 1; }
for tool in hyperfine keepassxc-cli keyctl xclip; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
/usr/bin/python3 -c "import pykeepass" 2>/dev/null || { echo "needs python3-pykeepass" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"; fi

work=$(mktemp -d /tmp/tarnwick-bench-XXXXXX)
password=bench-master-7
printf '%s\n' "$password" >"$work/password"
export HOME=$work/home
unset XDG_CONFIG_HOME XDG_CONFIG_DIRS WAYLAND_DISPLAY
mkdir -p "$HOME/.config/tarnwick"
forget() {
  local ring
  if ring=$(keyctl search @u keyring "tarnwick:$1" 2>/dev/null); then keyctl invalidate "$ring"; fi
}
trap 'for f in "$work"/*.kdbx; do forget "$f"; done; rm -rf "$work"' EXIT

# name memory-MiB passes lanes: a KDBX 4 file with Argon2d and 5 groups of 20 entries.
make_db() {
  /usr/bin/python3 - "$work/$1.kdbx" "$password" "$2" "$3" "$4" <<'PY'
import sys
from pykeepass import create_database
path, password, mib, passes, lanes = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
kp = create_database(path, password=password)
kdf = kp.kdbx.header.value.dynamic_header.kdf_parameters.data.dict
kdf["M"].value, kdf["I"].value, kdf["P"].value = mib * 1024 * 1024, passes, lanes
del kp.kdbx.header["data"]  # else the header's old bytes are written back unchanged
for g in range(5):
    group = kp.add_group(kp.root_group, "Group %d" % g)
    for e in range(20):
        kp.add_entry(group, "Entry %d" % e, "user%d" % e, "pw-%d-%d" % (g, e))
kp.save()
PY
}

use_db() { printf 'database: %s\n' "$1" >"$HOME/.config/tarnwick/tarnwick.yaml"; }

# Milliseconds one call takes, output dropped.
ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}

echo "tarnwick: $bin"
echo "machine: $(nproc) cores, maybe shared with other work: compare the ratios within one run"
echo

make_db argon2d-64MiB-10-2 64 10 2
make_db keepassxc-default 64 22 2

for name in argon2d-64MiB-10-2 keepassxc-default; do
  db=$work/$name.kdbx
  use_db "$db"
  forget "$db"
  echo "== $name: first call, derives and caches: $(ms "$bin" rofi "$password") ms"
  root=$("$bin" rofi | head -1 | cut -d/ -f1)
  # No shell between hyperfine and the programs; keepassxc-cli gets its password through one sh.
  hyperfine -N --warmup 3 --runs 30 --style basic --export-json "$work/$name.json" \
    -n "tarnwick rofi (listing)" "'$bin' rofi" \
    -n "tarnwick rofi (pick)" "'$bin' rofi '$root/Group 2/Entry 7'" \
    -n "keepassxc-cli ls -q -R -f" "sh -c \"exec keepassxc-cli ls -q -R -f '$db' < '$work/password'\""
  /usr/bin/python3 - "$work/$name.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
peer = results["keepassxc-cli ls -q -R -f"]["mean"]
print("| command | mean ms | ± ms | keepassxc-cli / this |")
print("|---|---|---|---|")
for name, r in results.items():
    print("| %s | %.1f | %.1f | %.1f |" % (name, r["mean"] * 1e3, r["stddev"] * 1e3, peer / r["mean"]))
PY
  echo
done

db=$work/keepassxc-default.kdbx
use_db "$db"
echo "== a save elsewhere (keepassxc-cli add, new salt), then three calls:"
printf '%s\n' "$password" | keepassxc-cli add -q "$db" "Added" >/dev/null
for call in 1 2 3; do echo "call $call: $(ms "$bin" rofi) ms"; done
echo "listing has the new entry: $("$bin" rofi | grep -c '/Added$') line"
echo

echo "== the keyring for $db (descriptions and payload sizes):"
ring=$(keyctl search @u keyring "tarnwick:$db")
echo "$(keyctl rdescribe "$ring" | cut -d';' -f1,4,5)"
for key in $(keyctl rlist "$ring"); do
  echo "  $(keyctl rdescribe "$key" | cut -d';' -f1,4,5); payload $(keyctl pipe "$key" | wc -c) bytes"
done
