# Sourced by a job in the guest: a /tmp and /run of the guest's own, with the
# host's folders that the job needs (rig_boot lists them in /tavlo-out/keep)
# still where the job looks for them when they lie under the host's /tmp.
mkdir -p /.host-tmp && mount --bind /tmp /.host-tmp
mount -t tmpfs tmpfs /tmp
mount -t tmpfs -o mode=755 tmpfs /run
while read -r p; do
  case $p in /tmp/?*) top=${p#/tmp/} top=${top%%/*} ;; *) continue ;; esac
  mkdir -p "/tmp/$top" && mount --bind "/.host-tmp/$top" "/tmp/$top"
done </tavlo-out/keep
