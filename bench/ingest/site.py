#!/usr/bin/env python3
"""Loopback site for the ingest benchmark: 100 feeds of 10 entries, each
entry an article page of about 30 KB holding a few IOCs, a CVE id and a
malware family name; every tenth page also holds a YARA rule. Prints its port
on the first line of standard output, then serves until killed."""
import http.server
import random
import socket
import socketserver
import sys

FEEDS = 100
ENTRIES = 10
PAGE_BYTES = 30_000

rng = random.Random(6)
FAMILIES = ("LockBit", "cobalt strike", "SmokeLoader", "DarkGateLoader", "Lumma", "QuietBanker")
WORDS = ("campaign operators loader payload infrastructure phishing lure victims "
         "researchers observed dropper persistence credential beacon sample "
         "attackers exploited vulnerability network domain server module").split()


def paragraph():
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(25, 45))).capitalize() + "."


def page(f, e):
    iocs = [
        "%032x" % rng.getrandbits(128),
        "%064x" % rng.getrandbits(256),
        "10.%d.%d.%d" % (rng.randint(0, 255), rng.randint(0, 255), rng.randint(1, 254)),
        "evil-%d-%d[.]example[.]com" % (f, e),
        "CVE-2024-%d" % rng.randint(1000, 99999),
        rng.choice(FAMILIES),
    ]
    parts = ["<html><head><title>Story %d-%d</title></head><body><nav>Home News About</nav><article>" % (f, e)]
    size = 0
    i = 0
    while size < PAGE_BYTES:
        p = paragraph()
        if i % 12 == 3 and i // 12 < len(iocs):
            p += " Indicator: " + iocs[i // 12] + "."
        parts.append("<p>%s</p>" % p)
        size += len(p) + 7
        i += 1
    if e == 0:
        parts.append("<p>rule Bench_%d_%d : loader\n{\nstrings:\n  $a = \"bench-%d\"\n"
                     "condition:\n  $a\n}\n</p>" % (f, e, f))
    parts.append("</article><footer>Copyright</footer></body></html>")
    return "".join(parts).encode()


def feed(port, f):
    items = []
    for e in range(ENTRIES):
        items.append(
            "<item><title>Story %d-%d</title><link>http://127.0.0.1:%d/a/%d/%d</link>"
            "<guid>bench-%d-%d</guid><pubDate>Mon, 10 Mar 2025 08:%02d:00 GMT</pubDate>"
            "<description>Summary of story %d-%d</description></item>" % (f, e, port, f, e, f, e, e, f, e))
    return ('<?xml version="1.0"?><rss version="2.0"><channel><title>Bench Feed %d</title>%s'
            "</channel></rss>" % (f, "".join(items))).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Headers and body go out in separate writes: without this, Nagle's
        # algorithm and delayed ACKs stall every response by tens of ms.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def do_GET(self):
        body = self.server.content.get(self.path)
        if body is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/rss+xml" if self.path.startswith("/feed/") else "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 128


def main():
    srv = Server(("127.0.0.1", 0), Handler)
    port = srv.server_address[1]
    content = {}
    for f in range(FEEDS):
        content["/feed/%d.xml" % f] = feed(port, f)
        for e in range(ENTRIES):
            content["/a/%d/%d" % (f, e)] = page(f, e)
    srv.content = content
    print(port, flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
