#!/usr/bin/env bash
# The real-kernel test: Debian's kernel booted in qemu, Tavlos made there with
# tavlo-gadget on dummy_hcd, and the project's programs against the kernel's
# own USB, HID and hidraw code (tests/kernel/guest.sh has the scenarios).
# The scenarios at a seat (seat, seat_*) need systemd, udev and logind in the
# guest: they get a boot of their own (seat_prepare.sh); the others share a
# fast one with the scenarios as its first process.
# Skipped (77) with the reason when this machine cannot boot the guest.
#   real_kernel.sh BUILD-DIR [SCENARIO...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
plain=() seat=()
for s in "${@:-all}"; do
  case $s in
    all) plain+=(all) seat+=(seat) ;;
    seat | seat_*) seat+=("$s") ;;
    *) plain+=("$s") ;;
  esac
done
source "$here/rig.sh"
# The packages are downloaded once for every build tree of the checkout.
cache=${TAVLO_KERNEL_CACHE:-$here/../../build/kernel-cache}
rig_prepare "$cache" || exit 77
cache=$(cd "$cache" && pwd)
out=$(mktemp -d "$build/kernel-run.XXXXXX")
trap '[ -n "${TAVLO_KERNEL_KEEP:-}" ] || rm -rf "$out"' EXIT

# boot NAME BOOT SCENARIO...: one guest, its results added to the whole run's.
status=0
boot() {
  local name=$1 mode=$2 run=$out/$1
  shift 2
  mkdir -p "$run"
  cat >"$run/job.sh" <<JOB
export TAVLO_BUILD=$build TAVLO_CACHE=$cache TAVLO_SCENARIOS="$*"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}" LSAN_OPTIONS="${LSAN_OPTIONS:-}"
[ "\${1:-}" = prepare ] && exec /bin/bash $here/seat_prepare.sh
exec /bin/bash $here/guest.sh
JOB
  RIG_KEEP=$build rig_boot "$cache" "$run/out" "$run/job.sh" "${TAVLO_KERNEL_CPUS:-2}" 2048 "${TAVLO_KERNEL_TIMEOUT:-900}" "$mode"
  local rc=$?
  cat "$run/out/results" 2>/dev/null
  if [ $rc -ne 0 ]; then
    echo "--- guest log ($name)"
    tail -60 "$run/out/guest.log" 2>/dev/null
    [ $rc -ge 124 ] && { echo "--- console ($name)"; tail -30 "$run/out/console.log"; }
  fi
  # A hung or silent guest stays told apart from a count of failures.
  if [ $rc -ge 124 ] || [ $status -ge 124 ]; then
    [ $rc -gt $status ] && status=$rc
  else
    status=$((status + rc))
  fi
}
[ ${#plain[@]} -gt 0 ] && boot plain job "${plain[@]}"
[ ${#seat[@]} -gt 0 ] && boot seat systemd "${seat[@]}"
exit $status
