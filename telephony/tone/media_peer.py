#!/usr/bin/python3
"""A media process for tests: one SOCK_SEQPACKET client of a line pipe, driven
by commands on stdin, one answer line each on stdout.

  connect PATH   -> ok | error TEXT
  recv MS        -> msg HEX | eof | timeout
  send HEX       -> ok | error TEXT
  close          -> ok
  quit

and, for scripted call scenarios, the messages decoded:

  next MS          -> cptd MASK MS (mask as 0x%04x) | outpulse MS DIGITS
                      | msg HEX (any other type) | eof | timeout
  tone CLASS MODE  -> ok: a tone result (type 2), both in hex
  pulsed RC        -> ok: an outpulse result (type 4), RC in hex
"""
import select
import socket
import sys

sock = None


def decode(data):
    if len(data) == 6 and data[0] == 1:
        mask = data[2] | data[3] << 8
        return "cptd 0x%04x %d" % (mask, data[4] | data[5] << 8)
    if len(data) >= 4 and data[0] == 3 and data[1] == len(data):
        return "outpulse %d %s" % (data[2] | data[3] << 8, data[4:].decode("ascii", "replace"))
    return "msg " + data.hex()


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
        elif cmd == "next":
            ready, _, _ = select.select([sock], [], [], int(parts[1]) / 1000.0)
            if not ready:
                answer("timeout")
                continue
            data = sock.recv(200)
            answer(decode(data) if data else "eof")
        elif cmd == "tone":
            sock.send(bytes([2, 4, int(parts[1], 16), int(parts[2], 16)]))
            answer("ok")
        elif cmd == "pulsed":
            sock.send(bytes([4, 3, int(parts[1], 16)]))
            answer("ok")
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
    except (OSError, ValueError, IndexError) as e:
        answer("error " + str(e).replace("\n", " "))
