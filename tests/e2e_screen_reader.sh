#!/usr/bin/env bash
# The window as a screen reader hears it, on a real AT-SPI bus: Xvfb, a
# session bus of this test's own, and at-spi2-core's bus launcher on it (the
# registry daemon comes with the accessibility bus); screen_reader.py then
# walks an update, a failure, the no-device view and the list of Tavlos by
# keyboard and reads what the program tells the bus. Skipped, with the
# reason, where the bus cannot start.
set -euo pipefail
sim=$1
updater=$2
shift 2 # what remains: the walks to take (all without)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xvfb=""
bus=""
launcher=""
trap 'kill $launcher $bus $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT

skip() {
  echo "SKIP: $1"
  exit 77
}
[ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "Debian's python3-pyatspi is not installed"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "at-spi2-core's bus launcher is not installed"
command -v dbus-daemon >/dev/null || skip "dbus-daemon is not installed"

# Everything the buses and the program write stays in the test's folder.
export HOME=$work XDG_RUNTIME_DIR=$work/runtime XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config \
  XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
source "$here/xvfb.sh"
start_xvfb 1280x1024x24

# A session bus of our own: its address and its process id on two descriptors.
dbus-daemon --session --nofork --print-address=3 --print-pid=4 3>"$work/bus.address" 4>"$work/bus.pid" &
for _ in $(seq 1200); do
  [ -s "$work/bus.address" ] && [ -s "$work/bus.pid" ] && break
  sleep 0.05
done
[ -s "$work/bus.address" ] || skip "no session bus could be started"
bus=$(cat "$work/bus.pid")
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus.address")
# The accessibility bus, started by its launcher on this session bus.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/launcher.log" 2>&1 &
launcher=$!
address=""
for _ in $(seq 1200); do
  address=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress 2>/dev/null || true)
  [ -n "$address" ] && break
  sleep 0.05
done
[ -n "$address" ] || { cat "$work/launcher.log"; skip "the AT-SPI bus cannot start"; }
echo "AT-SPI bus at $(echo $address | tr -d ' ')"

status=0
/usr/bin/python3 "$here/screen_reader.py" "$sim" "$updater" "$@" || status=$?
exit $status
