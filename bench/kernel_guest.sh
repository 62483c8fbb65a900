#!/bin/bash
# bench/run kernel's part inside the guest (bench/kernel.sh boots it): what a
# user waits for, timed on the device's side as in bench/window.sh (the first
# address or chunk to the last program command, from tavlo-gadget's record),
# for tavlo-flash and the minimal blocking hidapi loop (bench/hid_loop.cpp)
# one after the other in each round, on 1, 4 and 8 Tavlos in their
# bootloader on as many dummy_hcd controllers. Writes /tavlo-out/bench.txt.
set -u
B="$TAVLO_CACHE/busybox/bin/busybox"
PY=/usr/bin/python3
source "$(dirname "${BASH_SOURCE[0]}")/../tests/kernel/guest_tmp.sh"
mkdir -p /lib/modules && ln -sfn "$TAVLO_CACHE/kernel/lib/modules/$(uname -r)" "/lib/modules/$(uname -r)"
$B modprobe dummy_hcd num=8
for m in libcomposite usb_f_fs usbhid hid_generic; do $B modprobe $m; done
mount -t configfs none /sys/kernel/config
export HOME=/tmp XDG_RUNTIME_DIR=/run/tavlo QT_QPA_PLATFORM=offscreen XDG_STATE_HOME=/tmp/state
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
exec >>/tavlo-out/guest.log 2>&1
out=/tavlo-out/bench.txt
head -c $((1 << 20)) /dev/urandom >/tmp/image-1m.bin
head -c 20480 /dev/urandom >/tmp/image-20k.bin

pids=()
up() { # N: N bootloaders, one per controller
  local i
  for i in $(seq 0 $(($1 - 1))); do
    "$TAVLO_BUILD/sim/tavlo-gadget" --udc "dummy_udc.$i" --name "b$i" --index "$i" --record "/tmp/rec$i" bootloader >/dev/null &
    pids+=($!)
  done
  for _ in $(seq 300); do [ "$(ls /sys/class/hidraw | wc -l)" -ge "$1" ] && return; sleep 0.1; done
}
down() { # prints the longest transfer of the devices in ms, and the ms per exchange of it
  local p
  for p in "${pids[@]}"; do kill -TERM "$p"; done
  for p in "${pids[@]}"; do wait "$p"; done
  pids=()
  $PY - /tmp/rec* <<'PY'
import json, sys
spans, per = [], []
for name in sys.argv[1:]:
    r = json.loads(open(name).readline())
    span = r["transferEndUs"] - r["transferStartUs"]
    spans.append(span)
    per.append(span / max(1, r["exchangeGapUs"]["count"]))
i = spans.index(max(spans))
print("%.1f %.3f" % (spans[i] / 1000, per[i] / 1000))
PY
  rm -f /tmp/rec*
}
program() { # N, image
  up "$1"
  ${TAVLO_BENCH_WRAP:-} "$TAVLO_BUILD/src/tavlo-flash" update --all --no-restart "$2" >/tmp/flash.out 2>&1 || { echo "tavlo-flash failed"; cat /tmp/flash.out; }
  down
}
loop() { # N, image size: N minimal loops at once, one per device
  up "$1"
  local n loops=()
  for n in /dev/hidraw*; do
    "$TAVLO_BUILD/bench/hid_loop" "$2" "$n" &
    loops+=($!)
  done
  for n in "${loops[@]}"; do wait "$n" || echo "a minimal loop failed"; done
  down
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

rounds=${TAVLO_BENCH_ROUNDS:-3}
echo "guest: $(nproc) CPUs, kernel $(uname -r); each cell: the median of $rounds rounds, ms for the longest device's transfer (ms per exchange)" >"$out"
IFS=';' read -ra rows <<<"${TAVLO_BENCH_ROWS:-1 20k 20480;1 1m 1048576;4 20k 20480;8 20k 20480}"
for row in "${rows[@]}"; do
  set -- $row
  : >/tmp/p.txt
  : >/tmp/l.txt
  for _ in $(seq "$rounds"); do
    program "$1" "/tmp/image-$2.bin" >>/tmp/p.txt
    loop "$1" "$3" >>/tmp/l.txt
  done
  p=$(cut -d' ' -f1 /tmp/p.txt | median) pe=$(cut -d' ' -f2 /tmp/p.txt | median)
  l=$(cut -d' ' -f1 /tmp/l.txt | median) le=$(cut -d' ' -f2 /tmp/l.txt | median)
  echo "$1 device(s), $2: tavlo-flash $p ms ($pe per exchange), minimal loop $l ms ($le), ratio $(awk "BEGIN {printf \"%.2f\", $p / $l}")" >>"$out"
done
echo 0 >/tavlo-out/status
$B poweroff -f
