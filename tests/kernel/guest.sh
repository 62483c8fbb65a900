#!/bin/bash
# The real-kernel scenarios, run inside the guest as its first process (see
# rig.sh): Tavlos made with tavlo-gadget on dummy_hcd's controllers, the
# kernel's own usbcore, usbhid, hid-generic and hidraw between them and the
# project's programs. Each scenario writes "PASS name: what" or "FAIL name:
# why" to /tavlo-out/results; the job's status is the number of failures.
#   TAVLO_BUILD, TAVLO_CACHE, TAVLO_SCENARIOS (names, or "all") come from the job.
set -u
B="$TAVLO_CACHE/busybox/bin/busybox"
OUT=/tavlo-out
FLASH="$TAVLO_BUILD/src/tavlo-flash"
GADGET="$TAVLO_BUILD/sim/tavlo-gadget"
PY=/usr/bin/python3
IMAGE="$TAVLO_BUILD/src/assets/data/MAINDATA"
failures=0

mount -t tmpfs tmpfs /tmp
mount -t tmpfs -o mode=755 tmpfs /run
mkdir -p /dev/pts /dev/shm && mount -t devpts devpts /dev/pts && mount -t tmpfs tmpfs /dev/shm
mkdir -p /lib/modules && ln -sfn "$TAVLO_CACHE/kernel/lib/modules/$(uname -r)" "/lib/modules/$(uname -r)"
$B modprobe dummy_hcd num=32
for m in libcomposite usb_f_fs usbhid hid_generic uhid; do $B modprobe $m; done
mount -t configfs none /sys/kernel/config
export HOME=/tmp/home XDG_RUNTIME_DIR=/run/tavlo QT_QPA_PLATFORM=offscreen
export XDG_STATE_HOME=/tmp/home/state XDG_CONFIG_HOME=/tmp/home/config XDG_CACHE_HOME=/tmp/home/cache
mkdir -p "$HOME" && mkdir -m 700 -p "$XDG_RUNTIME_DIR"
exec >>"$OUT/guest.log" 2>&1

say() { echo "$*" | tee -a "$OUT/results"; }
pass() { say "PASS $scenario: $*"; }
fail() {
  say "FAIL $scenario: $*"
  failures=$((failures + 1))
}

