#!/usr/bin/env bash
# The real program on a real X server (Xvfb) beside an emulated Tavlo, with a
# firmware feed: a folder holding a signed cabinet of version 2.2:0001, made
# with gcab and jcat-tool as a maker makes it. By keyboard alone: Tab twice
# from "Start" reaches the offer's "Download" (after its "Release notes"),
# Enter downloads it and hands the keyboard back to "Start", Enter there
# installs it, and "Ok" ends the program; the device then reports 2.2:0001.
# The window keeps its 600 x 260 with the offer's line in it.
set -euo pipefail
sim=$1
updater=$2
work=$(mktemp -d)
xvfb=""
app=""
trap 'kill $xvfb $app 2>/dev/null || true; rm -rf "$work"' EXIT

source "$(dirname "$0")/xvfb.sh"
start_xvfb 1280x1024x24
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache

# An image of 5,120 bytes with its address marker (base 0x0800) and the version
# block 2.2 / 0001 where the version table points (0x400 and 0x410).
mkdir -p "$work/release" "$work/home" "$work/keys" "$work/feed"
/usr/bin/python3 - "$work/release/firmware.bin" <<'PY'
import struct, sys
image = bytearray(b"\x5a" * 5120)
image[304:308] = b"\xa5\xa5\xed\xae"
image[308:316] = struct.pack("<II", 0x800, 0x800 + 0x200)
image[0x200:0x208] = struct.pack("<II", 0x800 + 0x400, 0x800 + 0x410)
image[0x400:0x404] = b"2.2\0"
image[0x410:0x418] = b"0001\0\0\0\0"
open(sys.argv[1], "wb").write(image)
PY
cat >"$work/release/firmware.metainfo.xml" <<END
<?xml version="1.0" encoding="UTF-8"?>
<component type="firmware">
  <id>com.tavlo.Tavlo.firmware</id>
  <name>Tavlo</name>
  <provides><firmware type="flashed">c972507a-18d1-58a1-942c-5f9411f163ab</firmware></provides>
  <releases><release version="2.2:0001" date="2027-01-02">
    <checksum filename="firmware.bin" target="content" type="sha256">$(sha256sum "$work/release/firmware.bin" | cut -d' ' -f1)</checksum>
    <description><p>Starts faster.</p></description>
  </release></releases>
</component>
END
(cd "$work/release" && HOME=$work/home jcat-tool self-sign firmware.jcat firmware.bin --kind ed25519 >/dev/null \
  && HOME=$work/home jcat-tool self-sign firmware.jcat firmware.metainfo.xml --kind ed25519 >/dev/null \
  && gcab -c -n "$work/feed/tavlo-2.2.cab" firmware.bin firmware.metainfo.xml firmware.jcat) \
  || { echo "FAIL: the cabinet could not be made"; exit 1; }
cp "$work/home/.local/share/libjcat/pki/public.ed25519" "$work/keys/maker.ed25519"

"$sim" --report "$work/report.json" -- "$updater" --feed "$work/feed" --trusted-keys "$work/keys" >"$work/sim.out" 2>&1 &
app=$!
alive() { kill -0 $app 2>/dev/null; }
geometry() { xdotool getwindowgeometry "$window" 2>/dev/null | sed -n 's/.*Geometry: //p'; }
# Waits for a line of the run's log (written out at least once a second); a
# minute is a guard against a hang, not a measure of speed.
logged() {
  for _ in $(seq 600); do
    grep -qF -- "$1" "$work"/state/tavlo-updater/*.log 2>/dev/null && return 0
    alive || return 1
    sleep 0.1
  done
  return 1
}

window=""
for _ in $(seq 600); do
  for w in $(xdotool search --name "Tavlo Update" 2>/dev/null); do
    [ "$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: //p')" = "600x260" ] && window=$w
  done
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "FAIL: no 600x260 window"; cat "$work/sim.out"; exit 1; }
xdotool windowfocus --sync "$window" 2>/dev/null || true
# The folder is read and the device's version known: the offer is on the window.
logged "1 cabinets to offer." && logged "Found device: " || { echo "FAIL: the feed was not read"; cat "$work/sim.out"; exit 1; }
sleep 0.5 # the version query's answer, after the device was found
[ "$(geometry)" = "600x260" ] || { echo "FAIL: the offer's line made the window $(geometry)"; exit 1; }
echo "the feed's offer, in a window of 600x260"

xdotool key Tab
sleep 0.2
xdotool key Tab
sleep 0.2
xdotool key Return
logged "Release 2.2:0001 of Tavlo is loaded from" || { echo "FAIL: Enter on Download loaded nothing"; tail -n 20 "$work"/state/tavlo-updater/*.log; exit 1; }
echo "Download by keyboard: release 2.2:0001 loaded"
sleep 0.3
xdotool key Return
for _ in $(seq 600); do
  [ "$(geometry)" = "500x200" ] && break
  sleep 0.1
done
[ "$(geometry)" = "500x200" ] || { echo "FAIL: Enter after the download did not start the update ($(geometry))"; exit 1; }
echo "the keyboard was on Start: the update runs"
for _ in $(seq 240); do
  sleep 0.5
  alive || break
  # Enter does nothing on the progress view; on the completed view it presses "Ok".
  [ "$(geometry)" = "500x200" ] && xdotool key Return
done
alive && { echo "FAIL: the program did not end"; tail -n 40 "$work"/state/tavlo-updater/*.log; exit 1; }
status=0
wait $app || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status"; cat "$work/sim.out"; exit 1; }
grep -q '"version":"2.2:0001"' "$work/report.json" && grep -q '"bytesProgrammed":5120' "$work/report.json" \
  || { echo "FAIL: the device does not run the feed's release: $(cat "$work/report.json")"; exit 1; }
echo "the device reports 2.2:0001; exit status 0"
echo "1 passed, 0 failed"
