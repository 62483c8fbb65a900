#!/usr/bin/env bash
# The command lines as users meet them. --help and the manual page are made
# from one page (src/help): they must say the same, entry by entry, and the
# synopsis the same as the usage lines. Every option and --set key that
# tavlo-flash documents is taken by its parser. Qt's own options reach the
# toolkit. The bash completion, as bash-completion loads it, offers the
# commands, options and --set keys, and the ports of the attached devices.
#   tests/command_line.sh FLASH UPDATER FLASH_MAN UPDATER_MAN COMPLETION SIM
# COMPLETION is the completion file, or "installed": bash-completion finds it
# where the package put it.
set -euo pipefail
abs() { [ "$1" = installed ] && echo "$1" || readlink -f "$1"; }
flash=$(abs "$1")
updater=$(abs "$2")
flash_man=$(abs "$3")
updater_man=$(abs "$4")
completion=$(abs "$5")
sim=$(abs "$6")
work=$(mktemp -d)
app=""
trap '[ -n "$app" ] && kill $app 2>/dev/null; rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
cd "$work"
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

# --help as "TERM<tab>TEXT" lines, one per entry of its sections.
help_entries() {
  awk '
    function flush() {
      if (term != "") { gsub(/[ \t]+/, " ", text); sub(/^ /, "", text); sub(/ $/, "", text); print term "\t" text }
      term = ""; text = ""
    }
    /^[^ ].*:$/ { flush(); section = 1; next }
    !section { next }
    /^$/ { flush(); next }
    /^  [^ ]/ {
      flush(); line = substr($0, 3); i = index(line, "  ")
      if (i) { term = substr(line, 1, i - 1); text = substr(line, i) } else { term = line; text = "" }
      next
    }
    { text = text " " $0 }
    END { flush() }
  '
}

