#!/usr/bin/env bash
# Starts a private smbd for the share tests: DIR holds its configuration, state
# and the share "backups"; the account is the caller's user with PASSWORD.
#   smbd_fixture.sh DIR PORT PASSWORD   prints the smbd pid once it listens
set -euo pipefail
dir=$1 port=$2 password=$3
mkdir -p "$dir"/{share,lock,state,cache,private,pid,log}
user=$(id -un)
cat > "$dir/smb.conf" <<CONF
[global]
  server role = standalone server
  smb ports = $port
  interfaces = 127.0.0.1
  bind interfaces only = yes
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
# must never reach the test runner.
setsid smbd --foreground --no-process-group -s "$dir/smb.conf" </dev/null >"$dir/log/stdout" 2>&1 &
pid=$!
for _ in $(seq 100); do
  if (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null; then echo $pid; exit 0; fi
  sleep 0.1
done
kill $pid 2>/dev/null || true
exit 1
