#!/usr/bin/env bash
# The real program on a real X server (Xvfb) beside an emulated Tavlo: the
# window is 600 x 260, frameless and not resizable; driven by the keyboard
# alone, Enter on a focused "Cancel" backs out, "Start" runs the whole update,
# and "Ok" on the completed view ends the program with status 0; the emulated
# device then holds the programmed image. Beside a Tavlo that runs newer
# firmware, Enter on "Start" asks first, and Enter on that question keeps the
# newer firmware: the Tavlo receives nothing but its version query.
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

# The program's 600 x 260 window, once it shows; nothing after a minute (a
# guard against a hang: a busy machine only makes the program start later).
find_window() {
  local found=""
  for _ in $(seq 600); do
    for w in $(xdotool search --name "Tavlo Update" 2>/dev/null); do
      [ "$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: //p')" = "600x260" ] && found=$w
    done
    [ -n "$found" ] && break
    sleep 0.1
  done
  echo "$found"
}

"$sim" --report "$work/report.json" -- "$updater" >"$work/sim.out" 2>&1 &
app=$!

window=$(find_window)
[ -n "$window" ] || { echo "FAIL: no 600x260 window"; cat "$work/sim.out"; exit 1; }
echo "window $window: 600x260"

hints=$(xprop -id "$window" _MOTIF_WM_HINTS)
# flags, functions, decorations: bit 1 of flags set and decorations 0 means no frame.
decorations=$(echo "$hints" | sed -n 's/.*= *\([0-9x]*\), *\([0-9x]*\), *\([0-9x]*\).*/\3/p')
[ "$decorations" = "0x0" ] || [ "$decorations" = "0" ] || { echo "FAIL: decorated: $hints"; exit 1; }
echo "frameless: $hints"
normal=$(xprop -id "$window" WM_NORMAL_HINTS)
echo "$normal" | grep -q "minimum size: 600 by 260" && echo "$normal" | grep -q "maximum size: 600 by 260" \
  || { echo "FAIL: resizable: $normal"; exit 1; }
echo "not resizable"

# The window's class is the desktop entry's StartupWMClass, and it carries its
# icon: taskbars show the Tavlo icon.
entry=$(dirname "$0")/../packaging/com.tavlo.Updater.desktop
wmclass=$(sed -n 's/^StartupWMClass=//p' "$entry")
xprop -id "$window" WM_CLASS | grep -q ", \"$wmclass\"\$" || { echo "FAIL: class $(xprop -id "$window" WM_CLASS), entry $wmclass"; exit 1; }
# Qt sets the icon just after the title by which the window was found.
icon=""
for _ in $(seq 600); do
  xprop -id "$window" _NET_WM_ICON | grep -q "Icon (64 x 64)" && icon=yes && break
  sleep 0.1
done
[ -n "$icon" ] || { echo "FAIL: no window icon"; exit 1; }
echo "class $wmclass, with its icon"

position() { xdotool getwindowgeometry "$window" | sed -n 's/.*Position: \([0-9-]*\),\([0-9-]*\).*/\1 \2/p'; }
read -r x0 y0 < <(position)

# By keyboard alone. The window has the keyboard with the focus on "Start".
xdotool windowfocus --sync "$window" 2>/dev/null || true
sleep 1.5 # the device's version arrives
alive() { kill -0 $app 2>/dev/null; }
geometry() { xdotool getwindowgeometry "$window" 2>/dev/null | sed -n 's/.*Geometry: //p'; }
# Escape asks before closing, with the focus on "OK"; Tab moves it to
# "Cancel" inside the dialog, and Enter there backs out.
xdotool key Escape
sleep 0.3
xdotool key Tab
sleep 0.2
xdotool key Return
sleep 0.5
alive || { echo "FAIL: Enter on the focused Cancel ended the program"; cat "$work/sim.out"; exit 1; }
echo "Enter on a focused Cancel backed out"
# The focus is back on "Start": Tab goes round the window's two buttons, Enter starts.
xdotool key Tab
sleep 0.2
xdotool key Tab
sleep 0.2
xdotool key Return
# The progress view is smaller; the window keeps its centre.
for _ in $(seq 600); do
  [ "$(geometry)" = "500x200" ] && break
  sleep 0.1
