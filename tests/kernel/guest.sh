#!/bin/bash
# The real-kernel scenarios, run inside the guest as its first process (see
# rig.sh), or by systemd for the scenarios at a seat (seat_prepare.sh):
# Tavlos made with tavlo-gadget on dummy_hcd's controllers, the kernel's own
# usbcore, usbhid, hid-generic and hidraw between them and the project's
# programs. Each scenario writes "PASS name: what" or "FAIL name: why" to
# /tavlo-out/results; the job's status is the number of failures.
#   TAVLO_BUILD, TAVLO_CACHE, TAVLO_SCENARIOS (names, "all" or "seat") come from the job.
set -u
B="$TAVLO_CACHE/busybox/bin/busybox"
OUT=/tavlo-out
FLASH="$TAVLO_BUILD/src/tavlo-flash"
GADGET="$TAVLO_BUILD/sim/tavlo-gadget"
PY=/usr/bin/python3
IMAGE="$TAVLO_BUILD/src/assets/data/MAINDATA"
failures=0

# Under systemd, /run, /tmp and the rest are its own already.
if [ ! -d /run/systemd/system ]; then
  source "$(dirname "${BASH_SOURCE[0]}")/guest_tmp.sh"
  mkdir -p /dev/pts /dev/shm && mount -t devpts devpts /dev/pts && mount -t tmpfs tmpfs /dev/shm
fi
mkdir -p /lib/modules && ln -sfn "$TAVLO_CACHE/kernel/lib/modules/$(uname -r)" "/lib/modules/$(uname -r)"
$B modprobe dummy_hcd num=32
for m in libcomposite usb_f_fs usbhid hid_generic uhid; do $B modprobe $m; done
mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config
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
  # Many gadgets re-enumerate at once on the guest's emulated CPUs, which a
  # busy host slows down: the wait is long enough that only a unit that never
  # comes back fails, and the verdict does not depend on the host's load.
  run 300 "$FLASH" update --all --json --set restartTimeout=120000 >/tmp/many.json 2>/tmp/many.err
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
  # As for four and eight: the wait does not decide the verdict.
  run 600 "$FLASH" update --all --json --set restartTimeout=120000 >/tmp/32.json 2>/tmp/32.err
  local rc=$?
  stop_gadgets
  kill $uhid
  for i in $(seq 0 31); do
    [ "$(result /tmp/32.json $((i + 1))-1 proven)" = True ] || bad+=" $((i + 1))-1: $(result /tmp/32.json $((i + 1))-1 reason);"
  done
  local minors
  minors=$(dmesg | grep -c "no more minors\|hidraw.*-28" || true)
  if [ $rc -eq 0 ] && [ -z "$bad" ] && [ "$minors" = 0 ]; then
    pass "32 units proven beside 20 other HID devices"
  else
    fail "exit $rc, $minors minor shortages:$bad"
    # What the program and the gadgets said, for the failure's cause.
    mkdir -p "$OUT/thirty_two" && cp /tmp/32.json /tmp/32.err /tmp/gadget*.log /tmp/rec* "$OUT/thirty_two/" 2>/dev/null
    cp -r "$XDG_STATE_HOME/tavlo-updater" "$OUT/thirty_two/logs" 2>/dev/null
    dmesg >"$OUT/thirty_two/dmesg.txt"
  fi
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
  (cd "$TAVLO_CACHE/system" && tar cf - .) | tar xf - -C / --keep-directory-symlink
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

# ---- At a seat: the guest booted with systemd, udev with the project's rule
# in /etc/udev/rules.d and logind, "desk" logged in on tty1 (the active
# session at seat0) and "other" on tty2 (not the active one); see
# seat_prepare.sh. The rule tags a Tavlo's node for uaccess, and udev and
# logind give it to the user of the active session alone.
RULE=/etc/udev/rules.d/70-tavlo.rules

