#!/usr/bin/python3
"""A media process for tests: one SOCK_SEQPACKET client of a line pipe, driven
by commands on stdin, one answer line each on stdout.

  connect PATH   -> ok | error TEXT
  recv MS        -> msg HEX | eof | timeout
  send HEX       -> ok | error TEXT
  close          -> ok
  quit
"""
import select
import socket
import sys

sock = None


def answer(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    cmd = parts[0]
    try:
        if cmd == "connect":
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            sock.connect(parts[1])
            answer("ok")
        elif cmd == "recv":
            ready, _, _ = select.select([sock], [], [], int(parts[1]) / 1000.0)
            if not ready:
                answer("timeout")
                continue
            data = sock.recv(200)
            answer("msg " + data.hex() if data else "eof")
        elif cmd == "send":
            sock.send(bytes.fromhex(parts[1]))
            answer("ok")
        elif cmd == "close":
            if sock:
                sock.close()
            sock = None
            answer("ok")
        elif cmd == "quit":
            break
        else:
            answer("error unknown command")
    except OSError as e:
        answer("error " + str(e).replace("\n", " "))