done
[ "$(geometry)" = "500x200" ] || { echo "FAIL: Enter on Start did not start the update ($(geometry))"; exit 1; }
read -r x1 y1 < <(position)
[ $((x1 - x0 - 50)) -ge -1 ] && [ $((x1 - x0 - 50)) -le 1 ] && [ $((y1 - y0 - 30)) -ge -1 ] && [ $((y1 - y0 - 30)) -le 1 ] \
  || { echo "FAIL: the window moved its centre: $x0,$y0 (600x260) to $x1,$y1 (500x200)"; exit 1; }
echo "centre kept: $x0,$y0 (600x260) to $x1,$y1 (500x200)"
# The completed view keeps 500 x 200 with the focus on "Ok"; Enter ends the
# program (the progress view before it has no button: Enter does nothing there).
for _ in $(seq 240); do
  sleep 0.5
  alive || break
  [ "$(geometry)" = "500x200" ] && xdotool key Return
done
if kill -0 $app 2>/dev/null; then
  # What the window shows and what the log says, for whoever has to find out why.
  echo "FAIL: the program did not end; the window is $(geometry), the route stack's top: $(xdotool getwindowname "$window")"
  tail -n 40 "$work"/state/tavlo-updater/*.log 2>/dev/null
  exit 1
fi
status=0
wait $app || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status"; cat "$work/sim.out"; exit 1; }
echo "exit status 0"
ls "$work"/state/tavlo-updater/*.log >/dev/null 2>&1 || { echo "FAIL: no log file under the test's XDG_STATE_HOME"; exit 1; }
report=$(cat "$work/report.json")
echo "$report"
echo "$report" | grep -q '"bytesProgrammed":20480' && echo "$report" | grep -q '"restarts":1' \
  && echo "$report" | grep -q '"writeAddress":2048' || { echo "FAIL: the image was not programmed"; exit 1; }

# The same window beside a Tavlo that runs newer firmware than the carried one.
"$sim" --report "$work/newer.json" --device app,version=9.9:9999 -- "$updater" >"$work/sim-newer.out" 2>&1 &
app=$!
window=$(find_window)
[ -n "$window" ] || { echo "FAIL: no window beside the newer Tavlo"; cat "$work/sim-newer.out"; exit 1; }
xdotool windowfocus --sync "$window" 2>/dev/null || true
# The question is asked once the device's version is known: wait for its
# answer ("9.9:9999") in the run's log, not for a time.
for _ in $(seq 600); do
  grep -qs "0x39,0x2E,0x39,0x3A,0x39,0x39,0x39,0x39" "$work"/state/tavlo-updater/*.log && break
  sleep 0.1
done
# Enter on "Start" asks; Enter on the question presses the button that keeps the newer firmware.
xdotool key Return
sleep 0.5
xdotool key Return
sleep 0.5
[ "$(geometry)" = "600x260" ] || { echo "FAIL: the update began ($(geometry))"; exit 1; }
# Escape asks whether to close, with the focus on "OK"; Enter ends the program.
xdotool key Escape
sleep 0.3
xdotool key Return
status=0
wait $app || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status beside the newer Tavlo"; cat "$work/sim-newer.out"; exit 1; }
newer=$(cat "$work/newer.json")
echo "$newer" | grep -q '"jumps":0' && echo "$newer" | grep -q '"bytesProgrammed":0' \
  || { echo "FAIL: the newer Tavlo was touched: $newer"; exit 1; }
echo "beside newer firmware: Enter on Start asked, Enter on the question kept it; the Tavlo got its version query only"
echo "2 passed, 0 failed"
