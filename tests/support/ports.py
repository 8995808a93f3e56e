"""Loopback ports for tests that start servers.

A port that bind(0) hands out lies in the kernel's ephemeral range, where any
outgoing connection of a test running beside this one may take it as its
source port before our server binds it; the server then cannot listen. Ports
here come from below that range, are checked free, and one process never gets
the same port twice."""
import os
import random
import socket
import time

_LOWEST = 10000
_given = set()
_rng = random.Random(os.getpid() ^ time.time_ns())


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def _kernel_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_port():
    """A loopback TCP port free at the time of the call."""
    high = _ephemeral_low() - 1
    if high - _LOWEST < 1000:  # an unusual range: fall back to the kernel's choice
        return _kernel_port()
    for _ in range(500):
        port = _rng.randint(_LOWEST, high)
        if port in _given:
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        _given.add(port)
        return port
    return _kernel_port()
