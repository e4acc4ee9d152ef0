#!/usr/bin/env bash
# CPU time (user + system) of `orvik-ti ingest-single` on pages made to make
# the Sigma search parse again and again, beside a prose page of the same
# size: a <pre> of short `detection:` lines, the same with a `title:` line in
# reach of every line, and as page text (no code block): `detection:` lines
# with a `title:` line in reach, between long lines, and holding flow
# collections nested deep, `detection:` keys nested ever deeper, and
# `detection:` lines beside `logsource:` lines; and a page served as plain
# text of log lines (`detection: host wsN flagged`, a `title:` line every
# 30 lines), then 45 blank lines and a published rule, which must still be
# stored. Each page is fetched from a loopback site; the median of RUNS runs
# is reported with its ratio to the prose page. Fails when a page costs more
# than LIMIT times the prose page, or when the log page's rule is not
# stored. A benchmark: never part of the tests.
#   bench/rules_scan.sh   (BUILD_DIR: build folder, default build; ORVIK_TI: the program;
#                          KB: page size, default 100; RUNS: runs per page, default 3;
#                          LIMIT: default 20)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${ORVIK_TI:-${BUILD_DIR:-$root/build}/bin/orvik-ti}"
kb="${KB:-100}"
runs="${RUNS:-3}"
limit="${LIMIT:-20}"
[ -x "$cli" ] || { echo "no program at $cli (build first)" >&2; exit 1; }
source "$root/bench/timing.sh"
make_work
cp "$root"/config/*.yaml "$work/"
mkdir "$work/site"
python3 - "$kb" "$work/site" <<'PY'
import sys
size = int(sys.argv[1]) * 1000
out = sys.argv[2]
WORDS = ("campaign operators loader payload infrastructure phishing lure victims researchers observed "
         "dropper persistence credential beacon sample attackers exploited vulnerability network").split()

def page(name, body):
    open("%s/%s.html" % (out, name), "w").write(
        "<html><head><title>%s</title></head><body><article>%s</article></body></html>" % (name, body))

def plain(name, body):
    open("%s/%s.txt" % (out, name), "w").write(body)

def lines(make):
    parts, n, i = [], 0, 0
    while n < size:
        s = make(i)
        parts.append(s)
        n += len(s)
        i += 1
    return "".join(parts)

def prose(i):
    return "<p>%s.</p>\n" % " ".join(WORDS[(i * 7 + k) % len(WORDS)] for k in range(40)).capitalize()

page("prose", lines(prose))
# <pre> blocks: marker lines, and marker lines with a title line in reach of each.
page("pre-detection", "<pre>%s</pre>" % lines(lambda i: "detection: x%d\n" % (i % 10)))
page("pre-detection-title", "<pre>%s</pre>" % lines(
    lambda i: "title: t%d\n" % i if i % 30 == 0 else "detection: x%d\n" % (i % 10)))
# Lines of page text, which no fence holds: each window is parsed.
page("text-detection-title", "<div>%s</div>" % lines(
    lambda i: "title: t%d<br>" % i if i % 30 == 0 else "detection: x%d<br>" % (i % 10)))
page("text-long-lines", "<div>%s</div>" % lines(
    lambda i: "title: t<br>" if i % 30 == 0 else "detection: x<br>" if i % 2 else "k%d: %s<br>" % (i, "v" * 200)))
page("text-deep-flow", "<div>%s</div>" % lines(
    lambda i: "title: t<br>" if i % 30 == 0 else "detection: %s%s<br>" % ("[" * 100, "]" * 100)))
page("text-deep-block", "<div>%s</div>" % lines(
    lambda i: "title: t<br>" if i % 100 == 0 else "%sdetection:<br>" % ("&nbsp;" * (i % 100 - 1))))
page("text-logsource", "<div>%s</div>" % lines(
    lambda i: "logsource: s%d<br>" % i if i % 2 else "detection: x%d<br>" % (i % 10)))
# A log, then a published rule, served as plain text.
RULE = """title: Office Application Spawns A Script Host
id: 8f1e6a3b-2c4d-4e5f-9a0b-1c2d3e4f5a6b
status: test
description: An Office application starts a script host, as macro lures do.
logsource:
    category: process_creation
    product: windows
detection:
    selection:
        ParentImage|endswith:
            - '\\winword.exe'
            - '\\excel.exe'
        Image|endswith:
            - '\\wscript.exe'
            - '\\cscript.exe'
    condition: selection
falsepositives:
    - Unknown
level: high
"""
plain("plain-log-rule", lines(
    lambda i: "title: alert %d\n" % i if i % 30 == 0 else "detection: host ws%d flagged\n" % i)
    + "\n" * 45 + RULE)
PY
start_site python3 -c '
import functools, http.server, socketserver, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args): pass
srv = socketserver.TCPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=sys.argv[1]))
print(srv.server_address[1], flush=True)
srv.serve_forever()' "$work/site"
cd "$work"
# The CPU seconds of one run on a fresh database.
cpu() {
  rm -f ti.db ti.db-wal ti.db-shm
  /usr/bin/time -f '%U %S' -o time.txt "$cli" --db ti.db ingest-single "http://127.0.0.1:$port/$1" >/dev/null
  awk '{ print $1 + $2 }' time.txt
}
base=""
status=0
for file in prose.html pre-detection.html pre-detection-title.html text-detection-title.html text-long-lines.html \
  text-deep-flow.html text-deep-block.html text-logsource.html plain-log-rule.txt; do
  name="${file%.*}"
  t=$(for _ in $(seq "$runs"); do cpu "$file"; done | median)
  bytes=$(stat -c %s "site/$file")
  if [ "$name" = plain-log-rule ] && [ "$(sqlite3 ti.db "SELECT count(*) FROM artifacts WHERE kind = 'sigma'")" != 1 ]; then
    echo "FAIL: the rule after the log lines was not stored"
    status=1
  fi
  if [ -z "$base" ]; then
    base="$t"
    printf '%-22s %8d bytes  %7.2f s\n' "$name" "$bytes" "$t"
    continue
  fi
  ratio=$(awk -v t="$t" -v b="$base" 'BEGIN { printf "%.1f", (b > 0 ? t / b : 0) }')
  printf '%-22s %8d bytes  %7.2f s  %6s x prose\n' "$name" "$bytes" "$t" "$ratio"
  if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r > l) }'; then
    echo "FAIL: $name costs more than $limit times the prose page"
    status=1
  fi
done
exit "$status"
