#!/usr/bin/python3
"""Soak of qxdirsrv under hostile and careless clients (not run in CI).

Starts the directory server in a temporary root (scripts/init-root, SSL on, a
table of 2048 slots) and measures 8 connections that search as fast as they
can, twice for the same time: once alone (the baseline) and once while 200
clients that never read, 200 half-sent TLS handshakes (reopened as the server
closes them), 200 idle connections and 20 threads opening and closing
connections run beside them. Prints the searches' throughput and 99th
percentile latency of both runs with their ratio, and the server's resident
memory before the abuse, at its height and after it.

Usage: bench/hostile_soak.py [--seconds S] [--build DIR]
"""
import argparse
import multiprocessing
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
from ldap_pdu import integer, message, octets, tlv  # noqa: E402
from ports import free_port  # noqa: E402

KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Dravik\KTRZ\QXDIRSRV"
CONF_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Dravik\KTRZ\QXLDAPCONF"
SEARCHERS = 8


def bind(msgid, dn="", pw=""):
    return message(msgid, tlv(0x60, integer(2) + octets(dn) + octets(pw, 0x80)))


def search(msgid, base, filt, scope):
    return message(msgid, tlv(0x63, octets(base) + integer(scope, 0x0A) + integer(0, 0x0A) + integer(0)
                               + integer(0) + tlv(0x01, b"\x00") + filt + tlv(0x30, b"")))


def classes_of_service(msgid):
    filt = tlv(0xA3, octets("objectclass") + octets("classofservice"))
    return search(msgid, "o=quorvane", filt, 2)


def monitor(msgid):
    return search(msgid, "cn=monitor", octets("objectclass", 0x87), 0)


def read_pdu(sock, buf):
    while True:
        if len(buf) >= 2:
            first = buf[1]
            if first < 0x80:
                hdr, n = 2, first
            else:
                k = first & 0x7F
                hdr = 2 + k if len(buf) >= 2 + k else None
                n = int.from_bytes(buf[2:2 + k], "big") if hdr else 0
            if hdr is not None and len(buf) >= hdr + n:
                return buf[:hdr + n], buf[hdr + n:]
        data = sock.recv(65536)
        if not data:
            raise ConnectionError("closed")
        buf += data


def op_tag(raw):
    i = 2 if raw[1] < 0x80 else 2 + (raw[1] & 0x7F)
    i += 2 + raw[i + 1]  # the message id
    return raw[i]


def searcher(port, password, seconds, out):
    """Searches the classes of service one after another; puts the latencies (s)."""
    latencies = []
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    buf = b""
    s.sendall(bind(1, "MLId=1000+1,o=quorvane", password))
    _, buf = read_pdu(s, buf)
    end = time.time() + seconds
    msgid = 2
    while time.time() < end:
        t0 = time.perf_counter()
        s.sendall(classes_of_service(msgid))
        entries = 0
        while True:
            raw, buf = read_pdu(s, buf)
            if op_tag(raw) == 0x65:
                break
            entries += 1
        if msgid == 2 and (entries == 0 or not raw.endswith(b"\x0a\x01\x00\x04\x00\x04\x00")):
            raise SystemExit("the search of the classes of service did not succeed")
        latencies.append(time.perf_counter() - t0)
        msgid += 1
    s.close()
    out.put(latencies)


def client_hello_start(n):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ctx.wrap_bio(incoming, outgoing)
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()[:n]


