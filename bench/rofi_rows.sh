#!/usr/bin/env bash
# What rofi's row options cost the launcher: a cached listing of a 5,000-entry database with
# ROFI_RETV=0 (options, info and meta on every row) beside the bare listing, timed by hyperfine in
# alternating rounds; then one pick of each kind (Enter, a custom key) beside a bare pick. Makes its
# own file with keepassxc-cli in a throw-away HOME and forgets its cache at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=$(realpath "${TARNWICK_BIN:-build/tarnwick}")
entries=${ENTRIES:-5000}
rounds=${ROUNDS:-4}
[ -x "$bin" ] || { echo "build first: $bin is missing" >&2; exit 1; }
for tool in hyperfine keepassxc-cli keyctl xclip; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"; fi

work=$(mktemp -d /tmp/tarnwick-rows-XXXXXX)
password=rows-master-1
export HOME=$work/home
unset XDG_CONFIG_HOME XDG_CONFIG_DIRS WAYLAND_DISPLAY ROFI_RETV ROFI_INFO
mkdir -p "$HOME/.config/tarnwick"
db=$work/rows.kdbx
trap 'key=$(keyctl search @u user "tarnwick:$db" 2>/dev/null) && keyctl invalidate "$key"; rm -rf "$work"' EXIT

# Groups of 100 entries, each with a user name, a URL, tags and a protected password.
python3 - "$work/rows.xml" "$entries" <<'PY'
import base64, sys, uuid
path, n = sys.argv[1], int(sys.argv[2])
def s(k, v, p=False):
    return "<String><Key>%s</Key><Value%s>%s</Value></String>" % (k, ' ProtectInMemory="True"' if p else "", v)
groups = []
for g in range(0, n, 100):
    entries = "".join(
        "<Entry><UUID>%s</UUID><Tags>work,mail</Tags>%s%s%s%s</Entry>" % (
            base64.b64encode(uuid.uuid4().bytes).decode(), s("Title", "Entry %d" % e),
            s("UserName", "user%d@example.com" % e), s("Password", "pw-%d" % e, True),
            s("URL", "https://site%d.example.com/login" % e))
        for e in range(g, min(g + 100, n)))
    groups.append("<Group><UUID>%s</UUID><Name>Group %d</Name>%s</Group>" % (
        base64.b64encode(uuid.uuid4().bytes).decode(), g // 100, entries))
with open(path, "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?><KeePassFile><Meta><Generator>bench</Generator></Meta><Root>'
            "<Group><UUID>%s</UUID><Name>Root</Name>%s</Group></Root></KeePassFile>"
            % (base64.b64encode(uuid.uuid4().bytes).decode(), "".join(groups)))
PY
printf '%s\n%s\n' "$password" "$password" | keepassxc-cli import -q -p -t 100 "$work/rows.xml" "$db" >/dev/null 2>&1
printf 'database: %s\n' "$db" >"$HOME/.config/tarnwick/tarnwick.yaml"

# The first call caches the password and the transformed key; every timed call takes them.
ROFI_RETV=2 "$bin" rofi "$password" </dev/null >/dev/null
[ "$("$bin" rofi </dev/null | wc -l)" -eq "$entries" ] || { echo "the cached listing is not whole" >&2; exit 1; }
info=$(ROFI_RETV=0 "$bin" rofi </dev/null | tr '\000\037' '\n\n' | sed -n '/^info$/{n;p;q}') || true

echo "tarnwick: $bin; $entries entries; $rounds alternating rounds of hyperfine"
results=$work/results
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then order=(bare rows); else order=(rows bare); fi
  commands=()
  for which in "${order[@]}"; do
    case $which in
      bare) commands+=(-n bare "env $bin rofi") ;;
      rows) commands+=(-n rows "env ROFI_RETV=0 $bin rofi") ;;
    esac
  done
  hyperfine -N --style none --warmup 2 --runs 20 --export-json "$results.$round.json" "${commands[@]}" >/dev/null
done
python3 - "$results" "$rounds" <<'PY'
import json, statistics, sys
base, rounds = sys.argv[1], int(sys.argv[2])
times = {}
for r in range(1, rounds + 1):
    for res in json.load(open("%s.%d.json" % (base, r)))["results"]:
        times.setdefault(res["command"], []).extend(res["times"])
bare, rows = statistics.median(times["bare"]), statistics.median(times["rows"])
for name in ("bare", "rows"):
    t = times[name]
    print("%-5s median %.2f ms  mean %.2f ms ± %.2f (n=%d)" % (name, statistics.median(t) * 1e3,
          statistics.mean(t) * 1e3, statistics.stdev(t) * 1e3, len(t)))
print("rows / bare: %.3f (at most 1.10 allowed)" % (rows / bare))
PY

echo
echo "picks (the copy goes through the clipboard keeper):"
hyperfine -N --style basic --warmup 2 --runs 20 \
  -n "bare pick" "env $bin rofi 'Root/Group 7/Entry 777'" \
  -n "Enter (info)" "env ROFI_RETV=1 ROFI_INFO=$info $bin rofi 'Root/Group 0/Entry 0'" \
  -n "Alt+5 (info)" "env ROFI_RETV=14 ROFI_INFO=$info $bin rofi 'Root/Group 0/Entry 0'" 2>&1 | grep -E "±|Summary|faster|^ +[0-9.]+ ±"
