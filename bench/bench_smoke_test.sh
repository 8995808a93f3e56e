#!/usr/bin/env bash
# Smoke run of the load driver against the reference server: a few hundred
# operations of every kind must all be answered as expected; an outside decoder
# (python3-ldap3) must read the driver's requests and a real client (ldapsearch)
# the reference server's answers; a server that never answers must make the
# driver fail within its time-out; the reference server stops cleanly.
# Usage: bench_smoke_test.sh LDAP_LOAD LDAP_REFERENCE_SERVER
set -euo pipefail
load=$1 ref=$2
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits up to 10 s for a file to appear.
wait_file() {
  for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.1; done
  fail "$1 did not appear"
}

"$ref" --port 0 --port-file "$tmp/port" --threads 2 --entries 5 --lifetime 100 >"$tmp/ref.log" 2>&1 &
pids+=($!)
wait_file "$tmp/port"
port=$(cat "$tmp/port")

# Every kind on one and on several connections, counts not divisible by the connections.
run() {
  "$load" --port "$port" --op-timeout 5 --timeout 60 --expect-entries 5 --require-success "$@" >"$tmp/out" 2>&1 ||
    { cat "$tmp/out"; fail "ldap_load $* exited with $?"; }
  grep -q '^RESULT ' "$tmp/out" || { cat "$tmp/out"; fail "no RESULT line"; }
}
run --conns 1 --count 150 --mix bind=1,monitor=1,search=1
grep -q ' ops=150 .* errors=0 ' "$tmp/out" || { cat "$tmp/out"; fail "one connection: not 150 clean operations"; }
grep -q ' search_entries=250 ' "$tmp/out" || { cat "$tmp/out"; fail "one connection: not 5 entries per search"; }
run --conns 7 --threads 3 --count 400 --mix bind=1,monitor=2,search=3
grep -q ' conns=7 ops=400 .* failed=0 errors=0 ' "$tmp/out" || { cat "$tmp/out"; fail "seven connections"; }
run --conns 4 --seconds 0.3 --mix search=1
grep -q ' errors=0 ' "$tmp/out" || { cat "$tmp/out"; fail "time mode"; }
# The 3.0 framing: its bind switches the connection, and every answer comes one level deeper.
run --conns 3 --count 300 --framing 30
grep -q ' ops=300 .* failed=0 errors=0 .* search_entries=500 ' "$tmp/out" || { cat "$tmp/out"; fail "3.0 framing"; }

# A wrong expectation is an error, not a figure.
if "$load" --port "$port" --conns 2 --count 10 --mix search=1 --expect-entries 4 >"$tmp/out" 2>&1; then
  cat "$tmp/out"; fail "a wrong entry count passed"
fi
grep -q 'search: 5 entries, expected 4' "$tmp/out" || { cat "$tmp/out"; fail "no entry-count error"; }
# Bad usage.
if "$load" --port "$port" --count 10 --seconds 1 >/dev/null 2>&1; then fail "count and seconds both taken"; fi

# An outside decoder reads the driver's requests as intended.
/usr/bin/python3 "$(dirname "$0")/check_requests.py" "$load" >"$tmp/out" 2>&1 || { cat "$tmp/out"; fail "requests"; }

# A real client reads the reference server's monitor entry and search entries.
if command -v ldapsearch >/dev/null; then
  out=$(timeout 10 ldapsearch -x -P 2 -LLL -H "ldap://127.0.0.1:$port" -s base -b cn=monitor) ||
    fail "ldapsearch of cn=monitor failed"
  grep -q '^dn: cn=monitor$' <<<"$out" || fail "ldapsearch: no monitor entry: $out"
  n=$(timeout 10 ldapsearch -x -P 2 -LLL -H "ldap://127.0.0.1:$port" -b o=bench | grep -c '^dn: ') ||
    fail "ldapsearch of o=bench failed"
  [ "$n" = 5 ] || fail "ldapsearch: $n entries instead of 5"
fi

# Pipelined requests whose answers pass the reference server's output bound are all
# answered, in order, once the client reads.
/usr/bin/python3 - "$port" "$load" <<'PY' || fail "pipelined searches"
import socket, subprocess, sys, threading, time
reqs = dict(l.split() for l in subprocess.run([sys.argv[2], "--print-requests", "--port", "1"],
                                               capture_output=True, text=True, check=True).stdout.splitlines())
search = bytes.fromhex(reqs["search"])  # message id 1, five entries each
count = 3000  # about 3 MiB of answers
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
# The server stops reading while its output is full, so the writing runs beside the reading.
sender = threading.Thread(target=s.sendall, args=(search * count,), daemon=True)
sender.start()
time.sleep(0.3)  # let the answers pile up past the bound before the first read
buf, done, end = b"", 0, time.time() + 20
while done < count and time.time() < end:
    buf += s.recv(1 << 16)
    while len(buf) >= 2:
        n = buf[1]
        hdr = 2
        if n & 0x80:
            k = n & 0x7F
            if len(buf) < 2 + k: break
            n, hdr = int.from_bytes(buf[2:2 + k], "big"), 2 + k
        if len(buf) < hdr + n: break
        pdu, buf = buf[:hdr + n], buf[hdr + n:]
        done += pdu[hdr + 3] == 0x65  # the op tag after the one-octet message id
sender.join(5)
assert done == count, f"{done} of {count} searches answered"
PY

# A server that accepts and never answers: the driver gives up within its time-out.
/usr/bin/python3 - "$tmp/mute.port" <<'PY' &
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
conns = []
end = time.time() + 30
s.settimeout(0.5)
while time.time() < end:
    try:
        conns.append(s.accept()[0])
    except OSError:
        pass
PY
pids+=($!)
wait_file "$tmp/mute.port"
start=$(date +%s)
if "$load" --port "$(cat "$tmp/mute.port")" --conns 1 --count 1 --op-timeout 1 >"$tmp/out" 2>&1; then
  fail "a server without answers passed"
fi
[ $(($(date +%s) - start)) -le 5 ] || fail "the driver did not give up within its time-out"

# The reference server stops cleanly on SIGTERM, with a client still connected.
exec 3<>"/dev/tcp/127.0.0.1/$port"
sleep 0.3
kill -TERM "${pids[0]}"
wait "${pids[0]}" || fail "the reference server ended with status $? on SIGTERM"
exec 3>&-
echo "bench smoke: passed"
