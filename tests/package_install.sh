#!/usr/bin/env bash
# Runs inside a mount namespace of its own (tests/package.sh starts it with
# unshare): /usr, /etc and /var become overlays on a temporary folder, so that
# installing and removing the package changes nothing outside this process.
# Installs the package as a Tavlo owner would, checks what it brings, runs the
# installed programs and removes it again without a trace.
#   tests/package_install.sh DEB TAVLO-SIM COMMAND-LINE-TEST WORK
# Exits 77 (skipped) when the overlays cannot be mounted.
set -euo pipefail
deb=$1
sim=$2
command_line=$3
work=$4
xvfb=""
app=""
server=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  return 0
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The overlays' upper folders on a tmpfs: an overlay cannot write onto an overlay.
mkdir -p "$work/ns"
mount -t tmpfs tavlo-test "$work/ns" || { echo "SKIP: cannot mount a tmpfs in a mount namespace"; exit 77; }
for dir in usr etc var; do
  mkdir -p "$work/ns/$dir.upper" "$work/ns/$dir.work"
  mount -t overlay tavlo-test -o "lowerdir=/$dir,upperdir=$work/ns/$dir.upper,workdir=$work/ns/$dir.work" "/$dir" \
    || { echo "SKIP: this kernel does not let /$dir be an overlay (no overlayfs?)"; exit 77; }
done
echo "throwaway root: /usr, /etc and /var are overlays in this mount namespace"

# udev is the machine's: the maintainer scripts' calls are recorded instead.
printf '#!/bin/sh\necho "$*" >>%s\n' "$work/udevadm.calls" >/usr/bin/udevadm
chmod 755 /usr/bin/udevadm
# Start from a machine without the package, whatever this one has.
dpkg --purge tavlo-updater >/dev/null 2>&1 || true

apt-get install -y -qq "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
echo "installed $(dpkg-query -W -f='${Package} ${Version}' tavlo-updater)"
dpkg -L tavlo-updater | while read -r f; do [ -d "$f" ] || echo "$f"; done >"$work/files"
grep -qx "control --reload-rules" "$work/udevadm.calls" && grep -qx "trigger --subsystem-match=hidraw --action=change" "$work/udevadm.calls" \
  || fail "postinst did not reload the rules and trigger the hidraw devices: $(cat "$work/udevadm.calls" 2>/dev/null)"
echo "postinst reloads the udev rules and triggers the hidraw devices"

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
[ -d /usr/share/tavlo-updater/trusted-keys ] || fail "no folder of trusted keys"
dpkg -s tavlo-updater | grep -q "^Depends:.*libqt6widgets6.*libudev1" || fail "dependencies: $(dpkg -s tavlo-updater | grep Depends)"
qm=/usr/share/tavlo-updater/translations/tavlo-updater_de.qm
[ -f $qm ] || fail "no German translation"
# Whole before it is searched: grep -q ends at its first match, and with pipefail the writer's
# SIGPIPE would fail the line once the output no longer fits the pipe.
/usr/lib/qt6/bin/lconvert -i $qm -of ts -o "$work/de.ts" 2>/dev/null
grep -q "<translation>Aktualisierungsprogramm</translation>" "$work/de.ts" \
  || fail "the German translation does not read"
echo "desktop entry, metainfo, icon, dependencies and the German translation"

doc=/usr/share/doc/tavlo-updater
grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" $doc/copyright || fail "copyright format"
zcat $doc/changelog.Debian.gz >"$work/changelog"
dpkg-parsechangelog -l "$work/changelog" -S Version | grep -qx "$(dpkg-query -W -f='${Version}' tavlo-updater)" \
  || fail "the changelog's version is not the package's: $(head -1 "$work/changelog")"
[ "$(man -w tavlo-flash)" = /usr/share/man/man1/tavlo-flash.1.gz ] || fail "man -w tavlo-flash: $(man -w tavlo-flash 2>&1)"
page=$(MANWIDTH=80 man tavlo-flash 2>/dev/null)
grep -q -- "--device PATH|PORT" <<<"$page" || fail "man tavlo-flash shows no --device"
page=$(MANWIDTH=80 man tavlo-updater 2>/dev/null)
grep -q -- "--workbench" <<<"$page" || fail "man tavlo-updater shows no --workbench"
echo "copyright (machine-readable), changelog.Debian.gz of this version, man tavlo-flash, man tavlo-updater"

# A fresh interactive bash, as a new user's: bash-completion loads the
# completion the first time tavlo-flash is completed.
mkdir -p "$work/home"
cp /etc/skel/.bashrc "$work/home/"
HOME=$work/home bash -i -c 'complete -p -D; _completion_loader tavlo-flash; complete -p tavlo-flash' >"$work/fresh.out" 2>"$work/fresh.err" || true
grep -q "_completion_loader" "$work/fresh.out" && grep -qx "complete -F _tavlo_flash tavlo-flash" "$work/fresh.out" \
  || { cat "$work/fresh.out" "$work/fresh.err"; fail "a fresh bash does not complete tavlo-flash"; }