# roff as text: fonts dropped, escapes read.
unroff() { sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(ga/`/g' -e 's/\\&//g' -e 's/\\e/\\/g'; }
squeeze() { tr -s ' \t\n' '   ' | sed -e 's/^ //' -e 's/ $//'; }

# The manual page's entries (.TP) in the sections that --help has too.
man_entries() {
  zcat "$1" | unroff | awk '
    function flush() {
      if (term != "") { gsub(/[ \t]+/, " ", text); sub(/^ /, "", text); sub(/ $/, "", text); print term "\t" text }
      term = ""; text = ""; want = 0
    }
    /^\.SH/ { flush(); section = $0; sub(/^\.SH "?/, "", section); sub(/"$/, "", section); next }
    section == "ENVIRONMENT" || section == "EXAMPLES" || section == "SEE ALSO" { next }
    /^\.TP/ { flush(); want = 1; next }
    /^\./ { flush(); next }
    want == 1 { term = $0; want = 2; next }
    want == 2 { text = text " " $0 }
    END { flush() }
  '
}

# The lines of a manual page section, as text.
man_section() {
  zcat "$1" | unroff | awk -v want="$2" '
    /^\.SH/ { s = $0; sub(/^\.SH "?/, "", s); sub(/"$/, "", s); inside = (s == want); next }
    inside && /^\.PP/ { exit }
    inside && !/^\./ { print }
  ' | squeeze
}

compare_help_man() {
  local program=$1 page=$2 name before=$failed
  name=$(basename "$program")
  "$program" --help >"$work/help.txt" || { fail "$name --help"; return; }
  help_entries <"$work/help.txt" | sort >"$work/help.entries"
  man_entries "$page" | sort >"$work/man.entries"
  [ -s "$work/help.entries" ] || fail "$name: no entries read from --help"
  diff -u --label "$name --help" --label "$(basename "$page")" "$work/help.entries" "$work/man.entries" \
    || fail "$name: --help and the manual page differ (lines above)"
  local usage synopsis description
  usage=$(sed -n '1,/^$/p' "$work/help.txt" | sed 's/^Usage://' | squeeze)
  synopsis=$(man_section "$page" SYNOPSIS)
  [ "$usage" = "$synopsis" ] || fail "$name: usage '$usage' but synopsis '$synopsis'"
  description=$(awk 'n == 1 && /^$/ { exit } n == 1 { print } /^$/ { n++ }' "$work/help.txt" | squeeze)
  [ "$(man_section "$page" DESCRIPTION)" = "$description" ] || fail "$name: the description differs"
  MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$work/man.txt" 2>"$work/man.err" || fail "$name: man cannot show its page"
  [ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "$name: groff warns about its page"; }
  if [ $failed -eq $before ]; then
    echo "$name: --help and $(basename "$page") agree ($(wc -l <"$work/help.entries") entries, usage, description)"
  fi
}
compare_help_man "$flash" "$flash_man"
compare_help_man "$updater" "$updater_man"

# Every documented option, on every command whose usage line names it, gets past
# the parser; --set vendorId=zz then stops the run before any device is touched.
"$flash" --help >"$work/flash-help.txt"
# One line per usage line: "tavlo-flash COMMAND [FILE] --option VALUE ...".
awk '/^$/ { exit } { sub(/^(Usage:)? +/, "") } /^tavlo-flash / { if (line != "") print line; line = $0; next } { line = line " " $0 }
     END { print line }' "$work/flash-help.txt" | tr -d '[]' | sed 's/\.\.\.//g' >"$work/usage"
probes=0
while read -r _ command rest; do
  read -ra words <<<"$rest"
  for ((i = 0; i < ${#words[@]}; i++)); do
    option=${words[i]}
    [[ $option == -* ]] || continue
    # A value-taking option gets a dummy value: here only "unknown" counts.
    args=("$option")
    next=${words[i + 1]:-}
    [[ -n $next && $next != -* ]] && args+=(x)
    [ "$option" = --set ] && args=(--set receiveTimeout=1)
    err=$("$flash" "$command" "${args[@]}" --set vendorId=zz 2>&1 >/dev/null || true)
    if echo "$err" | grep -qE "unknown option|takes only"; then
      fail "tavlo-flash $command: documented $option is not taken: $err"
    fi
    probes=$((probes + 1))
  done
done <"$work/usage"
err=$("$flash" update --no-such-option 2>&1 >/dev/null || true)
echo "$err" | grep -q "unknown option" || fail "an undocumented option is not refused: $err"
for key in $(awk '/^Settings/ { s = 1; next } s && /^$/ { exit } s && /^  [^ ]/ { print $1 }' "$work/flash-help.txt"); do
  err=$("$flash" list --set "$key=zz" --set vendorId=zz 2>&1 >/dev/null || true)
  echo "$err" | grep -q "one of the keys" && fail "documented --set $key is not taken: $err"
  probes=$((probes + 1))
done
err=$("$flash" list --set noSuchKey=1 2>&1 >/dev/null || true)
echo "$err" | grep -q "one of the keys" || fail "an undocumented --set key is not refused: $err"
[ $failed -eq 0 ] && echo "tavlo-flash takes each documented option and --set key ($probes probes) and refuses others"

# Qt's options reach the toolkit: -platform alone gives the display, -style is
# Qt's to judge; the program's own options still count.
out=$("$updater" -platform offscreen --version 2>&1) && echo "$out" | grep -q "^tavlo-updater " \
  || fail "tavlo-updater -platform offscreen --version: $out"
out=$("$updater" -reverse -style=Fusion --help 2>&1) && echo "$out" | grep -q "^Usage: " || fail "-reverse -style=Fusion --help: $out"
out=$("$updater" -platform 2>&1) && fail "-platform without a value is taken" || true
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  "$sim" -- "$updater" -platform offscreen -style NoSuchStyle --workbench >"$work/qt.log" 2>&1 &
app=$!
# Qt names the style it cannot find once the first window asks for one.
for _ in $(seq 600); do
  grep -q "NoSuchStyle" "$work/qt.log" && break
  kill -0 $app 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "NoSuchStyle" "$work/qt.log"; then
  fail "Qt did not see -style: $(cat "$work/qt.log")"
elif ! kill -0 $app 2>/dev/null; then
  fail "tavlo-updater -platform offscreen did not keep running: $(cat "$work/qt.log")"
else
  ls "$XDG_STATE_HOME"/tavlo-updater/*.log >/dev/null 2>&1 || fail "the window started but wrote no log"
  echo "tavlo-updater -platform offscreen -style NoSuchStyle --workbench runs without a display; Qt read -style"
fi
kill $app 2>/dev/null; wait $app 2>/dev/null || true; app=""

# A firmware file that cannot be used ends the window before it opens: status 2
# and one line, as tavlo-flash does, not a window offering another image.
out=$("$updater" -platform offscreen --firmware /nonexistent/tavlo.bin 2>&1) && status=0 || status=$?
[ "$status" -eq 2 ] && echo "$out" | grep -qx "tavlo-updater: cannot read firmware file /nonexistent/tavlo.bin: No such file or directory" \
  || fail "tavlo-updater --firmware with a missing file: status $status, $out"
# So does a folder of trusted keys that is not there: mistyped, it would leave
# every signed cabinet refused for a reason the owner cannot see.
out=$("$updater" -platform offscreen --trusted-keys /nonexistent/keys 2>&1) && status=0 || status=$?
[ "$status" -eq 2 ] && echo "$out" | grep -qx "tavlo-updater: --trusted-keys: /nonexistent/keys is not a folder" \
  || fail "tavlo-updater --trusted-keys with a missing folder: status $status, $out"
# An empty file reads, but holds nothing to write: the same.
: >"$work/empty.bin"
out=$(timeout 20 "$updater" -platform offscreen --firmware "$work/empty.bin" 2>&1) && status=0 || status=$?
[ "$status" -eq 2 ] && echo "$out" | grep -qx "tavlo-updater: cannot read firmware file $work/empty.bin: it holds no firmware data" \
  || fail "tavlo-updater --firmware with an empty file: status $status, $out"

# The completion, loaded by bash-completion on first use as an interactive shell does.
if [ ! -f /usr/share/bash-completion/bash_completion ]; then
  fail "bash-completion is not installed"
else
  if [ "$completion" != installed ]; then
    mkdir -p "$work/bc/completions"
    cp "$completion" "$work/bc/completions/tavlo-flash"
    export BASH_COMPLETION_USER_DIR=$work/bc
  fi
  cat >"$work/complete.bash" <<'SCRIPT'
source /usr/share/bash-completion/bash_completion
complete -p tavlo-flash >/dev/null 2>&1 && { echo "defined before it was needed"; exit 1; }
_completion_loader tavlo-flash
complete -p tavlo-flash
# Completes the words given (the last one is completed); prints the candidates.
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _tavlo_flash tavlo-flash "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  echo "$*| ${COMPREPLY[*]}"
}
offers tavlo-flash ""
offers tavlo-flash update --set ""
offers tavlo-flash update --set rec
offers tavlo-flash list --
offers tavlo-flash update --no-check --
offers "$TAVLO_FLASH" update --device ""
offers "$TAVLO_FLASH" update --device /dev/
offers tavlo-flash update --trusted-keys "$KEYS/k"
offers tavlo-flash watch --feed "$KEYS/k"
SCRIPT
  mkdir -p "$work/keys/keys-one" && touch "$work/keys/key-file"
  export KEYS=$work/keys
  TAVLO_FLASH=$flash "$sim" --device app,port=1-2 --device bootloader,port=3-1.4 -- \
    bash --norc --noprofile "$work/complete.bash" >"$work/complete.out" 2>"$work/complete.err" \
    || { cat "$work/complete.out" "$work/complete.err"; fail "completion"; }
  expect() {
    grep -qxF -- "$1| $2" "$work/complete.out" || fail "completing '$1' does not offer '$2': $(grep -F -- "$1|" "$work/complete.out")"
  }
  grep -qx "complete -F _tavlo_flash tavlo-flash" "$work/complete.out" || fail "complete -p tavlo-flash: $(head -3 "$work/complete.out")"
  keys=$(awk '/^Settings/ { s = 1; next } s && /^$/ { exit } s && /^  [^ ]/ { printf "%s%s=", sep, $1; sep = " " }' "$work/flash-help.txt")
  expect "tavlo-flash " "list update watch history report refresh --help --version"
  expect "tavlo-flash update --set " "$keys"
  expect "tavlo-flash update --set rec" "receivePacketLength= receiveTimeout="
  expect "tavlo-flash list --" "--trusted-keys --feed --json --set --help --version"
  expect "tavlo-flash update --no-check --" "$(awk '$2 == "update"' "$work/usage" | grep -o -- '--[a-z-]*' | tr '\n' ' ')--help --version"
  expect "$flash update --device " "1-2 3-1.4"
  grep -F -- "$flash update --device /dev/|" "$work/complete.out" | grep -q "/dev/hidraw" || fail "no nodes offered for --device /dev/"
  expect "tavlo-flash update --trusted-keys $work/keys/k" "$work/keys/keys-one"
  expect "tavlo-flash watch --feed $work/keys/k" "$work/keys/keys-one"
  echo "completion: complete -p tavlo-flash after loading; commands, options, --set keys, the emulated devices' ports 1-2 and 3-1.4, folders after --trusted-keys and --feed"
fi

[ $failed -eq 0 ] && echo "1 passed, 0 failed" || { echo "0 passed, 1 failed"; exit 1; }
