#!/usr/bin/env python3
"""Malformed and slow requests against a running taxii-serve on 127.0.0.1.
Each check expects a refusal (or a closed connection) and then that the server
still answers a normal request quickly. Exit status 1 on any failure."""
import socket
import sys
import time

HOST, PORT = "127.0.0.1", int(sys.argv[1])
GOOD = "/taxii2/api/collections/"
failures = []


def exchange(raw, timeout=5.0):
    s = socket.create_connection((HOST, PORT), timeout=timeout)
    try:
        s.sendall(raw)
        data = b""
        while True:
            try:
                chunk = s.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not chunk:
                break
            data += chunk
            if b"\r\n\r\n" in data and b"Content-Length: 0" in data:
                break
            if len(data) > 1 << 22:
                break
        return data
    finally:
        s.close()


def status_of(data):
    try:
        return int(data.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return None


def get(path, extra=b""):
    return exchange(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + b"\r\n")


def still_answers(label):
    t = time.monotonic()
    st = status_of(get(GOOD))
    dt = time.monotonic() - t
    if st != 200 or dt > 1.0:
        failures.append(f"{label}: normal request got {st} in {dt:.2f}s")


def expect(label, data, allowed):
    st = status_of(data)
    ok = st in allowed
    print(f"  {label:<40} -> {st if st is not None else 'closed'} {'ok' if ok else 'UNEXPECTED'}")
    if not ok:
        failures.append(f"{label}: status {st}, wanted one of {sorted(x for x in allowed if x)}")
    still_answers(label)


objs = "/taxii2/api/collections/orvik-public-iocs/objects/"
for q in ["limit=-1", "limit=abc", "limit=", "limit=4294967296", "limit=1.5", "limit=%zz", "limit=%4", "limit=1&limit=2"]:
    expect("query " + q, get(objs + "?" + q), {400})
expect("path segment %zz", get("/taxii2/api/collections/%zz/objects/"), {400})
expect("path segment %", get("/taxii2/api/collections/%/"), {400})
expect("no such path", get("/taxii2"), {404})
expect("POST on a route", exchange(b"POST /taxii2/ HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc"), {405})
expect("huge header (1 MiB)", get(GOOD, b"X-Big: " + b"a" * (1 << 20) + b"\r\n"), {400, 413, 431, None})
# Many small headers may be served or refused; either way others must still be answered.
expect("10000 headers", get(GOOD, b"".join(b"X-%d: y\r\n" % i for i in range(10000))), {200, 400, 413, 431, None})
expect("huge request line", get("/taxii2/" + "a" * (1 << 20)), {400, 404, 413, 414, None})
expect("1000 query parameters", get(objs + "?" + "&".join("p%d=1" % i for i in range(1000))), {400, 414})
expect("garbage bytes", exchange(b"\x00\xff\xfe garbage\r\n\r\n"), {400, None})
expect("bad HTTP version", exchange(b"GET /taxii2/ HTTP/9.9\r\nHost: x\r\n\r\n"), {200, 400, 505, None})

# Slow clients: many connections that send half a request and wait.
slow = []
for i in range(64):
    s = socket.create_connection((HOST, PORT), timeout=5)
    s.sendall(b"GET /taxii2/ HTTP/1.1\r\nHost: x\r\nX-Slow: ")
    slow.append(s)
time.sleep(1)
for k in range(5):
    still_answers(f"64 slow clients open (check {k + 1})")
    time.sleep(0.5)
print(f"  {'64 slow clients held open':<40} -> others still served" if not failures else "")
for s in slow:
    s.close()
still_answers("after slow clients")

if failures:
    print("FAILURES:")
    for f in failures:
        print("  " + f)
    sys.exit(1)
print("hostile requests: all refused cleanly, server kept answering")