echo "a fresh interactive bash: complete -p tavlo-flash once bash-completion has loaded it"

/usr/bin/tavlo-updater --version | grep -q "^tavlo-updater [0-9]" || fail "tavlo-updater --version"
/usr/bin/tavlo-flash --version | grep -q "^tavlo-flash [0-9]" || fail "tavlo-flash --version"
! ldd /usr/bin/tavlo-flash | grep -qE "libQt6Gui|libQt6Widgets|libX11|libxcb" || fail "tavlo-flash links a display library"
export XDG_RUNTIME_DIR=$work XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
"$sim" --device app -- /usr/bin/tavlo-flash update --json >"$work/flash.json" 2>"$work/flash.err" \
  || { cat "$work/flash.err"; fail "the installed tavlo-flash did not update the emulated Tavlo"; }
grep -q '"proven":true' "$work/flash.json" || fail "tavlo-flash did not prove the new version"
echo "the installed tavlo-flash updates an emulated Tavlo and proves its version, without a display"

# A signed firmware cabinet made as a maker makes one (gcab, jcat-tool, a key
# pair under a HOME of its own): the installed programs refuse it while its key
# is not trusted, and tavlo-flash writes its image byte for byte once it is.
cab=$work/cabinet
mkdir -p "$cab/home" "$cab/keys"
# One whole block without a version block: text up to the version table's place, zeros after it.
{ head -c 304 /dev/zero | tr '\0' T; head -c 4816 /dev/zero; } >"$cab/firmware.bin"
cat >"$cab/firmware.metainfo.xml" <<END
<?xml version="1.0" encoding="UTF-8"?>
<component type="firmware">
  <id>com.tavlo.Tavlo.firmware</id>
  <name>Tavlo</name>
  <provides><firmware type="flashed">c972507a-18d1-58a1-942c-5f9411f163ab</firmware></provides>
  <releases><release version="2.1:0417">
    <checksum filename="firmware.bin" target="content" type="sha256">$(sha256sum "$cab/firmware.bin" | cut -d' ' -f1)</checksum>
  </release></releases>
</component>
END
(cd "$cab" && HOME=$cab/home jcat-tool self-sign firmware.jcat firmware.bin --kind ed25519 >/dev/null \
  && HOME=$cab/home jcat-tool self-sign firmware.jcat firmware.metainfo.xml --kind ed25519 >/dev/null \
  && gcab -c -n tavlo.cab firmware.bin firmware.metainfo.xml firmware.jcat) || fail "the cabinet could not be made"
cp "$cab/home/.local/share/libjcat/pki/public.ed25519" "$cab/keys/release.ed25519"
out=$(/usr/bin/tavlo-flash update "$cab/tavlo.cab" 2>&1) && status=0 || status=$?
[ "$status" -eq 2 ] && echo "$out" | grep -q "^tavlo-flash: cannot read firmware file .*: the cabinet is signed, but .*(trusted key folders: /usr/share/tavlo-updater/trusted-keys)$" \
  || fail "the installed tavlo-flash took a cabinet signed by a key it does not trust: status $status, $out"
out=$(/usr/bin/tavlo-updater -platform offscreen --firmware "$cab/tavlo.cab" 2>&1) && status=0 || status=$?
[ "$status" -eq 2 ] && echo "$out" | grep -q "^tavlo-updater: cannot read firmware file .*: the cabinet is signed, but" \
  || fail "the installed tavlo-updater took a cabinet signed by a key it does not trust: status $status, $out"
# The image carries no version: the restarted device must report the release's.
"$sim" --device bootloader,version=2.1:0417 --report "$cab/report.json" -- /usr/bin/tavlo-flash update "$cab/tavlo.cab" --trusted-keys "$cab/keys" \
  --require-signed --json >"$cab/flash.json" 2>"$cab/flash.err" || { cat "$cab/flash.err"; fail "the signed cabinet was not flashed"; }
grep -q '"signer":"release.ed25519"' "$cab/flash.json" || fail "no signer in $(head -1 "$cab/flash.json")"
crc=$(printf '0x%08x' "$(gzip -c "$cab/firmware.bin" | tail -c 8 | head -c 4 | od -An -tu4 | tr -d ' ')")
grep -q "\"flashCrc32\":\"$crc\"" "$cab/report.json" || fail "the device does not hold the cabinet's image ($crc): $(cat "$cab/report.json")"
echo "a signed cabinet: refused by both installed programs until its key is trusted, then written byte for byte"

