#!/usr/bin/python3
"""The switch's end of an SMDI link for tests, on a serial device through
pyserial, driven by commands on stdin, one answer line each on stdout.

  open PATH        -> ok | error TEXT
  send HEX         -> ok
  recv N MS        -> data HEX   (what came within MS ms, up to N bytes)
  quit
"""
import sys
import time

import serial

port = None


def answer(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    try:
        if parts[0] == "open":
            port = serial.Serial(parts[1], baudrate=1200, bytesize=serial.SEVENBITS,
                                 parity=serial.PARITY_EVEN, stopbits=serial.STOPBITS_ONE,
                                 timeout=0.05)
            answer("ok")
        elif parts[0] == "send":
            port.write(bytes.fromhex(parts[1]))
            port.flush()
            answer("ok")
        elif parts[0] == "recv":
            want, end = int(parts[1]), time.monotonic() + int(parts[2]) / 1000.0
            got = b""
            while len(got) < want and time.monotonic() < end:
                got += port.read(want - len(got))
            answer("data " + got.hex())
        elif parts[0] == "quit":
            break
        else:
            answer("error unknown command")
    except (OSError, serial.SerialException) as e:
        answer("error " + str(e).replace("\n", " "))
if port:
    port.close()
