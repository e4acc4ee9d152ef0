#!/usr/bin/env python3
"""A TAXII 2.1 peer on 127.0.0.1 for bench/taxii_pull.sh: discovery, one API
root with the collection "Enterprise ATT&CK" (id "ent") and its objects,
shaped by MODE:
  deep    one page of three objects of about 8 MB, each nested 500 deep
  flat    the same three objects' bytes without the nesting
  cursor  COUNT objects (default 1954) in pages of at most the `limit` asked
          for and PAGE (default 100), every page with the same `next` token: the
          server keeps its own cursor for the session, and the last page
          says `more: false` without `next`
Usage: taxii_peer.py MODE PORT [COUNT [PAGE]]; prints "ready" once it listens."""
import http.server
import json
import sys
import threading

MODE, PORT = sys.argv[1], int(sys.argv[2])
COUNT = int(sys.argv[3]) if len(sys.argv) > 3 else 1954
PAGE = int(sys.argv[4]) if len(sys.argv) > 4 else 100
MEDIA = "application/taxii+json;version=2.1"


def stix_id(n, kind="indicator"):
    return "%s--00000000-0000-4000-8000-%012d" % (kind, n)


def filler():
    # About 8 MB of short strings and numbers.
    return "[" + ",".join('"v%07d",%d' % (i, i) for i in range(8 << 20 >> 4)) + "]"


def big_object(n, depth):
    head = '{"type":"indicator","id":"%s","modified":"2024-01-01T00:00:00.000Z","x":' % stix_id(n)
    return head + '{"a":' * depth + filler() + "}" * depth + "}"


PAGES = {}
if MODE in ("deep", "flat"):
    depth = 500 if MODE == "deep" else 0
    PAGES[None] = ('{"objects":[' + ",".join(big_object(n, depth) for n in (1, 2, 3)) + "]}").encode()


class Cursor:
    """The server's own position in its one paging session."""

    def __init__(self):
        self.lock = threading.Lock()
        self.at = 0

    def page(self, first, limit):
        with self.lock:
            if first:
                self.at = 0
            objects = [
                {"type": "attack-pattern", "id": stix_id(n, "attack-pattern"), "spec_version": "2.1",
                 "created": "2024-01-01T00:00:00.000Z", "modified": "2024-01-01T00:00:00.000Z",
                 "name": "technique %d" % n}
                for n in range(self.at, min(self.at + limit, COUNT))
            ]
            self.at += len(objects)
            env = {"more": self.at < COUNT, "objects": objects}
            if env["more"]:
                env["next"] = "session-token"
            return json.dumps(env).encode()


CURSOR = Cursor()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, body):
        self.send_response(200)
        self.send_header("Content-Type", MEDIA)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path, _, query = self.path.partition("?")
        params = dict(p.partition("=")[::2] for p in query.split("&") if p)
        if path == "/taxii/":
            return self.answer(b'{"title":"bench peer","api_roots":["/taxii/api/"]}')
        if path == "/taxii/api/collections/":
            return self.answer(b'{"collections":[{"id":"ent","title":"Enterprise ATT&CK"}]}')
        if path != "/taxii/api/collections/ent/objects/":
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if MODE == "cursor":
            limit = min(int(params.get("limit", str(PAGE))), PAGE)
            return self.answer(CURSOR.page("next" not in params, limit))
        return self.answer(PAGES[None])


server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
print("ready", flush=True)
server.serve_forever()
