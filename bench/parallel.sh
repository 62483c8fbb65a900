#!/usr/bin/env bash
# tavlo-flash with 1, 4 and 8 emulated devices at a 1 ms reply delay, the
# shipped image each: the time until all are done (the whole run of the
# program, as an engineer waits for it), and its CPU time per device. Twice:
# the whole update (jump, transfer, verify, restart, proof of the version) and
# the transfer alone (devices in their bootloader, --no-restart).
#   bench/parallel.sh BUILD-DIR [ROUNDS]
set -euo pipefail
bin=$1
rounds=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

run() { # devices, mode (app|bootloader), extra args; prints "seconds cpu"
  local devices=() n=$1 mode=$2
  shift 2
  for i in $(seq "$n"); do devices+=(--device "$mode,delay=1,port=1-$i"); done
  local start end
  start=$(date +%s.%N)
  "$bin/sim/tavlo-sim" "${devices[@]}" -- "$bin/src/tavlo-flash" update --all --json "$@" >"$work/out" 2>"$work/err" \
    || { cat "$work/err" >&2; exit 1; }
  end=$(date +%s.%N)
  [ "$(grep -c '"result":"updated"' "$work/out")" -eq "$n" ] || { echo "not all updated" >&2; cat "$work/out" >&2; exit 1; }
  local cpu
  cpu=$(sed -n 's/.*used \([0-9.]*\) s of user and \([0-9.]*\) s of system.*/\1 \2/p' "$work/err" | awk '{print $1 + $2}')
  echo "$(awk "BEGIN {print $end - $start}") $cpu"
}

# The reference: as many minimal hidapi loops (bench/hid_loop.cpp) as devices,
# each a process of its own, beside the same emulated devices.
minimal() { # devices; prints "seconds cpu"
  local devices=() n=$1 start end
  for i in $(seq "$n"); do devices+=(--device "bootloader,delay=1,port=1-$i"); done
  cat >"$work/loops.sh" <<LOOPS
for i in \$(seq 0 $((n - 1))); do "$bin/bench/hid_loop" 20480 /dev/hidraw\$i & done
wait
LOOPS
  start=$(date +%s.%N)
  "$bin/sim/tavlo-sim" "${devices[@]}" -- bash "$work/loops.sh" >"$work/out" 2>"$work/err"
  end=$(date +%s.%N)
  [ "$(grep -c '"verifies":1' "$work/out")" -eq "$n" ] || { echo "a minimal loop failed" >&2; exit 1; }
  local cpu
  cpu=$(sed -n 's/.*used \([0-9.]*\) s of user and \([0-9.]*\) s of system.*/\1 \2/p' "$work/err" | awk '{print $1 + $2}')
  echo "$(awk "BEGIN {print $end - $start}") $cpu"
}

# The exchanges of one transfer of the shipped image: the write address, 332
# chunks, 4 programs, verify.
exchanges=338

echo "| devices | update | time to all done | vs one device | CPU of tavlo-flash per device |"
echo "|---|---|---|---|---|"
for kind in whole transfer; do
  one=""
  for n in 1 4 8; do
    times="" cpus=""
    for _ in $(seq "$rounds"); do
      if [ "$kind" = whole ]; then r=$(run "$n" app); else r=$(run "$n" bootloader --no-restart); fi
      times="$times ${r% *}" cpus="$cpus ${r#* }"
    done
    t=$(echo $times | median) c=$(echo $cpus | median)
    [ -z "$one" ] && one=$t
    label=$([ "$kind" = whole ] && echo "whole (jump to proof)" || echo "transfer only")
    echo "| $n | $label | $(printf %.2f "$t") s | $(awk "BEGIN {printf \"%.2f\", $t / $one}") | $(awk "BEGIN {printf \"%.3f\", $c / $n}") s |"
  done
done

echo
echo "| devices | minimal hidapi loops in parallel, transfer only | vs one device |"
echo "|---|---|---|"
one=""
for n in 1 4 8; do
  times=""
  for _ in $(seq "$rounds"); do
    r=$(minimal "$n")
    times="$times ${r% *}"
  done
  t=$(echo $times | median)
  [ -z "$one" ] && one=$t
  echo "| $n | $(printf %.2f "$t") s | $(awk "BEGIN {printf \"%.2f\", $t / $one}") |"
done