def closed(sock):
    try:
        return sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def churn(port, stop, out):
    """20 threads opening and closing connections until "stop" (a process of its own)."""
    counts = {"churn": 0, "churn_failed": 0}
    lock = threading.Lock()

    def one():
        while time.time() < stop:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=5).close()
                key = "churn"
            except OSError:
                key = "churn_failed"
            with lock:
                counts[key] += 1

    threads = [threading.Thread(target=one) for _ in range(20)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    out.put(counts)


def abuse(port, ssl_port, seconds, counts):
    """The hostile clients, for "seconds"; returns when they are all closed."""
    stop = time.time() + seconds
    counts_queue = multiprocessing.Queue()
    held = []
    pipeline = b"".join(monitor(100 + i) for i in range(200))
    for _ in range(200):  # never read
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", port))
        s.setblocking(False)
        try:
            s.send(pipeline)
        except BlockingIOError:
            pass
        held.append(s)
    for i in range(200):  # idle, half of them with half a PDU
        s = socket.create_connection(("127.0.0.1", port))
        if i % 2:
            s.sendall(bind(1)[:7])
        held.append(s)
    hello = client_hello_start(11)
    handshakes = []

    def half_handshakes():
        while time.time() < stop:
            for i in range(200):
                if i >= len(handshakes) or closed(handshakes[i]):
                    try:
                        s = socket.create_connection(("127.0.0.1", ssl_port), timeout=5)
                        s.sendall(hello)
                        s.setblocking(False)  # closed() must not wait
                    except OSError:
                        continue
                    if i >= len(handshakes):
                        handshakes.append(s)
                    else:
                        handshakes[i].close()
                        handshakes[i] = s
                    counts["handshakes"] += 1
            time.sleep(0.5)

    churners = multiprocessing.Process(target=churn, args=(port, stop, counts_queue))
    churners.start()
    half_handshakes()
    churners.join()
    counts.update(counts_queue.get(timeout=30))
    for s in held + handshakes:
        s.close()


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int([line for line in f if line.startswith("VmRSS:")][0].split()[1])


def run_searchers(port, password, seconds):
    out = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=searcher, args=(port, password, seconds, out)) for _ in range(SEARCHERS)]
    for p in procs:
        p.start()
    latencies = []
    for _ in procs:
        latencies += out.get(timeout=seconds + 120)
    for p in procs:
        p.join()
    latencies.sort()
    p99 = latencies[int(len(latencies) * 0.99)] if latencies else float("nan")
    return len(latencies) / seconds, p99


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    args = ap.parse_args()
    bin_dir = os.path.join(args.build, "bin")
    tmp = tempfile.mkdtemp(prefix="qxsoak-")
    root = os.path.join(tmp, "root")
    env = dict(os.environ, QX_ROOT=root, QX_BIN=bin_dir, QX_SOCKETS="2048")
    subprocess.run([os.path.join(TOP, "scripts", "init-root"), root], env=env, check=True, stdout=subprocess.DEVNULL)
    port, ssl_port = free_port(), free_port()
    for key, name, value in ((CONF_KEY, "SslEnabled", ["dword", "1"]), (KEY, "SSLPort", ["sz", str(ssl_port)])):
        subprocess.run([os.path.join(bin_dir, "qxreg"), "set", key, name] + value, env=env, check=True)
    with open(os.path.join(root, "etc", "seed-user.pwd")) as f:
        password = f.read().strip()
    log = open(os.path.join(tmp, "qxdirsrv.out"), "w")
    proc = subprocess.Popen([os.path.join(bin_dir, "qxdirsrv"), "-d", "0", "-p", str(port)], env=env, stdout=log,
                            stderr=subprocess.STDOUT)
    try:
        deadline = time.time() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                socket.create_connection(("127.0.0.1", ssl_port), timeout=1).close()
                break
            except OSError:
                if time.time() > deadline or proc.poll() is not None:
                    raise SystemExit("qxdirsrv did not start")
                time.sleep(0.1)
        base_rate, base_p99 = run_searchers(port, password, args.seconds)
        before = rss_kib(proc.pid)
        counts = {"handshakes": 0, "churn": 0, "churn_failed": 0}
        peak = [before]
        watching = [True]

        def watch():
            while watching[0]:
                peak[0] = max(peak[0], rss_kib(proc.pid))
                time.sleep(0.5)

        watcher = threading.Thread(target=watch)
        watcher.start()
        abuser = threading.Thread(target=abuse, args=(port, ssl_port, args.seconds + 5, counts))
        abuser.start()
        time.sleep(3)  # the abuse is in place before the searches start
        rate, p99 = run_searchers(port, password, args.seconds)
        abuser.join()
        time.sleep(2)
        watching[0] = False
        watcher.join()
        after = rss_kib(proc.pid)
        print("searching connections: %d, %d s per run" % (SEARCHERS, args.seconds))
        print("%-28s %12s %12s" % ("", "searches/s", "p99 ms"))
        print("%-28s %12.1f %12.2f" % ("alone", base_rate, base_p99 * 1000))
        print("%-28s %12.1f %12.2f" % ("beside the abuse", rate, p99 * 1000))
        print("%-28s %12.2f %12.2f" % ("ratio abuse / alone", rate / base_rate, p99 / base_p99))
        print("abuse: 200 non-readers, 200 idle (100 with half a PDU), %d half-handshakes opened, "
              "%d connects by 20 threads (%d failed)" % (counts["handshakes"], counts["churn"], counts["churn_failed"]))
        print("server resident memory: %d KiB before the abuse, %d KiB at its height, %d KiB after"
              % (before, peak[0], after))
    finally:
        proc.send_signal(signal.SIGINT)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
        log.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
