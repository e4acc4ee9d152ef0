#!/usr/bin/env bash
# Peak memory of `orvik-ti extract-iocs-from-rules` on one rule artifact of
# about 3 MB of hostile text (long dotted runs, long e-mail-like runs, long
# URLs, ordinary rule lines), beside the same command on a database with no
# artifact; fails when the difference exceeds 8 times the artifact's size.
# A benchmark: never part of the tests.
#   bench/rules_memory.sh          (BUILD_DIR: build folder, default build; MB: artifact size, default 3)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${ORVIK_TI:-${BUILD_DIR:-$root/build}/bin/orvik-ti}"
mb="${MB:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root"/config/*.yaml "$work/"
cd "$work"
mkdir rules
python3 - "$mb" <<'PY'
import random, sys
random.seed(1)
limit = int(sys.argv[1]) * 1_000_000
parts, size = [], 0
while size < limit:
    r = random.random()
    if r < 0.3: s = 'a.' * 2000 + ' '
    elif r < 0.5: s = 'x' * 500 + '@' + 'b.' * 1000 + ' '
    elif r < 0.7: s = 'strings: $a = "evil%d.example.com" nocase\n' % random.randint(0, 10**6)
    elif r < 0.8: s = 'http://bad.example/' + 'p' * 3000 + ' '
    else: s = 'condition: any of them // user%d@corp.example 10.0.%d.%d\n' % (
        random.randint(0, 10**6), random.randint(0, 255), random.randint(0, 255))
    parts.append(s)
    size += len(s)
open('rules/big.yar', 'w').write(''.join(parts))
PY
bytes=$(stat -c %s rules/big.yar)
peak_kb() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }
base=$(peak_kb "$cli" --db empty.db extract-iocs-from-rules)
"$cli" --db ti.db ingest-other --dir rules --kind yara >/dev/null
peak=$(peak_kb "$cli" --db ti.db extract-iocs-from-rules)
extra_kb=$(( peak - base ))
echo "artifact ${bytes} bytes: peak ${peak} kB, ${extra_kb} kB above an empty run ($(( extra_kb * 1024 * 10 / bytes ))/10 x the text)"
if [ $(( extra_kb * 1024 )) -gt $(( bytes * 8 )) ]; then
  echo "FAIL: more than 8 times the text"
  exit 1
fi