# seat_ready: both users' agents listen in their sessions (two minutes at most,
# the first time: the boot goes on around the scenarios); sets desk_sid and other_sid.
seat_ready() {
  [ -z "${seat_broken:-}" ] || { fail "no seat: $seat_broken"; return 1; }
  local _
  for _ in $(seq 1200); do
    [ -s /tmp/seat-desk/session ] && [ -s /tmp/seat-other/session ] && break
    sleep 0.1
  done
  desk_sid=$(cat /tmp/seat-desk/session 2>/dev/null) other_sid=$(cat /tmp/seat-other/session 2>/dev/null)
  if [ -z "$desk_sid" ] || [ -z "$other_sid" ]; then
    seat_broken="no sessions of desk and other: $(loginctl list-sessions --no-legend 2>&1 | tr '\n' ' ')"
    fail "$seat_broken"
    return 1
  fi
  local a b
  a=$(loginctl show-session "$desk_sid" -p Seat -p Active --value | tr '\n' ' ')
  b=$(loginctl show-session "$other_sid" -p Seat -p Active --value | tr '\n' ' ')
  [ "$a$b" = "seat0 yes seat0 no " ] || { fail "desk's session $desk_sid: $a, other's $other_sid: $b"; return 1; }
}
# as_user USER SECONDS COMMAND...: the command run by the user's agent, in the
# user's session, ended after SECONDS; its status, its output in /tmp/seat-USER/out and err.
as_user() {
  local user=$1 limit=$2 dir=/tmp/seat-$1 status=125 back started
  shift 2
  started=$(cut -d' ' -f1 /proc/uptime)
  {
    printf 'export QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=%q LSAN_OPTIONS=%q\n' "${ASAN_OPTIONS:-}" "${LSAN_OPTIONS:-}"
    printf '%q ' "$@"
    echo
  } >"$dir/script"
  # Open for reading and writing, which does not wait for the agent.
  exec {back}<>"$dir/back"
  timeout 30 sh -c 'echo "$1" >"$2"' - "$limit $dir/script" "$dir/in" && read -r -t $((limit + 30)) status <&$back
  exec {back}<&-
  local what="${1##*/} ${*:2}"
  what=${what//$'\n'/ }
  echo "as $user from $started to $(cut -d' ' -f1 /proc/uptime) s: ${what:0:72} -> $status" >&2
  return "$status"
}
# outside_session USER COMMAND...: the command as the user, but in this
# service's cgroup, in no session at all (as from a cron job or a service).
outside_session() {
  local user=$1
  shift
  mkdir -p "/tmp/outside-$user" && chown "$user:$user" "/tmp/outside-$user"
  HOME=/tmp/outside-$user XDG_RUNTIME_DIR=/tmp/outside-$user XDG_STATE_HOME=/tmp/outside-$user/state \
    run 60 setpriv --reuid="$user" --regid="$user" --init-groups "$@"
}
# node_of PORT: the hidraw node of the USB device at PORT.
node_of() {
  local h
  for h in /sys/class/hidraw/*; do
    case "$(readlink -f "$h")" in */"$1"/"$1":*) echo "/dev/${h##*/}" && return 0 ;; esac
  done
  return 1
}
# acl_of NODE: the node's access entries for named users ("user:desk:rw-"), one line.
acl_of() { getfacl -p --omit-header "$1" 2>/dev/null | grep '^user:[^:]' | tr '\n' ' '; }
# acl_becomes NODE ENTRIES: waits (20 s of the guest's clock at most) until the node's entries are these.
acl_becomes() {
  local until=$(($(cut -d. -f1 /proc/uptime) + 20))
  while [ "$(cut -d. -f1 /proc/uptime)" -lt $until ]; do
    [ "$(acl_of "$1")" = "$2" ] && return 0
    sleep 0.1
  done
  [ "$(acl_of "$1")" = "$2" ]
}
# opens USER NODE...: for each node, "opened" or why not, as the user opens it
# in its session (for reading and writing, as the program does; nothing is sent).
opens() {
  local user=$1
  shift
  as_user "$user" 30 $PY -c '
import os, sys
for node in sys.argv[1:]:
    try:
        os.close(os.open(node, os.O_RDWR))
        print("opened", end=";")
    except OSError as e:
        print(os.strerror(e.errno).lower(), end=";")' "$@"
  cat "/tmp/seat-$user/out"
}
# plugged N DEVICE: a Tavlo on controller N, once udev has handled its node.
plugged() {
  local _
  gadget "$1" "$2"
  for _ in $(seq 300); do
    node_of "$(($1 + 1))-1" >/dev/null && break
    sleep 0.1
  done
  udevadm settle --timeout=60
  node_of "$(($1 + 1))-1" >/dev/null || { fail "no hidraw node at $(($1 + 1))-1"; stop_gadgets; return 1; }
}

