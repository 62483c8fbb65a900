#!/usr/bin/env bash
# The real-kernel rig: Debian's own kernel booted in qemu, the host's root
# shared read-only into it, and a job run there. Everything comes from
# Debian's packages, downloaded once into a cache folder and unpacked there;
# nothing is installed on the host.
#
#   source rig.sh; rig_prepare CACHE || exit 77
#   rig_boot CACHE OUT JOBFILE [CPUS] [MEMORY] [TIMEOUT] [BOOT]
#
# rig_prepare prints why when the machine cannot boot the guest (no qemu, no
# package could be downloaded) and fails; rig_boot runs JOBFILE in the guest
# as its first process, with OUT shared read-write at /tavlo-out, and gives
# the job's exit status (written to OUT/status), or 124 when the guest hung.
# With BOOT "systemd" the guest boots systemd instead: JOBFILE runs first as
# "JOBFILE prepare" in the new root (to set up units, users, rules), then
# systemd as PID 1 with tavlo-guest.target as its goal; a unit of the job's
# runs JOBFILE and writes OUT/status.

RIG_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The kernel, and busybox for the initramfs.
RIG_PACKAGES=(busybox-static)
# What a guest with systemd, logind, udev and the uaccess ACLs needs. Only
# the packages the host lacks (or has in another version) are downloaded and
# unpacked over the guest's view of the host: with the host's own, a
# consistent set either way.
RIG_SYSTEM_PACKAGES=(systemd libpam-systemd udev acl dbus)

rig_why() { echo "real kernel: $*" >&2; }

# The package of the kernel that linux-image-amd64 stands for now.
rig_kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1
}

rig_download() {
  local debs=$1
  shift
  mkdir -p "$debs"
  (cd "$debs" && apt-get download "$@" >/dev/null 2>"$debs/../download.err") && return 0
  # A machine whose package lists were never fetched knows no package yet.
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq >/dev/null 2>&1 || true
    (cd "$debs" && apt-get download "$@" >/dev/null 2>"$debs/../download.err") && return 0
  fi
  return 1
}

# The packages (name=version) of RIG_SYSTEM_PACKAGES and their dependencies
# that the host does not have as apt would install them now.
rig_system_missing() {
  local sim
  simulate() { sim=$(apt-get install -s --no-install-recommends -o Debug::NoLocking=1 "${RIG_SYSTEM_PACKAGES[@]}" 2>&1); }
  # A machine whose package lists were never fetched knows no package yet.
  simulate || { [ "$(id -u)" -eq 0 ] && apt-get update -qq >/dev/null 2>&1 && simulate; } || {
    rig_why "apt cannot say what a guest with systemd needs: $(echo "$sim" | grep '^E:' | head -1)"
    return 1
  }
  echo "$sim" | sed -n 's/^Inst \([^ ]*\) \(\[[^]]*\] \)\?(\([^ ]*\) .*/\1=\3/p' | sort
}

