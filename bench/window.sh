#!/usr/bin/env bash
# The real program in a real window (Xvfb) beside the emulated device, against
# the minimal hidapi loop (bench/hid_loop.cpp) beside the same device: the whole
# transfer (write address to verify) timed on the device's side for both, three
# runs each alternating, medians compared.
#   bench/window.sh BUILD-DIR [ROUNDS]
set -euo pipefail
bin=$1
rounds=${2:-3}
work=$(mktemp -d)
source "$(dirname "$0")/window_driver.sh"

head -c $((1 << 20)) /dev/urandom >"$work/image-1m.bin"

span_ms() { # the device's time from the write address to verify, in ms
  local a v
  a=$(grep -o '"addressAtUs":-\?[0-9]*' "$1" | head -1 | cut -d: -f2)
  v=$(grep -o '"verifyAtUs":-\?[0-9]*' "$1" | head -1 | cut -d: -f2)
  [ "$a" -ge 0 ] && [ "$v" -ge 0 ] || { echo "no transfer in $(cat "$1")" >&2; exit 1; }
  echo $(( (v - a) / 1000 ))
}

program() { # delay, image file or "shipped"
  local args=()
  [ "$2" = shipped ] || args=(--firmware "$2")
  run_window "$bin" "$work/r.json" "bootloader,delay=$1" "${args[@]}"
  span_ms "$work/r.json"
}

minimal() { # delay, size
  "$bin/sim/tavlo-sim" --device "bootloader,delay=$1" --report "$work/r.json" -- "$bin/bench/hid_loop" "$2" >"$work/sim.out" 2>&1 \
    || { echo "the minimal loop failed" >&2; cat "$work/sim.out" >&2; exit 1; }
  span_ms "$work/r.json"
}


echo "| image | reply delay | program in the real window | minimal hidapi loop | ratio | goal |"
echo "|---|---|---|---|---|---|"
for delay in 0 1; do
  for image in shipped 1m; do
    if [ "$image" = shipped ]; then file=shipped size=20480 label="20 KiB (shipped)"; else file="$work/image-1m.bin" size=$((1 << 20)) label="1 MiB"; fi
    p="" m=""
    for _ in $(seq "$rounds"); do
      m="$m $(minimal "$delay" "$size")"
      p="$p $(program "$delay" "$file")"
    done
    pm=$(echo $p | median) mm=$(echo $m | median)
    goal=$([ "$delay" = 0 ] && echo "≤ 1.3" || echo "≤ 1.10")
    echo "| $label | $delay ms | $pm ms ($(echo $p | tr ' ' '/')) | $mm ms ($(echo $m | tr ' ' '/')) | $(awk "BEGIN {printf \"%.2f\", $pm / $mm}") | $goal |"
  done
done
