# Sourced by the real-window tests: start_xvfb SIZE starts an Xvfb display of
# that size (1280x1024x24) at a random number and exports DISPLAY once that
# very server takes connections. A number another server holds makes ours
# exit without a word on its display file descriptor: another number is tried.
# Needs $work (a private folder); sets $xvfb (the server's process).
start_xvfb() {
  local attempt number
  for attempt in 1 2 3 4 5; do
    number=$((90 + RANDOM % 400))
    rm -f "$work/display"
    Xvfb ":$number" -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 600); do
      if [ -s "$work/display" ]; then
        export DISPLAY=":$number"
        return 0
      fi
      kill -0 "$xvfb" 2>/dev/null || break
      sleep 0.1
    done
    kill "$xvfb" 2>/dev/null || true
  done
  echo "FAIL: no Xvfb display could be started"
  cat "$work/xvfb.log"
  exit 1
}
