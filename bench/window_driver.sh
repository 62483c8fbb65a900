# Sourced by the benchmarks that run the real window: an Xvfb display, and
# run_window, which starts tavlo-updater beside emulated devices, presses
# "Start", and presses "Ok" on the completed view until the program ends.
#   run_window BUILD-DIR SIM-REPORT DEVICE-OPTION [UPDATER ARGS...]
# prints tavlo-sim's standard error (its CPU and memory line) to $work/sim.err.
# OK_AFTER=SECONDS waits that long on the completed view before pressing "Ok"
# (the device restarts meanwhile). PROBE=FILE preloads bench/window_probe.cpp's
# probe into the window, which writes its samples there; with TYPING=1 xdotool
# also presses Shift (which does nothing here) every 30 ms from "Start" to the end.
# WRAP="COMMAND ARGS" starts the window through that command (perf stat, strace).
xvfb=""
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work XDG_STATE_HOME=$work/state
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

run_window() {
  local bin=$1 report=$2 device=$3 window="" sim
  shift 3
  local preload=()
  [ -z "${PROBE:-}" ] || preload=(env LD_PRELOAD="$bin/bench/libtavlo_window_probe.so" TAVLO_WINDOW_PROBE="$PROBE")
  "${preload[@]}" "$bin/sim/tavlo-sim" --device "$device" --report "$report" -- ${WRAP:-} "$bin/src/tavlo-updater" "$@" >"$work/sim.out" 2>"$work/sim.err" &
  sim=$!
  for _ in $(seq 100); do
    for w in $(xdotool search --name "Tavlo Update" 2>/dev/null); do
      [ "$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: //p')" = "600x260" ] && window=$w
    done
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no window" >&2; cat "$work/sim.err" >&2; exit 1; }
  sleep 1.5 # the device is registered and the image loaded
  xdotool mousemove --window "$window" 560 240 click 1
  local typing=""
  if [ -n "${TYPING:-}" ]; then
    (while kill -0 $sim 2>/dev/null; do
      xdotool $(for _ in $(seq 30); do echo "keydown shift keyup shift sleep 0.03"; done) 2>/dev/null || true
    done) &
    typing=$!
  fi
  local waited=0
  for _ in $(seq 36000); do
    sleep 0.1
    kill -0 $sim 2>/dev/null || break
    if [ "$(xdotool getwindowgeometry "$window" 2>/dev/null | sed -n 's/.*Geometry: //p')" = "500x200" ]; then
      [ $waited -eq 1 ] || { sleep "${OK_AFTER:-0}"; waited=1; }
      xdotool mousemove --window "$window" 460 180 click 1 2>/dev/null || true
    fi
  done
  [ -z "$typing" ] || wait $typing
  wait $sim || { echo "the program failed" >&2; cat "$work/sim.err" >&2; exit 1; }
}

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
maxrss_kib() { sed -n 's/.*at most \([0-9]*\) KiB of memory.*/\1/p' "$1"; }
