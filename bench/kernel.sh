#!/usr/bin/env bash
# bench/run kernel: tavlo-flash against the minimal blocking hidapi loop on
# the real kernel's USB stack (Debian's kernel in qemu, Tavlos made with
# tavlo-gadget on dummy_hcd), one device and 4 and 8 on separate controllers.
# dummy_hcd does not pace transfers as full-speed USB does: the figures
# compare programs with each other in the same guest, never with hardware.
#   bench/kernel.sh BUILD-DIR [ROUNDS]
# TAVLO_BENCH_ROWS="1 20k 20480;4 20k 20480" picks rows (devices, name, image bytes);
# TAVLO_BENCH_WRAP="COMMAND ARGS" starts tavlo-flash through that command in the guest.
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/kernel/rig.sh"
cache=${TAVLO_KERNEL_CACHE:-$here/../build/kernel-cache}
rig_prepare "$cache" || exit 1
cache=$(cd "$cache" && pwd)
out=$(mktemp -d "$build/kernel-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT
cat >"$out/job.sh" <<JOB
export TAVLO_BUILD=$build TAVLO_CACHE=$cache TAVLO_BENCH_ROUNDS=$rounds
export TAVLO_BENCH_ROWS="${TAVLO_BENCH_ROWS:-}" TAVLO_BENCH_WRAP="${TAVLO_BENCH_WRAP:-}"
exec /bin/bash $here/kernel_guest.sh
JOB
RIG_KEEP=$build rig_boot "$cache" "$out/run" "$out/job.sh" "${TAVLO_KERNEL_CPUS:-2}" 2048 1800 || { tail -30 "$out/run/guest.log"; exit 1; }
cat "$out/run/bench.txt"
