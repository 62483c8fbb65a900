#!/usr/bin/env bash
# Peak resident memory of a whole update against the size of the image and the
# number of devices: tavlo-flash with 1, 8 and 32 MiB images to one emulated
# device and an 8 MiB image to four at once; the real window (Xvfb) with the
# same images to one device. Devices answer at once (0 ms); they start in
# their bootloader and are not restarted, so every second is the transfer.
#   bench/memory.sh BUILD-DIR
set -euo pipefail
bin=$1
work=$(mktemp -d)
source "$(dirname "$0")/window_driver.sh"

for mib in 1 8 32; do head -c $((mib << 20)) /dev/urandom >"$work/image-$mib.bin"; done

flash() { # MiB, devices
  local devices=()
  for i in $(seq "$2"); do devices+=(--device "bootloader,port=1-$i"); done
  "$bin/sim/tavlo-sim" "${devices[@]}" -- "$bin/src/tavlo-flash" update "$work/image-$1.bin" --all --no-restart --json \
    >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  [ "$(grep -c '"result":"updated"' "$work/out")" -eq "$2" ] || { echo "not all updated" >&2; exit 1; }
  maxrss_kib "$work/err"
}

window() { # MiB
  run_window "$bin" "$work/r.json" bootloader --firmware "$work/image-$1.bin"
  grep -q "\"bytesProgrammed\":$(( ($1 << 20) + (5120 - ($1 << 20) % 5120) % 5120 ))" "$work/r.json" \
    || { echo "the window did not program the image" >&2; cat "$work/r.json" >&2; exit 1; }
  maxrss_kib "$work/sim.err"
}

mb() { awk "BEGIN {printf \"%.1f\", $1 / 1024}"; }
echo "| program | image | devices | peak resident memory |"
echo "|---|---|---|---|"
declare -A rss
for mib in 1 8 32; do rss[flash-$mib-1]=$(flash "$mib" 1); echo "| tavlo-flash | $mib MiB | 1 | $(mb "${rss[flash-$mib-1]}") MiB |"; done
rss[flash-8-4]=$(flash 8 4); echo "| tavlo-flash | 8 MiB | 4 | $(mb "${rss[flash-8-4]}") MiB |"
for mib in 1 8 32; do rss[window-$mib]=$(window "$mib"); echo "| tavlo-updater (real window) | $mib MiB | 1 | $(mb "${rss[window-$mib]}") MiB |"; done
echo
for p in flash window; do
  one=${rss[$p-1]:-${rss[$p-1-1]}} big=${rss[$p-32]:-${rss[$p-32-1]}}
  echo "$p: growth from 1 to 32 MiB $(mb $((big - one))) MiB (goal: at most 31 MiB of image + 10 MB = $(mb $((31 * 1024 + 9766)))  MiB)"
done
echo "flash: 4 devices over one with 8 MiB $(mb $((rss[flash-8-4] - rss[flash-8-1]))) MiB (goal: at most 10 MB = 9.5 MiB)"
