#!/usr/bin/env bash
# The Debian package as a Tavlo owner gets it, tested without changing this
# machine. Built twice from clean clones of the committed tree, in different
# folders: the two .deb files must be the same bytes. lintian finds no error
# and no warning in it. Then tests/package_install.sh installs it, checks it,
# runs the installed programs and removes it, inside a mount namespace whose
# /usr, /etc and /var are throwaway overlays: what this machine has installed
# is the same afterwards, the package included if it was there.
#   tests/package.sh REPO TAVLO-SIM
# The namespace needs root or sudo; without them (or without overlayfs) the
# install part is skipped with the reason, and the test ends with 77 (skipped).
set -euo pipefail
repo=$1
sim=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# What this machine has of the package: dpkg's record and the installed files.
machine_state() {
  dpkg-query -W -f='${db:Status-Abbrev} ${Version}\n' tavlo-updater 2>/dev/null || echo "unknown to dpkg"
  local f
  # dpkg -L answers a package it has only a record of with a sentence on
  # standard output: only its paths count.
  for f in $(dpkg -L tavlo-updater 2>/dev/null | grep '^/') /usr/bin/tavlo-updater /usr/bin/tavlo-flash \
    /usr/lib/udev/rules.d/70-tavlo.rules; do
    if [ -f "$f" ]; then sha256sum "$f"; fi
  done | sort -u
}
before=$(machine_state)

git -C "$repo" diff --quiet HEAD 2>/dev/null || echo "note: the package is built from the last commit, not from uncommitted changes"
commit=$(git -C "$repo" rev-parse HEAD)
build() {
  git clone -q --no-local "$repo" "$1"
  git -C "$1" checkout -q "$commit"
  "$1/scripts/package" >"$1.log" 2>&1 || { tail -30 "$1.log" >&2; fail "scripts/package in $1"; }
  ls "$1"/build/package/tavlo-updater_*.deb
}
deb=$(build "$work/one/clone")
echo "built $(basename "$deb")"
again=$(build "$work/two/in/a/longer/folder/clone")
if ! cmp -s "$deb" "$again"; then
  mkdir -p "$work/x1" "$work/x2"
  dpkg-deb -R "$deb" "$work/x1"
  dpkg-deb -R "$again" "$work/x2"
  diff -rq "$work/x1" "$work/x2" || true
  diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$again") || true
  fail "two builds of ${commit:0:7} differ"
fi
echo "reproducible: two builds of ${commit:0:7} in different folders give the same bytes ($(sha256sum <"$deb" | cut -c1-16))"

# lintian fails the test on any error or warning; overrides, each with its reason,
# are in packaging/lintian-overrides.
lint=0
lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.log" 2>&1 || lint=$?
grep -v "running with root privileges" "$work/lintian.log" || true
[ $lint -eq 0 ] || fail "lintian found errors or warnings (above)"
echo "lintian: no error, no warning ($(grep -c '^I:' "$work/lintian.log" || true) infos)"

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || { echo "SKIP: installing the package in a throwaway root needs root or sudo"; exit 77; }
  sudo="sudo -n"
fi
status=0
$sudo unshare --mount --propagation private bash "$here/package_install.sh" "$deb" "$sim" "$here/command_line.sh" "$work" \
  || status=$?
after=$(machine_state)
[ "$before" = "$after" ] || fail "this machine's tavlo-updater changed: before
$before
after
$after"
echo "this machine's own tavlo-updater is as it was: $(echo "$before" | head -1)"
[ $status -eq 0 ] || exit $status
echo "1 passed, 0 failed"
