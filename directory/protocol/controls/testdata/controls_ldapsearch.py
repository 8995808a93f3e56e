#!/usr/bin/python3
"""A one-connection LDAP peer for checking controls with the real ldapsearch.

Usage: controls_ldapsearch.py RESULT_HEX LDAPSEARCH_ARGS...

Listens on an ephemeral loopback port and runs ldapsearch against it with the
given arguments (the URI and -x are added). It answers the bind with success,
prints the search request it receives as "REQUEST <hex>", answers the search
with the searchResultDone PDU given as RESULT_HEX (message id 2), and then
prints ldapsearch's output lines as "OUTPUT <line>" and its exit status as
"RC <n>". Every wait is bounded; ldapsearch is killed if it overstays.

Run with /usr/bin/python3.
"""
import socket
import subprocess
import sys
import threading

TIMEOUT_S = 10
BIND_RESPONSE = bytes.fromhex("300c02010161070a010004000400")


def read_pdu(conn):
    """Returns one whole BER element (tag, length, contents) from conn."""
    def read_exact(n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                raise EOFError("peer closed")
            data += chunk
        return data

    head = read_exact(2)
    first = head[1]
    if first & 0x80:
        extra = read_exact(first & 0x7F)
        length = int.from_bytes(extra, "big")
        head += extra
    else:
        length = first
    return head + read_exact(length)


def serve(listener, result, found):
    try:
        conn, _ = listener.accept()
        conn.settimeout(TIMEOUT_S)
        with conn:
            read_pdu(conn)  # the bind request
            conn.sendall(BIND_RESPONSE)
            found.append(read_pdu(conn))  # the search request
            conn.sendall(result)
            try:
                read_pdu(conn)  # the unbind
            except (EOFError, OSError):
                pass
    except (EOFError, OSError) as e:
        sys.stderr.write("peer: %s\n" % e)


def main():
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    result = bytes.fromhex(sys.argv[1])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.settimeout(TIMEOUT_S)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    found = []
    thread = threading.Thread(target=serve, args=(listener, result, found), daemon=True)
    thread.start()
    command = ["ldapsearch", "-x", "-H", "ldap://127.0.0.1:%d" % port, "-o", "nettimeout=%d" % TIMEOUT_S]
    command += sys.argv[2:]
    try:
        run = subprocess.run(command, capture_output=True, text=True, timeout=2 * TIMEOUT_S)
        rc, output = run.returncode, run.stdout + run.stderr
    except subprocess.TimeoutExpired:
        rc, output = -1, "ldapsearch timed out"
    thread.join(TIMEOUT_S)
    listener.close()
    for pdu in found:
        sys.stdout.write("REQUEST %s\n" % pdu.hex())
    for line in output.splitlines():
        sys.stdout.write("OUTPUT %s\n" % line)
    sys.stdout.write("RC %d\n" % rc)
    return 0


if __name__ == "__main__":
    sys.exit(main())
