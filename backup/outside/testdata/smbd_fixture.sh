#!/usr/bin/env bash
# Starts a private smbd for the share tests: DIR holds its configuration, state
# and the share "backups"; the account is the caller's user with PASSWORD; it
# listens on ADDRESS (a loopback address, 127.0.0.1 when not given).
#   smbd_fixture.sh DIR PORT PASSWORD [ADDRESS]   prints the smbd pid once it listens
set -euo pipefail
dir=$1 port=$2 password=$3 address=${4:-127.0.0.1}
mkdir -p "$dir"/{share,lock,state,cache,private,pid,log}
user=$(id -un)
# smbd binds only addresses of real interfaces; another loopback address is
# reached through the wildcard socket, with every client outside 127/8 refused.
if [ "$address" = 127.0.0.1 ]; then
  listen="bind interfaces only = yes"
else
  listen="bind interfaces only = no
  hosts allow = 127.0.0.0/8"
fi
cat > "$dir/smb.conf" <<CONF
[global]
  server role = standalone server
  smb ports = $port
  interfaces = 127.0.0.1
  $listen
  lock directory = $dir/lock
  state directory = $dir/state
  cache directory = $dir/cache
  private dir = $dir/private
  pid directory = $dir/pid
  ncalrpc dir = $dir/lock/ncalrpc
  log file = $dir/log/smbd.log
  passdb backend = tdbsam:$dir/private/passdb.tdb
  disable spoolss = yes
  load printers = no
  map to guest = never
  server min protocol = SMB2
[backups]
  path = $dir/share
  read only = no
  valid users = $user
CONF
printf '%s\n%s\n' "$password" "$password" | smbpasswd -c "$dir/smb.conf" -s -a "$user" >/dev/null
# A session of its own: smbd signals its whole process group when it ends, which
# must never reach the test runner. smbd looks its own host name up for every
# session; on a host whose name no resolver knows (a fresh machine whose
# /etc/hosts holds only localhost) a session then stalls, so smbd runs in a UTS
# namespace of its own named "localhost", which every machine resolves. Each
# step execs the next: the pid is smbd's.
hostns=()
if unshare --uts true 2>/dev/null; then
  hostns=(unshare --uts sh -c 'hostname localhost && exec "$@"' smbd)
fi
setsid "${hostns[@]}" smbd --foreground --no-process-group -s "$dir/smb.conf" </dev/null >"$dir/log/stdout" 2>&1 &
pid=$!
# Up to 60 s for smbd to answer on a loaded machine: a session on the share,
# not only an open port. (A share listing, smbclient -L, would start smbd's RPC
# helpers, which outlive smbd.)
for _ in $(seq 600); do
  if PASSWD=$password timeout 10 smbclient -p "$port" -U "$user" "//$address/backups" -c 'ls' \
       </dev/null >/dev/null 2>&1; then
    echo $pid; exit 0
  fi
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
kill $pid 2>/dev/null || true
exit 1
