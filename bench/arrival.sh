#!/usr/bin/env bash
# How soon a program notices a device that arrives: the time from the emulated
# device's node appearing to the program's first command to it, after the jump
# (the bootloader appears) and after the restart (the application appears),
# for tavlo-flash and for the real window (Xvfb), medians of several updates.
#   bench/arrival.sh BUILD-DIR [ROUNDS]
set -euo pipefail
bin=$1
rounds=${2:-5}
work=$(mktemp -d)
source "$(dirname "$0")/window_driver.sh"

# From a report: the delays in ms after the jump and after the restart.
delays() {
  python3 - "$1" <<'PY'
import json, sys
d = json.loads(open(sys.argv[1]).readline())
a = d["arrivals"]
print(" ".join("%.1f" % ((x["firstCommandUs"] - x["atUs"]) / 1000) for x in a[1:3]))
PY
}

jump="" restart="" wjump="" wrestart=""
for _ in $(seq "$rounds"); do
  "$bin/sim/tavlo-sim" --device app --report "$work/f.json" -- "$bin/src/tavlo-flash" update --json >"$work/out" 2>"$work/err" \
    || { cat "$work/err" >&2; exit 1; }
  read -r a b < <(delays "$work/f.json")
  jump="$jump $a" restart="$restart $b"
  OK_AFTER=1 run_window "$bin" "$work/w.json" app
  read -r a b < <(delays "$work/w.json")
  wjump="$wjump $a" wrestart="$wrestart $b"
done
echo "| program | after the jump | after the restart | goal |"
echo "|---|---|---|---|"
echo "| tavlo-flash | $(echo $jump | median) ms ($(echo $jump | tr ' ' '/')) | $(echo $restart | median) ms ($(echo $restart | tr ' ' '/')) | ≤ 50 ms |"
echo "| tavlo-updater (real window) | $(echo $wjump | median) ms ($(echo $wjump | tr ' ' '/')) | $(echo $wrestart | median) ms ($(echo $wrestart | tr ' ' '/')) | ≤ 50 ms |"
