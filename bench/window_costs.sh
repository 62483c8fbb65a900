#!/usr/bin/env bash
# Where each exchange's time goes, per program: the real window (Xvfb), tavlo-flash
# update and the minimal blocking hidapi loop, beside the same emulated device.
# perf stat counts each program's CPU time, task switches and system calls
# (all of its threads) over a 20 KiB and a 1 MiB transfer; the difference
# divided by the difference in exchanges is the cost of one exchange, start-up
# left out. Needs perf (Debian: linux-perf) with the syscalls tracepoints.
#   bench/window_costs.sh BUILD-DIR [REPLY-DELAY-MS...]
set -euo pipefail
bin=$1
shift
delays=("${@:-0}")
[ $# -gt 0 ] || delays=(0 1)
command -v perf >/dev/null || { echo "bench/run costs needs perf (apt-get install linux-perf)"; exit 0; }
work=$(mktemp -d)
source "$(dirname "$0")/window_driver.sh"
head -c $((1 << 20)) /dev/urandom >"$work/image-1m.bin"

calls=(sendto recvfrom poll ppoll write read futex clock_nanosleep)
events="task-clock,context-switches$(printf ',syscalls:sys_enter_%s' "${calls[@]}")"
perf stat -e "$events" true >/dev/null 2>&1 || { echo "perf cannot count $events here"; exit 0; }
# perf runs outside umockdev's preload (under it, /sys is the testbed's and the
# tracepoints are not there); the program it starts runs under it again.
measured() { echo "env -u LD_PRELOAD perf stat -x, -e $events -o $1 -- env LD_PRELOAD=libumockdev-preload.so.0"; }

run() { # program, delay, image (shipped|1m), perf output
  local size=20480 file=shipped
  [ "$3" = shipped ] || size=$((1 << 20)) file="$work/image-1m.bin"
  case $1 in
  window)
    local args=()
    [ "$file" = shipped ] || args=(--firmware "$file")
    WRAP=$(measured "$4") run_window "$bin" "$work/r.json" "bootloader,delay=$2" "${args[@]}" ;;
  flash)
    local args=()
    [ "$file" = shipped ] || args=("$file")
    "$bin/sim/tavlo-sim" --device "bootloader,delay=$2" --report "$work/r.json" -- $(measured "$4") \
      "$bin/src/tavlo-flash" update "${args[@]}" --no-restart --json >"$work/sim.out" 2>&1 ;;
  loop)
    "$bin/sim/tavlo-sim" --device "bootloader,delay=$2" --report "$work/r.json" -- $(measured "$4") \
      "$bin/bench/hid_loop" "$size" >"$work/sim.out" 2>&1 ;;
  esac
  grep -o '"reportsReceived":[0-9]*' "$work/r.json" | cut -d: -f2
}

for delay in "${delays[@]}"; do
  echo "Per exchange at a $delay ms reply delay ($(nproc) CPUs, load $(uptime | sed 's/.*load average: //')):"
  echo
  echo "| program | CPU | task switches | $(printf '%s | ' "${calls[@]}")"
  echo "|---|---|---|$(printf -- '---|%.0s' "${calls[@]}")"
  for program in window flash loop; do
    small=$(run $program "$delay" shipped "$work/small.csv")
    large=$(run $program "$delay" 1m "$work/large.csv")
    awk -F, -v n=$((large - small)) -v program=$program '
      FNR == 1 { file++ }
      /^[0-9]/ { v[file, $3] = $1; if (file == 1) order[++count] = $3 }
      END {
        printf "| %s |", program
        for (i = 1; i <= count; i++) {
          e = order[i]; d = (v[2, e] - v[1, e]) / n
          if (e == "task-clock") printf " %.1f µs |", d * 1000
          else printf " %.2f |", d
        }
        print ""
      }' "$work/small.csv" "$work/large.csv"
  done
  echo
done