# The desk's user lists and updates the Tavlo: each node it has (the
# application's, the bootloader's after the jump, the application's after the
# restart) is that user's, and no other's, without root.
scenario_seat_update() {
  seat_ready || return
  plugged 0 "app,serial=SEAT-1,version=1.0:7" || return
  local before acl_before listed lrc rc after acl_after why usb_before usb_after
  before=$(node_of 1-1) acl_before=$(acl_of "$before") usb_before=$(cat /sys/bus/usb/devices/1-1/devnum)
  as_user desk 60 "$FLASH" list --json
  lrc=$?
  listed=$($PY -c 'import json; o=json.loads(open("/tmp/seat-desk/out").readline()); print(o["serial"], o["port"], o["version"])' 2>&1)
  # As for four and eight: the wait for the restart does not decide the verdict.
  as_user desk 180 "$FLASH" update --device 1-1 --json --set restartTimeout=120000
  rc=$?
  cp /tmp/seat-desk/out /tmp/seat-update.json
  cp /tmp/seat-desk/err /tmp/seat-update.err
  udevadm settle --timeout=60
  after=$(node_of 1-1) acl_after=$(acl_of "$after") usb_after=$(cat /sys/bus/usb/devices/1-1/devnum)
  # The access is the user's, not the session's: the same user from outside
  # its session (a remote login) may open the node too.
  outside_session desk "$FLASH" list >/tmp/remote.out 2>/tmp/remote.err
  local drc=$?
  stop_gadgets
  [ "$acl_before" = "user:desk:rw- " ] || { fail "$before before the update: '$acl_before'"; return; }
  [ $lrc -eq 0 ] && [ "$listed" = "SEAT-1 1-1 1.0:7" ] || { fail "list exit $lrc: $listed $(cat /tmp/seat-desk/err)"; return; }
  why=$(exact 0) || { fail "$why (exit $rc: $(result /tmp/seat-update.json 1-1 reason) $(cat /tmp/seat-update.err))"; return; }
  [ $rc -eq 0 ] && [ "$(result /tmp/seat-update.json 1-1 proven)" = True ] || { fail "exit $rc: $(result /tmp/seat-update.json 1-1 reason)"; return; }
  [ "$acl_after" = "user:desk:rw- " ] || { fail "$after after the update: '$acl_after'"; return; }
  [ $drc -eq 0 ] && grep -q "SEAT-1" /tmp/remote.out || { fail "desk outside its session: exit $drc: $(cat /tmp/remote.err)"; return; }
  pass "desk's session listed it and updated it byte-exact and proven through the jump and the restart (USB device $usb_before, then $usb_after), each node desk's alone"
}

