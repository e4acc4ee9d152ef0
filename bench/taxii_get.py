"""One plain HTTP/1.1 GET on a connection of its own, for the TAXII bench
scripts (taxii_clients.py, taxii_pressure.py)."""
import socket
import time


def timed_get(host, port, path="/taxii2/api/", timeout=5):
    """The answer's status (None when there was no readable answer) and the
    seconds the request took."""
    t = time.monotonic()
    try:
        s = socket.create_connection((host, port), timeout=timeout)
        s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        s.close()
        status = int(data.split(b" ", 2)[1])
    except (OSError, IndexError, ValueError):
        status = None
    return status, time.monotonic() - t