# rig_deb DEBS NAME=VERSION: the downloaded package, when it is there.
rig_deb() {
  local name=${2%%=*} version=${2#*=}
  # apt-get download names an epoch's colon %3a.
  local file="$1/${name}_${version/:/%3a}_"
  ls "$file"*.deb 2>/dev/null | head -1
}

rig_prepare() {
  local cache=$1
  command -v qemu-system-x86_64 >/dev/null || { rig_why "no qemu-system-x86_64 (Debian package qemu-system-x86)"; return 1; }
  mkdir -p "$cache"
  # One preparation at a time: the suite's two presets may start at once.
  exec {RIG_LOCK}>"$cache/.lock"
  flock "$RIG_LOCK"
  local kpkg system stamp
  kpkg=$(rig_kernel_package)
  [ -n "$kpkg" ] || { rig_why "apt-cache names no kernel package for linux-image-amd64"; flock -u "$RIG_LOCK"; return 1; }
  system=$(rig_system_missing) || { flock -u "$RIG_LOCK"; return 1; }
  # What the cache was made from: a new package, another set missing on the
  # host or a changed initramfs makes it again.
  stamp="$kpkg ${RIG_PACKAGES[*]} $(echo $system) $(sha1sum "$RIG_DIR/init" | cut -c1-12)"
  if [ "$(sed -n 2p "$cache/ready" 2>/dev/null)" != "$stamp" ]; then
    local want=() p
    ls "$cache"/debs/"$kpkg"_*.deb >/dev/null 2>&1 || want+=("$kpkg")
    for p in "${RIG_PACKAGES[@]}"; do ls "$cache"/debs/"${p}"_*.deb >/dev/null 2>&1 || want+=("$p"); done
    for p in $system; do [ -n "$(rig_deb "$cache/debs" "$p")" ] || want+=("$p"); done
    if [ ${#want[@]} -gt 0 ]; then
      rig_download "$cache/debs" "${want[@]}" || {
        rig_why "cannot download ${want[*]}: $(tail -1 "$cache/download.err" 2>/dev/null)"
        flock -u "$RIG_LOCK"
        return 1
      }
    fi
    rm -rf "$cache/kernel" "$cache/busybox" "$cache/udev" "$cache/system" "$cache/initramfs" "$cache/ready"
    dpkg-deb -x "$(ls "$cache"/debs/"$kpkg"_*.deb | head -1)" "$cache/kernel"
    dpkg-deb -x "$(ls "$cache"/debs/busybox-static_*.deb | head -1)" "$cache/busybox"
    # Unpacked over the guest's root by the scenarios that need udev or systemd.
    mkdir -p "$cache/system"
    for p in $system; do dpkg-deb -x "$(rig_deb "$cache/debs" "$p")" "$cache/system"; done
    local version
    version=$(ls "$cache/kernel/lib/modules")
    "$cache/busybox/bin/busybox" depmod -b "$cache/kernel" "$version"
    rig_initramfs "$cache" "$version" || { flock -u "$RIG_LOCK"; return 1; }
    printf '%s\n%s\n' "$version" "$stamp" >"$cache/ready"
  fi
  flock -u "$RIG_LOCK"
}

# The modules a list needs, dependencies first, as paths below the module folder.
rig_modules_for() {
  local dir=$1
  shift
  local -A seen=()
  local order=()
  visit() {
    local path=$1 dep
    [ -n "${seen[$path]:-}" ] && return
    seen[$path]=1
    for dep in $(sed -n "s|^$path: *||p" "$dir/modules.dep"); do visit "$dep"; done
    order+=("$path")
  }
  local name path
  for name in "$@"; do
    path=$(grep -E "(^|/)$name\.ko(\.[a-z]+)?:" "$dir/modules.dep" | head -1 | cut -d: -f1)
    [ -n "$path" ] || { rig_why "the kernel has no module $name"; return 1; }
    visit "$path"
  done
  printf '%s\n' "${order[@]}"
}

rig_initramfs() {
  local cache=$1 version=$2 root="$cache/initramfs"
  local mods="$cache/kernel/lib/modules/$version"
  mkdir -p "$root/bin" "$root/modules"
  cp "$cache/busybox/bin/busybox" "$root/bin/busybox"
  cp "$RIG_DIR/init" "$root/init"
  chmod 755 "$root/init"
  local list
  list=$(rig_modules_for "$mods" virtio_pci 9pnet_virtio 9p overlay) || return 1
  : >"$root/modules.order"
  local m
  for m in $list; do
    cp "$mods/$m" "$root/modules/$(basename "$m")"
    basename "$m" >>"$root/modules.order"
  done
  (cd "$root" && find . | "$cache/busybox/bin/busybox" cpio -o -H newc 2>/dev/null | gzip -1 >"$cache/initramfs.gz")
}

# rig_boot CACHE OUT JOB [CPUS] [MEMORY] [TIMEOUT] [BOOT]
rig_boot() {
  local cache=$1 out=$2 job=$3 cpus=${4:-2} memory=${5:-2048} limit=${6:-600} boot=${7:-job}
  local version append="console=ttyS0 quiet panic=-1"
  version=$(head -1 "$cache/ready")
  # Only the units the job's target wants: the host's own services
  # (databases, timers) stay off.
  [ "$boot" = systemd ] && append+=" tavlo.boot=systemd systemd.unit=tavlo-guest.target"
  mkdir -p "$out"
  cp "$job" "$out/job"
  # What the guest must see where the host has it, though the guest mounts a
  # /tmp of its own: the checkout, the cache and the callers' folders (RIG_KEEP).
  printf '%s\n' "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)" "$cache" ${RIG_KEEP:-} >"$out/keep"
  rm -f "$out/status"
  timeout --foreground -k 5 "$limit" qemu-system-x86_64 \
    -accel tcg,thread=multi -cpu max -smp "$cpus" -m "$memory" \
    -kernel "$cache/kernel/boot/vmlinuz-$version" -initrd "$cache/initramfs.gz" \
    -append "$append" \
    -fsdev local,id=hostroot,path=/,readonly=on,security_model=none,multidevs=remap \
    -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
    -fsdev local,id=out,path="$out",security_model=none \
    -device virtio-9p-pci,fsdev=out,mount_tag=out \
    -nic none -display none -no-reboot -serial file:"$out/console.log" -monitor none </dev/null
  local rc=$?
  [ $rc -eq 124 ] && return 124
  [ -f "$out/status" ] || return 125
  return "$(cat "$out/status")"
}