# The same cabinet in a firmware feed as a maker publishes one (metadata signed
# with the same key, packed with gzip) on an HTTPS server on the loopback with
# a throwaway certificate: the installed tavlo-flash fetches it through the
# installed Qt Network, and update --latest writes the cabinet.
feed=$work/feed
mkdir -p "$feed/www"
cp "$cab/tavlo.cab" "$feed/www/"
cat >"$feed/www/firmware.xml" <<END
<?xml version="1.0" encoding="UTF-8"?>
<components origin="tavlo" version="0.9"><component type="firmware">
  <id>com.tavlo.Tavlo.firmware</id><name>Tavlo</name>
  <provides><firmware type="flashed">c972507a-18d1-58a1-942c-5f9411f163ab</firmware></provides>
  <releases><release version="2.1:0417" timestamp="$(date +%s)">
    <location>tavlo.cab</location>
    <checksum type="sha256" target="container">$(sha256sum "$feed/www/tavlo.cab" | cut -d' ' -f1)</checksum>
    <size type="download">$(stat -c %s "$feed/www/tavlo.cab")</size>
  </release></releases>
</component></components>
END
(cd "$feed/www" && gzip -n firmware.xml && HOME=$cab/home jcat-tool self-sign firmware.xml.gz.jcat firmware.xml.gz --kind ed25519 \
  >/dev/null && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ../server.key \
  -out ../server.pem -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null) || fail "the feed could not be made"
/usr/bin/python3 "$(dirname "$command_line")/feed_server.py" --root "$feed/www" --log "$feed/requests.log" \
  --listen "good=$feed/server.pem:$feed/server.key" >"$feed/ports" &
server=$!
for _ in $(seq 100); do [ -s "$feed/ports" ] && break; sleep 0.1; done
url=https://127.0.0.1:$(sed -n 's/.*"good": *\([0-9]*\).*/\1/p' "$feed/ports")/firmware.xml.gz
trust=(--feed "$url" --ca-file "$feed/server.pem" --trusted-keys "$cab/keys")
/usr/bin/tavlo-flash refresh "${trust[@]}" >"$feed/refresh.out" 2>&1 || { cat "$feed/refresh.out"; fail "the installed tavlo-flash did not fetch the feed"; }
"$sim" --device app --report "$feed/report.json" -- /usr/bin/tavlo-flash update --latest --no-check "${trust[@]}" --json \
  >"$feed/flash.json" 2>"$feed/flash.err" || { cat "$feed/flash.err"; fail "update --latest did not write the feed's cabinet"; }
grep -q "\"flashCrc32\":\"$crc\"" "$feed/report.json" || fail "the device does not hold the feed's image: $(cat "$feed/report.json")"
kill $server; wait $server 2>/dev/null || true; server=""
echo "a firmware feed over https: fetched by the installed tavlo-flash, its cabinet written byte for byte"

# The installed pages, options and completion, as the build's are checked.
bash "$command_line" /usr/bin/tavlo-flash /usr/bin/tavlo-updater /usr/share/man/man1/tavlo-flash.1.gz \
  /usr/share/man/man1/tavlo-updater.1.gz installed "$sim" | sed 's/^/  /'
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "the installed command lines"

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=$display QT_QPA_PLATFORM=xcb
for _ in $(seq 600); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# Waits for the program's window of the given size; prints "X Y".
window_at() {
  local size=$1 w geometry position
  for _ in $(seq 600); do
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
# In German (the installed translation) its texts are longer; the window keeps its size.
LANG=de_DE.UTF-8 "$sim" -- /usr/bin/tavlo-updater >"$work/window-de.log" 2>&1 &
app=$!
window_at 600x260 >/dev/null || { cat "$work/window-de.log"; fail "the installed program shows no update window in German"; }
echo "... and in German"
kill $app; wait $app 2>/dev/null || true; app=""
ls "$work"/state/tavlo-updater/*.log >/dev/null 2>&1 || fail "no log file under XDG_STATE_HOME"

"$sim" -- /usr/bin/tavlo-updater --workbench >"$work/workbench.log" 2>&1 &
app=$!
read -r x y < <(window_at 1200x800) || { cat "$work/workbench.log"; fail "no workbench window"; }
[ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + 1200)) -le 1280 ] && [ $((y + 800)) -le 1024 ] \
  || fail "the workbench is not whole on the screen: at $x,$y"
echo "--workbench shows the main screen whole at $x,$y on 1280x1024"
kill $app; wait $app 2>/dev/null || true; app=""

: >"$work/udevadm.calls"
dpkg -r tavlo-updater >/dev/null
grep -qx "control --reload-rules" "$work/udevadm.calls" || fail "postrm did not reload the udev rules"
dpkg --purge tavlo-updater >/dev/null
left=$( (while read -r f; do [ ! -e "$f" ] || echo "$f"; done <"$work/files"; ls /var/lib/dpkg/info/tavlo-updater.* 2>/dev/null) || true)
[ -z "$left" ] || fail "left after removal: $left"
echo "removed and purged cleanly: none of its $(wc -l <"$work/files") files is left, and udev was told"