# Nothing else is the desk's: not a mouse (uhid), not another device of the
# shared vendor ID 0x1209 (pid.codes) with a product ID beside the Tavlo's.
scenario_seat_others() {
  seat_ready || return
  $PY "$(dirname "$0")/uhid_devices.py" 1 >/tmp/uhid.log 2>&1 &
  local uhid=$!
  plugged 0 "app,serial=SEAT-1" || { kill $uhid; return; }
  plugged 1 "app,serial=NEIGHBOUR,pid=0x0060" || { kill $uhid; return; }
  local h mouse="" tavlo neighbour _
  for _ in $(seq 100); do
    for h in /sys/class/hidraw/*; do
      case "$(readlink -f "$h")" in */uhid/*) mouse=/dev/${h##*/} ;; esac
    done
    [ -n "$mouse" ] && break
    sleep 0.1
  done
  udevadm settle --timeout=60
  tavlo=$(node_of 1-1) neighbour=$(node_of 2-1)
  local opened
  opened=$(opens desk "$tavlo" "$neighbour" "$mouse")
  local acls="$tavlo: $(acl_of "$tavlo"); $neighbour: $(acl_of "$neighbour"); $mouse: $(acl_of "$mouse")"
  stop_gadgets
  kill $uhid
  [ -n "$mouse" ] && [ "$opened" = "opened;permission denied;permission denied;" ] \
    && [ "$acls" = "$tavlo: user:desk:rw- ; $neighbour: ; $mouse: " ] \
    && pass "desk opened the Tavlo; the neighbour (1209:0060) and the mouse: permission denied, no ACL" \
    || fail "desk opened: '$opened' (the Tavlo, the neighbour, the mouse); ACLs: $acls"
}

# A user whose session at the seat is not the active one, in a session at no
# seat (runuser -l's, as an ssh login's) and in no session at all: each told
# why (exit 4), never asked to install the rule that is installed; nothing is sent.
scenario_seat_inactive() {
  seat_ready || return
  plugged 0 "app,serial=SEAT-1" || return
  as_user other 60 "$FLASH" update --device 1-1
  local orc=$? oerr
  oerr=$(cat /tmp/seat-other/err)
  outside_session other "$FLASH" update --device 1-1 >/tmp/outside.out 2>/tmp/outside.err
  local nrc=$?
  run 60 runuser -l other -s /bin/sh -c "export QT_QPA_PLATFORM=offscreen ASAN_OPTIONS='${ASAN_OPTIONS:-}' LSAN_OPTIONS='${LSAN_OPTIONS:-}'
    loginctl show-session \$XDG_SESSION_ID -p Seat -p Remote -p Type >/tmp/seatless.session
    exec $FLASH update --device 1-1" >/tmp/seatless.out 2>/tmp/seatless.err
  local src=$?
  stop_gadgets
  [ $orc -eq 4 ] && echo "$oerr" | grep -q "this session ($other_sid) is not active now. Switch to it at the seat" \
    && ! echo "$oerr" | grep -q "Install the device rule" \
    || { fail "other's inactive session: exit $orc: $oerr"; return; }
  [ $nrc -eq 4 ] && grep -q "this program does not run in a session at a seat" /tmp/outside.err \
    && ! grep -q "Install the device rule" /tmp/outside.err \
    || { fail "other in no session: exit $nrc: $(cat /tmp/outside.err)"; return; }
  [ "$(head -1 /tmp/seatless.session)" = "Seat=" ] || { fail "runuser's session: $(cat /tmp/seatless.session)"; return; }
  [ $src -eq 4 ] && grep -q "this program does not run in a session at a seat" /tmp/seatless.err \
    && ! grep -q "Install the device rule" /tmp/seatless.err \
    || { fail "other in a session at no seat: exit $src: $(cat /tmp/seatless.err)"; return; }
  [ "$(field /tmp/rec0 reportsReceived)" = 0 ] || { fail "the Tavlo received $(field /tmp/rec0 reportsReceived) reports"; return; }
  pass "exit 4 at the seat, at no seat and in no session: $(echo "$oerr" | grep -o 'this session.*not active now' | head -1); $(grep -o 'this program does not run in a session at a seat' /tmp/outside.err | head -1); nothing sent"
}

