#!/usr/bin/env bash
# What a user waits for, timed on the emulated device's side: from the first
# write address or chunk to the last program command. Three programs beside
# the same emulated device, one round after the other so that the machine's
# load falls on all three alike: the real program in a real window (Xvfb,
# "Start" pressed with xdotool), tavlo-flash update, and the minimal blocking
# hidapi loop (bench/hid_loop.cpp). Medians of the rounds; the load (uptime)
# before and after each row.
#   bench/window.sh BUILD-DIR [ROUNDS]
# TAVLO_BENCH_CPUS=0,1 runs everything (Xvfb too) on those CPUs only, as on a
# machine of that many cores.
set -euo pipefail
bin=$1
rounds=${2:-3}
if [ -n "${TAVLO_BENCH_CPUS:-}" ] && [ -z "${TAVLO_BENCH_PINNED:-}" ]; then
  TAVLO_BENCH_PINNED=1 exec taskset -c "$TAVLO_BENCH_CPUS" bash "$0" "$@"
fi
work=$(mktemp -d)
source "$(dirname "$0")/window_driver.sh"

head -c $((1 << 20)) /dev/urandom >"$work/image-1m.bin"

field() { # report, key: the first number after "key":
  grep -o "\"$2\":-\?[0-9]*" "$1" | head -1 | cut -d: -f2
}

span() { # report: "milliseconds host-turn-µs", the device's view of the transfer
  local a e g
  a=$(field "$1" transferStartUs) e=$(field "$1" transferEndUs)
  g=$(grep -o '"hostTurnUs":{[^}]*}' "$1" | grep -o '"p50":[0-9]*' | cut -d: -f2)
  [ "$a" -ge 0 ] && [ "$e" -gt "$a" ] || { echo "no transfer in $(cat "$1")" >&2; exit 1; }
  awk "BEGIN {printf \"%.1f %d\", ($e - $a) / 1000, $g}"
}

window() { # delay, image file or "shipped"
  local args=()
  [ "$2" = shipped ] || args=(--firmware "$2")
  run_window "$bin" "$work/r.json" "bootloader,delay=$1" "${args[@]}"
  span "$work/r.json"
}

flash() { # delay, image file or "shipped"
  local args=()
  [ "$2" = shipped ] || args=("$2")
  "$bin/sim/tavlo-sim" --device "bootloader,delay=$1" --report "$work/r.json" -- \
    "$bin/src/tavlo-flash" update "${args[@]}" --no-restart --json >"$work/sim.out" 2>&1 \
    || { echo "tavlo-flash failed" >&2; cat "$work/sim.out" >&2; exit 1; }
  span "$work/r.json"
}

minimal() { # delay, size
  "$bin/sim/tavlo-sim" --device "bootloader,delay=$1" --report "$work/r.json" -- "$bin/bench/hid_loop" "$2" >"$work/sim.out" 2>&1 \
    || { echo "the minimal loop failed" >&2; cat "$work/sim.out" >&2; exit 1; }
  span "$work/r.json"
}

load() { uptime | sed 's/.*load average: //'; }

echo "CPUs: $(nproc)${TAVLO_BENCH_CPUS:+ (pinned to $TAVLO_BENCH_CPUS)}; each cell: the median in ms (the rounds), then the host's turn:"
echo "the median time from a reply being there for the program to the device receiving the next command, in µs"
echo
echo "| image | reply delay | real window | tavlo-flash | minimal loop | window / loop | flash / loop | goal (window, flash) | load before → after |"
echo "|---|---|---|---|---|---|---|---|---|"
for delay in 0 1; do
  for image in shipped 1m; do
    if [ "$image" = shipped ]; then file=shipped size=20480 label="20 KiB (shipped)"; else file="$work/image-1m.bin" size=$((1 << 20)) label="1 MiB"; fi
    before=$(load)
    w="" f="" m="" wg="" fg="" mg=""
    for _ in $(seq "$rounds"); do
      r=$(minimal "$delay" "$size") && read -r t g <<<"$r"
      m="$m $t" mg="$mg $g"
      r=$(window "$delay" "$file") && read -r t g <<<"$r"
      w="$w $t" wg="$wg $g"
      r=$(flash "$delay" "$file") && read -r t g <<<"$r"
      f="$f $t" fg="$fg $g"
    done
    wm=$(echo $w | median) fm=$(echo $f | median) mm=$(echo $m | median)
    goal=$([ "$delay" = 0 ] && echo "≤ 1.3" || echo "≤ 1.10, ≤ 1.05")
    cell() { echo "$1 ($(echo $2 | tr ' ' '/')), $(echo $3 | median) µs"; }
    echo "| $label | $delay ms | $(cell "$wm" "$w" "$wg") | $(cell "$fm" "$f" "$fg") | $(cell "$mm" "$m" "$mg") |" \
      "$(awk "BEGIN {printf \"%.2f\", $wm / $mm}") | $(awk "BEGIN {printf \"%.2f\", $fm / $mm}") | $goal | $before → $(load) |"
  done
done

# During a transfer the window still answers: the probe (bench/window_probe.cpp)
# in the real window times a 4 ms timer and xdotool's key presses (Shift, every
# 30 ms) from the X server's time stamp to their dispatch, from the first
# address or chunk to the last program command as the device saw them.
within() { # probe file, report, kind: "p50 p99 max" in ms of the samples inside the transfer
  local o a e
  o=$(field "$2" clockOriginUs) a=$(field "$2" transferStartUs) e=$(field "$2" transferEndUs)
  awk -v a=$((o + a)) -v e=$((o + e)) -v k="$3" '$1 == k && $2 >= a && $2 <= e {print $3}' "$1" | sort -n \
    | awk -v k="$3" '{v[NR] = $1} END {
        if (!NR) { print "none"; exit }
        s = k == "timer" ? 1000 : 1
        printf "%.1f / %.1f / %.1f ms (%d)", v[int(NR * 0.5) + 1] / s, v[int(NR * 0.99) + 1] / s, v[NR] / s, NR }'
}

echo
echo "| image | reply delay | event loop lateness during the transfer, p50 / p99 / max (samples) | key press to dispatch, p50 / p99 / max (presses) | goal |"
echo "|---|---|---|---|---|"
for delay in 0 1; do
  PROBE=$work/probe.txt TYPING=1 run_window "$bin" "$work/r.json" "bootloader,delay=$delay" --firmware "$work/image-1m.bin"
  echo "| 1 MiB | $delay ms | $(within "$work/probe.txt" "$work/r.json" timer) | $(within "$work/probe.txt" "$work/r.json" input) | ≤ 16 ms |"
done

# The idle window: one device attached, nothing to do, for 10 seconds.
"$bin/sim/tavlo-sim" --device app --report "$work/r.json" -- "$bin/src/tavlo-updater" >"$work/sim.out" 2>&1 &
sim=$!
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{n += $1} END {printf "%d", n}'; } # every thread's time on a CPU
sleep 3 # started, the device registered and asked
updater=$(pgrep -P $sim -x tavlo-updater)
t0=$(cpu_ns "$updater") s0=$(date +%s.%N)
sleep 10
t1=$(cpu_ns "$updater") s1=$(date +%s.%N)
kill $sim
wait $sim || true
echo
echo "The idle window (one device, 10 s): $(awk "BEGIN {printf \"%.3f %% of a core\", 100 * ($t1 - $t0) / 1e9 / ($s1 - $s0)}") (goal ≤ 1 %)"
