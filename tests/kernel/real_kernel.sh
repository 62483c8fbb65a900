#!/usr/bin/env bash
# The real-kernel test: Debian's kernel booted in qemu, Tavlos made there with
# tavlo-gadget on dummy_hcd, and the project's programs against the kernel's
# own USB, HID and hidraw code (tests/kernel/guest.sh has the scenarios).
# Skipped (77) with the reason when this machine cannot boot the guest.
#   real_kernel.sh BUILD-DIR [SCENARIO...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
scenarios=${*:-all}
source "$here/rig.sh"
# The packages are downloaded once for every build tree of the checkout.
cache=${TAVLO_KERNEL_CACHE:-$here/../../build/kernel-cache}
rig_prepare "$cache" || exit 77
cache=$(cd "$cache" && pwd)
out=$(mktemp -d "$build/kernel-run.XXXXXX")
trap '[ -n "${TAVLO_KERNEL_KEEP:-}" ] || rm -rf "$out"' EXIT
cat >"$out/job.sh" <<JOB
export TAVLO_BUILD=$build TAVLO_CACHE=$cache TAVLO_SCENARIOS="$scenarios"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}" LSAN_OPTIONS="${LSAN_OPTIONS:-}"
exec /bin/bash $here/guest.sh
JOB
rig_boot "$cache" "$out/run" "$out/job.sh" "${TAVLO_KERNEL_CPUS:-2}" 2048 "${TAVLO_KERNEL_TIMEOUT:-900}"
status=$?
cat "$out/run/results" 2>/dev/null
if [ $status -ne 0 ]; then
  echo "--- guest log"
  tail -60 "$out/run/guest.log" 2>/dev/null
  [ $status -ge 124 ] && { echo "--- console"; tail -30 "$out/run/console.log"; }
fi
exit $status
