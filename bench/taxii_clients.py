#!/usr/bin/env python3
"""Slow and pipelining clients against a running taxii-serve on 127.0.0.1.
1. SLOW clients (default 200) each send one header line every 2 s and never
   finish their request; meanwhile every ordinary request must be answered
   within 1 s, and a dripping client must be closed by the server about 10 s
   after it connected.
2. 20 requests pipelined on one connection must get 20 answers, in order.
Exit status 1 on any failure.
    bench/taxii_clients.py PORT"""
import os
import socket
import threading
import time

import taxii_get

HOST, PORT = "127.0.0.1", int(os.sys.argv[1])
SLOW = int(os.environ.get("SLOW", "200"))
failures = []


def timed_get(path="/taxii2/api/"):
    return taxii_get.timed_get(HOST, PORT, path)


def slow_clients():
    clients, closed_after = [], []
    stop = threading.Event()

    def drip(s, started):
        n = 0
        while not stop.is_set():
            try:
                s.sendall(b"X-Drip-%d: y\r\n" % n)
                s.settimeout(2.0)
                if s.recv(1) == b"":  # closed by the server
                    closed_after.append(time.monotonic() - started)
                    return
            except socket.timeout:
                pass
            except OSError:
                closed_after.append(time.monotonic() - started)
                return
            n += 1

    threads = []
    for _ in range(SLOW):
        s = socket.create_connection((HOST, PORT), timeout=5)
        s.sendall(b"GET /taxii2/ HTTP/1.1\r\nHost: x\r\n")
        clients.append(s)
        t = threading.Thread(target=drip, args=(s, time.monotonic()), daemon=True)
        t.start()
        threads.append(t)
    time.sleep(1)
    worst, answered = 0.0, 0
    for _ in range(6):
        status, dt = timed_get()
        worst = max(worst, dt)
        if status == 200 and dt <= 1.0:
            answered += 1
        time.sleep(0.5)
    print(f"  {SLOW} dripping clients: {answered} of 6 ordinary requests answered within 1 s "
          f"(slowest {worst:.2f} s)")
    if answered != 6:
        failures.append(f"only {answered} of 6 ordinary requests answered within 1 s")
    # The dripping clients should be closed about 10 s after they connected.
    deadline = time.monotonic() + 14
    while len(closed_after) < SLOW and time.monotonic() < deadline:
        time.sleep(0.2)
    stop.set()
    if closed_after:
        print(f"  dripping clients closed by the server: {len(closed_after)} of {SLOW}, "
              f"after {min(closed_after):.1f}-{max(closed_after):.1f} s")
    else:
        print(f"  dripping clients closed by the server: 0 of {SLOW}")
    if len(closed_after) != SLOW:
        failures.append(f"{SLOW - len(closed_after)} dripping clients still open after 14 s")
    for s in clients:
        s.close()


def pipelined(count=20):
    paths = ["/taxii2/api/" if i % 2 == 0 else "/taxii2/api/collections/none" for i in range(count)]
    s = socket.create_connection((HOST, PORT), timeout=5)
    s.sendall(b"".join(b"GET " + p.encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n" for p in paths))
    data = b""
    answers = []
    try:
        while len(answers) < count:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            while b"\r\n\r\n" in data:
                head, rest = data.split(b"\r\n\r\n", 1)
                length = 0
                for line in head.split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value)
                if len(rest) < length:
                    break
                answers.append(b"OrvIK TAXII API Root" in rest[:length])
                data = rest[length:]
    except socket.timeout:
        pass
    s.close()
    in_order = answers == [i % 2 == 0 for i in range(count)]
    print(f"  {count} pipelined requests: {len(answers)} answers, {'in order' if in_order else 'NOT in order'}")
    if len(answers) != count or not in_order:
        failures.append(f"pipelining: {len(answers)} of {count} answers, in order: {in_order}")


slow_clients()
pipelined()
if failures:
    print("FAILURES:")
    for f in failures:
        print("  " + f)
    os.sys.exit(1)
