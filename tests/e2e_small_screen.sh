#!/usr/bin/env bash
# The workbench on a screen smaller than its 1200 x 800 (Xvfb at 1024 x 768),
# at 1 x and at 1.5 x (683 x 512 logical pixels, a rounded number): the real
# program started with --workbench must lie wholly on the screen, its top left
# (app bar, file panel) first of all, and not a pixel wider or higher.
set -euo pipefail
sim=$1
updater=$2
work=$(mktemp -d)
xvfb=""
app=""
trap 'kill $xvfb $app 2>/dev/null || true; rm -rf "$work"' EXIT

source "$(dirname "$0")/xvfb.sh"
start_xvfb 1024x768x24
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache

for scale in 1 1.5; do
  QT_SCALE_FACTOR=$scale "$sim" -- "$updater" --workbench >"$work/sim.out" 2>&1 &
  app=$!
  window=""
  for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --name "Tavlo Update" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "FAIL: no window at $scale x"; cat "$work/sim.out"; exit 1; }
  sleep 0.5 # placed and sized
  eval "$(xdotool getwindowgeometry --shell "$window")"
  echo "at $scale x: window $window at $X,$Y, $WIDTH x $HEIGHT pixels"
  [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] || { echo "FAIL: the top left is off the screen"; exit 1; }
  [ $((X + WIDTH)) -le 1024 ] && [ $((Y + HEIGHT)) -le 768 ] || { echo "FAIL: the window runs off the screen"; exit 1; }
  kill $app
  wait $app 2>/dev/null || true
  app=""
done
echo "2 passed, 0 failed"