# Switching the seat to the other session moves the node to its user; the
# desk's user, now inactive, is told so; switching back gives it back.
scenario_seat_switch() {
  seat_ready || return
  plugged 0 "app,serial=SEAT-1,version=1.0:7" || return
  local node
  node=$(node_of 1-1)
  loginctl activate "$other_sid"
  acl_becomes "$node" "user:other:rw- "
  local moved=$? acl_moved
  acl_moved=$(acl_of "$node")
  as_user other 60 "$FLASH" list
  local orc=$? olisted
  olisted=$(cat /tmp/seat-other/out)
  as_user desk 60 "$FLASH" list
  local drc=$? derr
  derr=$(cat /tmp/seat-desk/err)
  loginctl activate "$desk_sid"
  acl_becomes "$node" "user:desk:rw- "
  local back=$?
  stop_gadgets
  [ $moved -eq 0 ] || { fail "$node with other's session active: '$acl_moved'"; return; }
  [ $orc -eq 0 ] && echo "$olisted" | grep -q "SEAT-1.*1.0:7" || { fail "other, now active: exit $orc: $olisted $(cat /tmp/seat-other/err)"; return; }
  [ $drc -eq 4 ] && echo "$derr" | grep -q "this session ($desk_sid) is not active now" \
    || { fail "desk, now inactive: exit $drc: $derr"; return; }
  [ $back -eq 0 ] || { fail "$node with desk's session active again: '$(acl_of "$node")'"; return; }
  pass "the node followed the active session to other and back; desk meanwhile: $(echo "$derr" | grep -o 'this session.*not active now' | head -1)"
}

