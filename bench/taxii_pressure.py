#!/usr/bin/env python3
"""Clients that hold connections without completing requests, against a
running taxii-serve on 127.0.0.1, while ordinary requests keep coming.
    bench/taxii_pressure.py PORT MODE [CLIENTS] [SECONDS]
MODE slow-body: CLIENTS (default 800) each send a request head announcing a
  1000-byte body, then one body byte every 2 s.
MODE reconnect: CLIENTS (default 800) each send a request line, then one
  header line every 2 s, and reconnect at once whenever the server cuts them.
MODE idle: CLIENTS (default 800) connect and send nothing.
Meanwhile one ordinary request (GET /taxii2/api/) every 3 s for SECONDS
(default 30), each given 5 s. Prints how many were answered, how the holding
clients fared, and exits with status 1 unless every ordinary request was
answered."""
import selectors
import socket
import sys
import threading
import time

import taxii_get

HOST, PORT = "127.0.0.1", int(sys.argv[1])
MODE = sys.argv[2]
CLIENTS = int(sys.argv[3]) if len(sys.argv) > 3 else 800
SECONDS = float(sys.argv[4]) if len(sys.argv) > 4 else 30.0
DRIP_EVERY = 2.0


def ordinary(results, stop):
    while not stop.is_set():
        status, dt = taxii_get.timed_get(HOST, PORT)
        results.append((status == 200 and dt <= 5.0, dt))
        stop.wait(max(0.0, 3.0 - dt))


class Holder:
    """One client that holds a connection; in reconnect mode it opens a new
    one whenever the server closes it."""

    def __init__(self, sel, stats):
        self.sel, self.stats = sel, stats
        self.sock = None
        self.connect()

    def connect(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.settimeout(2)
        self.opened = time.monotonic()
        self.next_drip = self.opened + DRIP_EVERY
        self.lines = 0
        self.answered = False
        try:
            self.sock.connect((HOST, PORT))
        except OSError:
            self.sock.close()
            self.sock = None
            self.stats["failed"] += 1
            return
        self.sock.setblocking(False)
        self.sel.register(self.sock, selectors.EVENT_READ, self)
        if MODE == "slow-body":
            self.send(b"POST /taxii2/ HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n")
        elif MODE == "reconnect":
            self.send(b"GET /taxii2/ HTTP/1.1\r\nHost: x\r\n")

    def send(self, data):
        try:
            self.sock.send(data)
        except BlockingIOError:
            pass
        except OSError:
            self.closed()

    def drip(self, now):
        if self.sock is None or now < self.next_drip:
            return
        self.next_drip = now + DRIP_EVERY
        if MODE == "slow-body":
            self.send(b"a")
        elif MODE == "reconnect":
            self.send(b"X-Drip-%d: y\r\n" % self.lines)
        self.lines += 1

    def readable(self):
        try:
            data = self.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if data:
            self.answered = True
            return
        self.closed()

    def closed(self):
        if self.sock is None:
            return
        self.stats["closed"] += 1
        self.stats["held"].append(time.monotonic() - self.opened)
        if self.answered:
            self.stats["answered"] += 1
        self.sel.unregister(self.sock)
        self.sock.close()
        self.sock = None
        if MODE == "reconnect":
            self.stats["reconnects"] += 1
            self.connect()


def main():
    sel = selectors.DefaultSelector()
    stats = {"closed": 0, "answered": 0, "reconnects": 0, "failed": 0, "held": []}
    holders = []
    results, stop = [], threading.Event()
    t = threading.Thread(target=ordinary, args=(results, stop), daemon=True)
    end = None
    # The clients connect in batches while those already connected keep
    # dripping; the ordinary requests start a second after the last connected.
    while end is None or time.monotonic() < end:
        if len(holders) < CLIENTS:
            holders += [Holder(sel, stats) for _ in range(min(100, CLIENTS - len(holders)))]
            if len(holders) == CLIENTS:
                started = time.monotonic() + 1
        elif end is None and time.monotonic() >= started:
            t.start()
            end = time.monotonic() + SECONDS
        for key, _ in sel.select(timeout=0 if len(holders) < CLIENTS else 0.05):
            key.data.readable()
        now = time.monotonic()
        for h in holders:
            h.drip(now)
    stop.set()
    t.join(timeout=6)
    answered = sum(1 for ok, _ in results if ok)
    slowest = max((dt for _, dt in results), default=0.0)
    held = sorted(stats["held"])
    median = held[len(held) // 2] if held else 0.0
    rate = f"{stats['closed'] / SECONDS:.1f}/s, " if MODE == "reconnect" else ""
    print(f"  {CLIENTS} {MODE} clients, {SECONDS:.0f} s: {answered} of {len(results)} ordinary requests "
          f"answered within 5 s (slowest {slowest:.2f} s); the server closed {stats['closed']} held "
          f"connections ({rate}{stats['answered']} answered first, median {median:.1f} s after they "
          f"opened; {stats['failed']} connects failed)")
    for h in holders:
        if h.sock is not None:
            h.sock.close()
    sys.exit(0 if results and answered == len(results) else 1)


main()
