#!/bin/bash
# The login shell of an ordinary user at the guest's seat (seat_prepare.sh):
# runs, inside the user's own logind session and as the user, the commands
# the scenarios give it (guest.sh: as_user), one at a time.
#   /tmp/seat-USER/session  this session's logind ID, once the agent listens
#   /tmp/seat-USER/in       a FIFO: "SECONDS SCRIPT" runs SCRIPT, ended after SECONDS
#   /tmp/seat-USER/back     a FIFO: its exit status; its output in out and err beside it
dir=/tmp/seat-$USER
mkdir -p "$dir"
rm -f "$dir/in" "$dir/back"
mkfifo "$dir/in" "$dir/back"
echo "$XDG_SESSION_ID" >"$dir/session.new" && mv "$dir/session.new" "$dir/session"
while read -r limit script <"$dir/in"; do
  (cd && timeout -k 5 "$limit" /bin/bash "$script" >"$dir/out" 2>"$dir/err" </dev/null)
  echo $? >"$dir/back"
done