# udev holds the node's rules (a rule of the test's waits for a file): the
# desk's user, whose access is still to come, is told so after the program
# waited for it, and opens the node once udev has handled it.
scenario_seat_pending() {
  seat_ready || return
  echo 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1209", PROGRAM="/bin/sh -c '"'"'while [ ! -e /run/tavlo-udev-go ]; do sleep 0.1; done'"'"'"' >/etc/udev/rules.d/69-held.rules
  rm -f /run/tavlo-udev-go
  udevadm control --reload
  gadget 0 "app,serial=SEAT-1,version=1.0:7"
  nodes 1 || { fail "no hidraw node"; touch /run/tavlo-udev-go; stop_gadgets; return; }
  as_user desk 60 "$FLASH" list
  local rc=$? err said
  err=$(cat /tmp/seat-desk/err)
  said=$(grep -h "cannot be opened yet: udev has not handled it" /home/desk/.local/state/tavlo-updater/* 2>/dev/null | head -1)
  touch /run/tavlo-udev-go
  udevadm settle --timeout=60
  as_user desk 60 "$FLASH" list
  local rc2=$? listed
  listed=$(cat /tmp/seat-desk/out)
  stop_gadgets
  rm -f /etc/udev/rules.d/69-held.rules /run/tavlo-udev-go
  udevadm control --reload
  [ $rc -eq 4 ] && echo "$err" | grep -q "Udev has not yet handled the node, so its access for this user is still to come" \
    || { fail "while udev held the node: exit $rc: $err"; return; }
  [ -n "$said" ] || { fail "the log does not say that the program waited for udev: $(ls /home/desk/.local/state/tavlo-updater 2>&1)"; return; }
  [ $rc2 -eq 0 ] && echo "$listed" | grep -q "SEAT-1.*1.0:7" || { fail "once udev had handled it: exit $rc2: $listed $(cat /tmp/seat-desk/err)"; return; }
  pass "exit 4 while udev held the node: $(echo "$err" | grep -o 'Udev has not yet handled the node[^;]*' | head -1); listed once it was handled"
}

# Without the rule the desk's user is told to install it (exit 4), and the
# Tavlo is sent nothing; once the rule is installed, the package's own
# postinst gives the Tavlo that is still plugged in to the user.
scenario_seat_no_rule() {
  seat_ready || return
  mv "$RULE" /tmp/70-tavlo.rules
  udevadm control --reload
  plugged 0 "app,serial=SEAT-1" || { mv /tmp/70-tavlo.rules "$RULE"; udevadm control --reload; return; }
  local node acl
  node=$(node_of 1-1) acl=$(acl_of "$(node_of 1-1)")
  as_user desk 60 "$FLASH" update --device 1-1
  local rc=$? err
  err=$(cat /tmp/seat-desk/err)
  mv /tmp/70-tavlo.rules "$RULE"
  sh "$(dirname "$0")/../../packaging/postinst" configure
  udevadm settle --timeout=60
  local installed opened
  installed=$(acl_of "$node") opened=$(opens desk "$node")
  stop_gadgets
  [ $rc -eq 4 ] && echo "$err" | grep -q "Install the device rule 70-tavlo.rules" && [ -z "$acl" ] \
    || { fail "exit $rc, $node: '$acl': $err"; return; }
  [ "$(field /tmp/rec0 reportsReceived)" = 0 ] || { fail "the Tavlo received $(field /tmp/rec0 reportsReceived) reports"; return; }
  [ "$installed" = "user:desk:rw- " ] && [ "$opened" = "opened;" ] \
    || { fail "after the postinst, still plugged: $node '$installed', $opened"; return; }
  pass "exit 4, $node without an ACL, nothing sent: $(echo "$err" | grep -o 'permission denied.*rule 70-tavlo.rules' | head -1); the package's postinst then gave it to desk, still plugged"
}

# The rule installed under a name that sorts after 73-seat-late.rules (as
# local rules often are, 99-...): the node is tagged, but udev has already
# handed out the access when the tag comes. The user is told where to look.
scenario_seat_late_rule() {
  seat_ready || return
  mv "$RULE" /etc/udev/rules.d/99-tavlo.rules
  udevadm control --reload
  plugged 0 "app,serial=SEAT-1" || { mv /etc/udev/rules.d/99-tavlo.rules "$RULE"; udevadm control --reload; return; }
  local node acl tags
  node=$(node_of 1-1) acl=$(acl_of "$(node_of 1-1)")
  tags=$(udevadm info -q property "$node" | grep '^TAGS=')
  as_user desk 60 "$FLASH" list
  local rc=$? err
  err=$(cat /tmp/seat-desk/err)
  stop_gadgets
  mv /etc/udev/rules.d/99-tavlo.rules "$RULE"
  udevadm control --reload
  [ -z "$acl" ] && echo "$tags" | grep -q ":uaccess:" || { fail "$node: '$acl', $tags"; return; }
  [ $rc -eq 4 ] && echo "$err" | grep -q "before 73-seat-late.rules" && ! echo "$err" | grep -q "Install the device rule" \
    && pass "exit 4, tagged without an ACL: $(echo "$err" | grep -o 'The rule must come before [^:]*' | head -1)" \
    || fail "exit $rc: $err"
}

all="list update hung watch_hung no_rule four eight watch_pull thirty_two acl_lag window"
seat="seat_update seat_others seat_inactive seat_switch seat_pending seat_no_rule seat_late_rule"
[ "$TAVLO_SCENARIOS" = all ] && TAVLO_SCENARIOS=$all
[ "$TAVLO_SCENARIOS" = seat ] && TAVLO_SCENARIOS=$seat
for scenario in $TAVLO_SCENARIOS; do
  echo "== $scenario ($(cut -d' ' -f1 /proc/uptime) s)"
  "scenario_$scenario"
done
echo "== done ($(cut -d' ' -f1 /proc/uptime) s)"
# What systemd, udevd and logind said, for a failure at a seat.
[ -d /run/systemd/system ] && [ $failures -gt 0 ] && journalctl -b --no-pager >"$OUT/journal.log" 2>&1
echo "$failures" >"$OUT/status"
sync
$B poweroff -f