gadgets=()
# gadget N DEVICE: a Tavlo on controller N (its USB port is N+1-1).
gadget() {
  "$GADGET" --udc "dummy_udc.$1" --name "t$1" --index "$1" --record "/tmp/rec$1" "$2" >"/tmp/gadget$1.log" 2>&1 &
  gadgets+=($!)
}
# nodes COUNT: waits (30 s at most) until the machine has COUNT hidraw nodes.
nodes() {
  for _ in $(seq 300); do
    [ "$(ls /sys/class/hidraw 2>/dev/null | wc -l)" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# finish PID SECONDS: waits for the process, killing it when it is still there then.
finish() {
  local _
  for _ in $(seq $(($2 * 4))); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.25
  done
  if kill -0 "$1" 2>/dev/null; then
    echo "still running after $2 s: $(tr '\0' ' ' </proc/$1/cmdline)"
    cat /proc/$1/task/*/stack 2>/dev/null | sort | uniq -c | sort -rn | head -8
    kill -KILL "$1"
  fi
  wait "$1"
}
# Ends every gadget; their records are then in /tmp/recN.
stop_gadgets() {
  local p
  for p in "${gadgets[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${gadgets[@]}"; do finish "$p" 10; done
  gadgets=()
}
# run SECONDS COMMAND...: the command, ended if it takes longer.
run() {
  local limit=$1
  shift
  "$@" &
  finish $! "$limit"
}
# field FILE KEY: one field of a JSON line.
field() { $PY -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline()).get(sys.argv[2]))' "$1" "$2"; }
# The image as the program sends it, padded with zeros to whole blocks of 5120 bytes.
padded() { $PY -c 'import sys; d=open(sys.argv[1],"rb").read(); sys.stdout.buffer.write(d + bytes(-len(d) % 5120))' "$1"; }
crc() { padded "$1" | $PY -c 'import zlib,sys; print("0x%08x" % zlib.crc32(sys.stdin.buffer.read()))'; }
# result FILE PORT KEY: the key of the update result of one port in tavlo-flash's JSON output.
result() {
  $PY - "$@" <<'PY'
import json, sys
last = None
for line in open(sys.argv[1]):
    try:
        o = json.loads(line)
    except ValueError:
        continue
    if o.get("device") == sys.argv[2] and "result" in o:
        last = o
print(last.get(sys.argv[3]) if last else None)
PY
}
# exact N: what device N received was the program's reports, byte for byte
# (64 bytes each, no report number in front), and its flash is the image.
exact() {
  local r=/tmp/rec$1
  [ "$(field "$r" reportsMalformed)" = 0 ] || { echo "$(field "$r" reportsMalformed) reports were not 64 bytes, command first"; return 1; }
  [ "$(field "$r" flashCrc32)" = "$(crc "$IMAGE")" ] || { echo "flash CRC $(field "$r" flashCrc32), image $(crc "$IMAGE")"; return 1; }
  [ "$(field "$r" bytesProgrammed)" = "$(padded "$IMAGE" | wc -c)" ] || { echo "programmed $(field "$r" bytesProgrammed) bytes"; return 1; }
  [ "$(field "$r" restarts)" = 1 ] && [ "$(field "$r" jumps)" = 1 ] || { echo "jumps $(field "$r" jumps), restarts $(field "$r" restarts)"; return 1; }
}

scenario_list() {
  gadget 0 "app,serial=KERNEL-1,version=1.0:7"
  nodes 1 || { fail "no hidraw node for the gadget"; stop_gadgets; return; }
  run 60 "$FLASH" list --json >/tmp/list.json 2>/tmp/list.err
  local rc=$?
  local got
  got=$($PY -c 'import json; o=json.loads(open("/tmp/list.json").readline()); print(o["vendorId"],o["productId"],o.get("usagePage"),o["serial"],o["port"],o["product"],o["mode"],o["version"])')
  stop_gadgets
  [ $rc -eq 0 ] && [ "$got" = "0x1209 0x005C 0xFFC0 KERNEL-1 1-1 Tavlo application 1.0:7" ] \
    && pass "listed as the kernel reports it: $got" || fail "exit $rc, listed: $got $(cat /tmp/list.err)"
}

scenario_update() {
  gadget 0 "app,serial=KERNEL-1"
  nodes 1 || { fail "no hidraw node"; stop_gadgets; return; }
  run 120 "$FLASH" update --json >/tmp/update.json 2>/tmp/update.err
  local rc=$? why
  stop_gadgets
  why=$(exact 0) || { fail "$why (exit $rc)"; return; }
  [ $rc -eq 0 ] && [ "$(result /tmp/update.json 1-1 proven)" = True ] \
    && pass "through the jump and the restart, byte-exact, proven by version $(field /tmp/rec0 version)" \
    || fail "exit $rc: $(result /tmp/update.json 1-1 reason) $(cat /tmp/update.err)"
}

# many N: N Tavlos on N controllers, updated at once.
many() {
  local n=$1 i why bad=""
  for i in $(seq 0 $((n - 1))); do gadget "$i" "app,serial=MANY-$i"; done
  nodes "$n" || { fail "only $(ls /sys/class/hidraw | wc -l) of $n nodes"; stop_gadgets; return; }
  run 300 "$FLASH" update --all --json >/tmp/many.json 2>/tmp/many.err
  local rc=$?
  stop_gadgets
  for i in $(seq 0 $((n - 1))); do
    why=$(exact "$i") || bad+=" $((i + 1))-1: $why;"
    [ "$(result /tmp/many.json $((i + 1))-1 proven)" = True ] || bad+=" $((i + 1))-1 not proven;"
  done
  [ $rc -eq 0 ] && [ -z "$bad" ] && pass "$n at once on $n controllers, each byte-exact and proven" || fail "exit $rc:$bad"
}
scenario_four() { many 4; }
scenario_eight() { many 8; }

# A hung unit (its endpoint takes no report from the jump on) beside a
# healthy one: the healthy one's exchanges never wait for the hung one's
# write, which blocks for the USB time-out.
scenario_hung() {
  gadget 0 "app,serial=HEALTHY"
  gadget 1 "app,serial=HUNG,hang-from=3"
  nodes 2 || { fail "no hidraw nodes"; stop_gadgets; return; }
  run 120 "$FLASH" update --all --json >/tmp/hung.json 2>/tmp/hung.err
  local rc=$?
  stop_gadgets
  local gap why
  gap=$($PY -c 'import json; print(json.loads(open("/tmp/rec0").readline())["exchangeGapUs"]["max"])')
  why=$(exact 0) || { fail "healthy unit: $why"; return; }
  [ $rc -eq 1 ] && [ "$(result /tmp/hung.json 1-1 proven)" = True ] && [ "$gap" -lt 2000000 ] \
    && result /tmp/hung.json 2-1 reason | grep -q "does not read" \
    && pass "the healthy unit updated (longest gap ${gap} us), the hung one failed: $(result /tmp/hung.json 2-1 reason)" \
    || fail "exit $rc, healthy proven $(result /tmp/hung.json 1-1 proven), longest gap $gap us, hung: $(result /tmp/hung.json 2-1 reason)"
}

# rows PORT: watch's rows of the port, one line each: final, result, reason.
rows() {
  $PY - "$1" <<'PY'
import json, sys
for line in open("/tmp/watch.json"):
    o = json.loads(line)
    if o.get("event") == "result" and o.get("device") == sys.argv[1]:
        print(o.get("final"), o.get("result"), o.get("reason"))
PY
}
# watch: its rows, one per unit, once every unit has a final one.
watch_until() {
  local want=$1
  shift
  "$FLASH" watch --json "$@" >/tmp/watch.json 2>/tmp/watch.err &
  local w=$!
  for _ in $(seq 600); do
    [ "$(grep '"event":"result"' /tmp/watch.json | grep -c '"final":true')" -ge "$want" ] && break
    sleep 0.1
  done
  # As Ctrl+C does; SIGINT itself stays ignored in a background job of a script.
  kill -TERM $w
  finish $w 30
}

# Alone at a station, a hung unit is a failed row and status 1, not a unit that left.
scenario_watch_hung() {
  gadget 0 "app,serial=HUNG,hang-from=1"
  nodes 1 || { fail "no hidraw node"; stop_gadgets; return; }
  watch_until 1
  local rc=$?
  stop_gadgets
  local row
  row=$(grep '"event":"result"' /tmp/watch.json | tail -1)
  [ $rc -eq 1 ] && echo "$row" | grep -q '"result":"failed"' && echo "$row" | grep -q "does not read" \
    && pass "a failed row, status 1: $(echo "$row" | $PY -c 'import json,sys; print(json.loads(sys.stdin.read())["reason"])')" \
    || fail "exit $rc, row: $row $(grep -h 'left while' "$XDG_STATE_HOME"/tavlo-updater/*watch* 2>/dev/null | tail -1)"
}

# At a station: one unit plugged, pulled in the middle of its transfer and
# plugged in again at once (back in its bootloader), one that stays.
scenario_watch_pull() {
  gadget 0 "app,serial=PULLED,unplug-at=60,back-after=300"
  gadget 1 "app,serial=STAYS"
  nodes 2 || { fail "no hidraw nodes"; stop_gadgets; return; }
  watch_until 2
  local rc=$?
  stop_gadgets
  local why
  why=$(exact 1) || { fail "the unit that stayed: $why"; return; }
  local attempts final
  attempts=$(rows 1-1 | wc -l)
  final=$(rows 1-1 | grep -c "True updated")
  [ "$(field /tmp/rec0 flashCrc32)" = "$(crc "$IMAGE")" ] || { fail "the pulled unit's flash $(field /tmp/rec0 flashCrc32)"; return; }
  [ $rc -eq 0 ] && [ "$attempts" -ge 2 ] && [ "$final" = 1 ] \
    && pass "pulled mid-transfer, back in its bootloader, updated at attempt $attempts; the other unit byte-exact" \
    || fail "exit $rc, $attempts rows for the pulled unit, final updated: $final"
}

# An ordinary user without the device rule: the node is root's; told so, exit 4.
scenario_no_rule() {
  gadget 0 "app,serial=KERNEL-1"
  nodes 1 || { fail "no hidraw node"; stop_gadgets; return; }
  mkdir -p /tmp/nobody && chown 65534:65534 /tmp/nobody
  HOME=/tmp/nobody XDG_RUNTIME_DIR=/tmp/nobody XDG_STATE_HOME=/tmp/nobody/state \
    run 60 setpriv --reuid=65534 --regid=65534 --clear-groups "$FLASH" update --device 1-1 >/tmp/norule.out 2>/tmp/norule.err
  local rc=$?
  stop_gadgets
  [ $rc -eq 4 ] && grep -q "Install the device rule 70-tavlo.rules" /tmp/norule.err && [ "$(field /tmp/rec0 jumps)" = 0 ] \
    && pass "exit 4: $(grep -o 'permission denied.*rule 70-tavlo.rules' /tmp/norule.err | head -1)" \
    || fail "exit $rc: $(cat /tmp/norule.err)"
}

# 32 Tavlos restarting at once beside 20 other HID devices (uhid): 52 of the
# machine's 64 hidraw minors, enough only while no unit holds two.
scenario_thirty_two() {
  $PY "$(dirname "$0")/uhid_devices.py" 20 >/tmp/uhid.log 2>&1 &
  local uhid=$!
  nodes 20 || { fail "no uhid devices"; kill $uhid; return; }
  local i bad=""
  for i in $(seq 0 31); do gadget "$i" "app,serial=UNIT-$i"; done
  nodes 52 || { fail "only $(ls /sys/class/hidraw | wc -l) of 52 nodes"; stop_gadgets; kill $uhid; return; }
  run 600 "$FLASH" update --all --json >/tmp/32.json 2>/tmp/32.err
  local rc=$?
  stop_gadgets
  kill $uhid
  for i in $(seq 0 31); do
    [ "$(result /tmp/32.json $((i + 1))-1 proven)" = True ] || bad+=" $((i + 1))-1: $(result /tmp/32.json $((i + 1))-1 reason);"
  done
  local minors
  minors=$(dmesg | grep -c "no more minors\|hidraw.*-28" || true)
  [ $rc -eq 0 ] && [ -z "$bad" ] && [ "$minors" = 0 ] && pass "32 units proven beside 20 other HID devices" \
    || fail "exit $rc, $minors minor shortages:$bad"
}

# The window on the offscreen platform, Start to the completed view, driven
# by tests/kernel/window_driver.cpp preloaded into it.
scenario_window() {
  gadget 0 "app,serial=WINDOW"
  nodes 1 || { fail "no hidraw node"; stop_gadgets; return; }
  LD_PRELOAD="$TAVLO_BUILD/tests/libtavlo_kernel_window_driver.so" TAVLO_WINDOW_DRIVER=/tmp/window.txt \
    run 40 "$TAVLO_BUILD/src/tavlo-updater" >"$OUT/window.out" 2>&1
  local rc=$? why
  stop_gadgets
  cp -r "$XDG_STATE_HOME/tavlo-updater" "$OUT/window-logs" 2>/dev/null
  why=$(exact 0) || { fail "$why (exit $rc: $(cat /tmp/window.txt 2>/dev/null | tr '\n' ' '))"; return; }
  [ $rc -eq 0 ] && [ "$(head -1 /tmp/window.txt)" = Ok ] && grep -q "now runs version 2.1" /tmp/window.txt \
    && pass "Start to completed, byte-exact: $(grep 'now runs' /tmp/window.txt)" \
    || fail "exit $rc, the view said: $(tr '\n' ' ' </tmp/window.txt 2>/dev/null) $(tail -3 "$OUT/window.out")"
}

# udev with a slow rule: the node is the user's only seconds after it
# appears, after the jump too. The open waits for udev (within a bound) and says
# so; an open that gave up after a second left the unit in its bootloader.
scenario_acl_lag() {
  (cd "$TAVLO_CACHE/udev" && tar cf - .) | tar xf - -C / --keep-directory-symlink
  mkdir -p /etc/udev/rules.d /run/udev
  echo 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1209", PROGRAM="/bin/sleep 2", MODE="0666"' >/etc/udev/rules.d/70-tavlo.rules
  /lib/systemd/systemd-udevd --daemon
  gadget 0 "app,serial=LAG"
  nodes 1 || { fail "no hidraw node"; stop_gadgets; return; }
  udevadm settle --timeout=30
  mkdir -p /tmp/lag && chown 65534:65534 /tmp/lag
  HOME=/tmp/lag XDG_RUNTIME_DIR=/tmp/lag XDG_STATE_HOME=/tmp/lag/state \
    run 120 setpriv --reuid=65534 --regid=65534 --clear-groups "$FLASH" update --device 1-1 --json >/tmp/lag.json 2>/tmp/lag.err
  local rc=$? why
  stop_gadgets
  udevadm control --exit
  why=$(exact 0) || { fail "$why (exit $rc: $(result /tmp/lag.json 1-1 reason))"; return; }
  local said
  said=$(grep -h "cannot be opened yet: udev has not handled it" /tmp/lag/state/tavlo-updater/* 2>/dev/null | head -1)
  [ $rc -eq 0 ] && [ -n "$said" ] && pass "waited for udev's access after the jump, byte-exact and proven: ${said##*] }" \
    || fail "exit $rc, said: '$said' $(result /tmp/lag.json 1-1 reason)"
}

all="list update hung watch_hung no_rule four eight watch_pull thirty_two acl_lag window"
[ "$TAVLO_SCENARIOS" = all ] && TAVLO_SCENARIOS=$all
for scenario in $TAVLO_SCENARIOS; do
  echo "== $scenario ($(cut -d' ' -f1 /proc/uptime) s)"
  "scenario_$scenario"
done
echo "== done ($(cut -d' ' -f1 /proc/uptime) s)"
echo "$failures" >"$OUT/status"
sync
$B poweroff -f
