#!/bin/bash
# The guest's root made ready for a boot with systemd (rig.sh, BOOT systemd),
# run by the initramfs in the new root before systemd starts: Debian's
# systemd, logind, udev and acl where the host lacks them, the project's device
# rule as the build makes it, and two ordinary users whom the gettys log in,
# "desk" on tty1 (the active session at seat0, as at a desk) and "other" on
# tty2 (a session at the same seat that is not the active one). Their login
# shells run seat_agent.sh; tavlo-guest.service runs the scenarios.
#   TAVLO_BUILD, TAVLO_CACHE come from the job.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

(cd "$TAVLO_CACHE/system" && tar cf - .) | tar xf - -C / --keep-directory-symlink
# systemd takes a machine with this file for a container, whose gettys and
# seat it leaves alone.
rm -f /.dockerenv
mkdir -p /lib/modules && ln -sfn "$TAVLO_CACHE/kernel/lib/modules/$(uname -r)" "/lib/modules/$(uname -r)"
# Without a machine ID systemd boots as a first boot, whose wizard waits on
# the console for a locale, a time zone and a root password.
grep -qx '[0-9a-f]\{32\}' /etc/machine-id 2>/dev/null || { rm -f /etc/machine-id && systemd-machine-id-setup; }
# The system users the units run as (messagebus, systemd-journal...) when the
# host never had the packages installed that make them.
systemd-sysusers

mkdir -p /etc/udev/rules.d
cp "$TAVLO_BUILD/packaging/70-tavlo.rules" /etc/udev/rules.d/70-tavlo.rules

# A login registers its session with logind only through pam_systemd, which
# the host's PAM setup names only where libpam-systemd was installed.
grep -q pam_systemd /etc/pam.d/common-session || echo "session optional pam_systemd.so" >>/etc/pam.d/common-session
for seat in tty1:desk tty2:other; do
  tty=${seat%%:*} user=${seat#*:}
  useradd --create-home --shell /bin/bash "$user"
  echo "exec /bin/bash $here/seat_agent.sh" >"/home/$user/.bash_profile"
  mkdir -p "/etc/systemd/system/getty@$tty.service.d"
  cat >"/etc/systemd/system/getty@$tty.service.d/autologin.conf" <<UNIT
[Service]
ExecStart=
ExecStart=-/sbin/agetty --autologin $user --noclear %I \$TERM
UNIT
done

# The boot's goal (the kernel's command line names it): what a desk needs and
# the scenarios, and none of the host's own services.
cat >/etc/systemd/system/tavlo-guest.target <<UNIT
[Unit]
Description=The Tavlo scenarios at a seat
Requires=basic.target
After=basic.target
Wants=dbus.socket systemd-logind.service systemd-user-sessions.service getty@tty1.service getty@tty2.service tavlo-guest.service
UNIT
cat >/etc/systemd/system/tavlo-guest.service <<UNIT
[Unit]
Description=The Tavlo scenarios at a seat
After=systemd-logind.service systemd-user-sessions.service systemd-udevd.service systemd-udev-trigger.service

[Service]
Type=simple
ExecStart=/bin/sh /tavlo-out/job
UNIT