# The transfer of eight devices at once, timed on the devices' side (from the
# write address to verify, the slowest of the eight, so that start-up counts
# for nothing): tavlo-flash against eight minimal loops in processes of their
# own, and against one minimal loop that serves all eight from one thread
# (bench/hid_loop_one_thread.cpp), as tavlo-flash does. Alternating rounds.
slowest() { # tavlo-sim's device lines: the longest address-to-verify, in ms
  sed -n 's/.*"addressAtUs":\([0-9]*\).*"verifyAtUs":\([0-9]*\).*/\1 \2/p' "$1" \
    | awk 'BEGIN {m = 0} {d = ($2 - $1) / 1000; if (d > m) m = d} END {printf "%.0f", m}'
}
eight=() paths=""
for i in $(seq 8); do eight+=(--device "bootloader,delay=1,port=1-$i"); paths="$paths /dev/hidraw$((i - 1))"; done
cat >"$work/loops8.sh" <<LOOPS
for i in \$(seq 0 7); do "$bin/bench/hid_loop" 20480 /dev/hidraw\$i & done
wait
LOOPS
ft="" lt="" ot=""
for _ in $(seq $((rounds < 5 ? 5 : rounds))); do
  "$bin/sim/tavlo-sim" "${eight[@]}" -- "$bin/src/tavlo-flash" update --all --json --no-restart >"$work/out" 2>"$work/err"
  ft="$ft $(slowest "$work/out")"
  "$bin/sim/tavlo-sim" "${eight[@]}" -- bash "$work/loops8.sh" >"$work/out" 2>"$work/err"
  lt="$lt $(slowest "$work/out")"
  # shellcheck disable=SC2086
  "$bin/sim/tavlo-sim" "${eight[@]}" -- "$bin/bench/hid_loop_one_thread" 20480 $paths >"$work/out" 2>"$work/err"
  ot="$ot $(slowest "$work/out")"
done
f=$(echo $ft | median) l=$(echo $lt | median) o=$(echo $ot | median)
echo
echo "| eight devices at once, transfer on the devices' side | median | rounds | tavlo-flash vs it | goal |"
echo "|---|---|---|---|---|"
echo "| tavlo-flash | $f ms | $(echo $ft | tr ' ' '/') | | |"
echo "| eight minimal loops, a process each | $l ms | $(echo $lt | tr ' ' '/') | $(awk "BEGIN {printf \"%.2f\", $f / $l}") | ≤ 1.10 |"
echo "| one minimal loop for all eight, one thread | $o ms | $(echo $ot | tr ' ' '/') | $(awk "BEGIN {printf \"%.2f\", $f / $o}") | |"

# CPU per exchange: the marginal cost between a 20 KiB and a 200 KiB transfer
# to one device at once (3,024 exchanges more), so that start-up counts for
# nothing; for tavlo-flash, and for the minimal loop (nothing but hidapi's
# calls, which the emulation makes costly: each read and write is a round trip
# to the device's process). What tavlo-flash adds is the difference.
head -c 204800 /dev/urandom >"$work/image-200k.bin"
cpu_of() { sed -n 's/.*used \([0-9.]*\) s of user and \([0-9.]*\) s of system.*/\1 \2/p' "$work/err" | awk '{print $1 + $2}'; }
flash_cpu() { # image args
  "$bin/sim/tavlo-sim" --device bootloader -- "$bin/src/tavlo-flash" update "$@" --no-restart --json >"$work/out" 2>"$work/err"
  cpu_of
}
loop_cpu() { # size
  "$bin/sim/tavlo-sim" --device bootloader -- "$bin/bench/hid_loop" "$1" >"$work/out" 2>"$work/err"
  cpu_of
}
fs="" fb="" ls="" lb=""
for _ in $(seq $((rounds * 2 + 1))); do
  fs="$fs $(flash_cpu)" fb="$fb $(flash_cpu "$work/image-200k.bin")"
  ls="$ls $(loop_cpu 20480)" lb="$lb $(loop_cpu 204800)"
done
more=$((3362 - exchanges))
f=$(awk "BEGIN {print ($(echo $fb | median) - $(echo $fs | median)) / $more * 1e6}")
l=$(awk "BEGIN {print ($(echo $lb | median) - $(echo $ls | median)) / $more * 1e6}")
echo
echo "| CPU per exchange | tavlo-flash | minimal hidapi loop | tavlo-flash beyond the loop's calls | goal |"
echo "|---|---|---|---|---|"
echo "| user + system | $(printf %.0f "$f") µs | $(printf %.0f "$l") µs | $(awk "BEGIN {printf \"%.0f\", $f - $l}") µs | ≤ 60 µs |"
