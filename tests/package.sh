#!/usr/bin/env bash
# The Debian package as a Tavlo owner gets it: built from a clean clone of the
# committed tree, installed on this machine, its files checked (device rule,
# desktop entry, metainfo), the installed program run in a real window (Xvfb)
# beside an emulated Tavlo, the workbench shown whole on a 1280 x 1024 screen,
# and the package removed again without a trace.
#   tests/package.sh REPO TAVLO-SIM
# Needs root or sudo (it installs a package); exits 77 (skipped) without them.
set -euo pipefail
repo=$1
sim=$2
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || { echo "SKIP: installing a package needs root or sudo"; exit 77; }
  sudo="sudo -n"
fi
work=$(mktemp -d)
xvfb=""
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  $sudo dpkg -r tavlo-updater >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

git -C "$repo" diff --quiet HEAD 2>/dev/null || echo "note: the package is built from the last commit, not from uncommitted changes"
git clone -q --no-local "$repo" "$work/clone"
"$work/clone/scripts/package" >"$work/package.log" 2>&1 || { tail -30 "$work/package.log"; fail "scripts/package"; }
deb=$(ls "$work"/clone/build/package/tavlo-updater_*.deb)
echo "built $(basename "$deb")"

$sudo dpkg -r tavlo-updater >/dev/null 2>&1 || true
$sudo apt-get install -y -qq "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
echo "installed"

rule=/usr/lib/udev/rules.d/70-tavlo.rules
[ -f "$rule" ] || fail "no $rule"
for pid in 005c 005d 005e 005f; do
  grep -qx "KERNEL==\"hidraw\*\", SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"1209\", ATTRS{idProduct}==\"$pid\", TAG+=\"uaccess\"" "$rule" \
    || fail "the rule does not name product $pid"
done
! grep -q MODE "$rule" || fail "the rule sets a mode"
echo "device rule: vendor 1209, products 005c to 005f, uaccess"
desktop-file-validate /usr/share/applications/com.tavlo.Updater.desktop | grep -v "^.*hint:" && fail "desktop entry" || true
grep -q "^TryExec=tavlo-updater" /usr/share/applications/com.tavlo.Updater.desktop || fail "no TryExec"
grep -q "^Exec=tavlo-updater --workbench" /usr/share/applications/com.tavlo.Updater.desktop || fail "no Workbench action"
appstreamcli validate --no-net /usr/share/metainfo/com.tavlo.Updater.metainfo.xml >"$work/appstream.log" 2>&1 \
  || { cat "$work/appstream.log"; fail "metainfo"; }
[ -f /usr/share/icons/hicolor/scalable/apps/com.tavlo.Updater.svg ] || fail "no icon"
dpkg -s tavlo-updater | grep -q "^Depends:.*libqt6widgets6.*libudev1" || fail "dependencies: $(dpkg -s tavlo-updater | grep Depends)"
echo "desktop entry, metainfo, icon and dependencies"
/usr/bin/tavlo-updater --version | grep -q "^tavlo-updater [0-9]" || fail "tavlo-updater --version"
/usr/bin/tavlo-flash --version | grep -q "^tavlo-flash [0-9]" || fail "tavlo-flash --version"
! ldd /usr/bin/tavlo-flash | grep -qE "libQt6Gui|libQt6Widgets|libX11|libxcb" || fail "tavlo-flash links a display library"
"$sim" --device app -- /usr/bin/tavlo-flash update --json >"$work/flash.json" 2>"$work/flash.err" \
  || { cat "$work/flash.err"; fail "the installed tavlo-flash did not update the emulated Tavlo"; }
grep -q '"proven":true' "$work/flash.json" || fail "tavlo-flash did not prove the new version"
echo "the installed tavlo-flash updates an emulated Tavlo and proves its version, without a display"

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work XDG_STATE_HOME=$work/state
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# Waits for the program's window of the given size; prints "X Y".
window_at() {
  local size=$1 w geometry position
  for _ in $(seq 100); do
    for w in $(xdotool search --name "Tavlo Update" 2>/dev/null); do
      geometry=$(xdotool getwindowgeometry "$w" 2>/dev/null) || continue
      if [ "$(echo "$geometry" | sed -n 's/.*Geometry: //p')" = "$size" ]; then
        position=$(echo "$geometry" | sed -n 's/.*Position: \([0-9-]*\),\([0-9-]*\).*/\1 \2/p')
        echo "$position"
        return 0
      fi
    done
    sleep 0.1
  done
  return 1
}

"$sim" -- /usr/bin/tavlo-updater >"$work/window.log" 2>&1 &
app=$!
window_at 600x260 >/dev/null || { cat "$work/window.log"; fail "the installed program shows no update window"; }
echo "the installed program shows the update window (600x260)"
kill $app; wait $app 2>/dev/null || true; app=""
ls "$work"/state/tavlo-updater/*.log >/dev/null 2>&1 || fail "no log file under XDG_STATE_HOME"

"$sim" -- /usr/bin/tavlo-updater --workbench >"$work/workbench.log" 2>&1 &
app=$!
read -r x y < <(window_at 1200x800) || { cat "$work/workbench.log"; fail "no workbench window"; }
[ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + 1200)) -le 1280 ] && [ $((y + 800)) -le 1024 ] \
  || fail "the workbench is not whole on the screen: at $x,$y"
echo "--workbench shows the main screen whole at $x,$y on 1280x1024"
kill $app; wait $app 2>/dev/null || true; app=""

$sudo dpkg -r tavlo-updater >/dev/null
for f in /usr/bin/tavlo-updater /usr/bin/tavlo-flash "$rule" /usr/share/applications/com.tavlo.Updater.desktop \
         /usr/share/metainfo/com.tavlo.Updater.metainfo.xml; do
  [ ! -e "$f" ] || fail "$f is left after removal"
done
echo "removed cleanly"
echo "1 passed, 0 failed"
