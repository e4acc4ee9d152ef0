#!/usr/bin/env bash
# Serves a small database with `taxii-serve`, reads every page of the curated
# collection (following `next`) and checks the served indicators against the
# OASIS STIX 2.1 JSON schemas, wrapped in one bundle.
# Usage: validate_served_objects.sh ORVIK_TI CONFORMANCE_DIR NPM_PREFIX
# Exit 77 (skipped) when node or the conformance folder is missing, or when
# ajv cannot be installed.
set -euo pipefail
bin=$(realpath "$1") conformance=$(realpath -m "$2") prefix=$(realpath -m "$3")

# shellcheck source=../support/stix_validator.sh
. "$(dirname "$0")/../support/stix_validator.sh"

work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
printf 'feeds:\n  - https://one.example/rss\n' > feeds.yaml
printf -- '- technique_id: T1566\n  technique_name: Phishing\n  phrases:\n    - spearphishing\n' > attack_map.yaml
unset ORVIK_TI_DB ORVIK_TAXII_API_KEY || true

# The first run creates the schema; then one IOC of every served type, one
# of them stored for three items, with sightings in the forms the store holds,
# and two whose values make no valid pattern of their type (left out).
"$bin" --db ti.db stats >/dev/null
sqlite3 -bail ti.db <<'SQL'
INSERT INTO items (id, source, source_url, item_url) VALUES
  (1, 's', 'https://s.example/feed', 'https://s.example/1'),
  (2, 's', 'https://s.example/feed', 'https://s.example/2'),
  (3, 's', 'https://s.example/feed', 'https://s.example/3');
INSERT INTO iocs (item_id, type, value, first_seen_at, ingested_at) VALUES
  (1, 'ip', '203.0.113.7', '2024-05-01T14:00:00.123456+02:00', NULL),
  (2, 'ip', '203.0.113.7', '2024-04-01 08:00:00', NULL),
  (3, 'ip', '203.0.113.7', NULL, '2024-06-01T00:00:00+00:00'),
  (1, 'domain', 'evil.example', NULL, NULL),
  (1, 'url', 'http://evil.example/a''b\c', '2024-05-01 12:00:00', NULL),
  (1, 'email', 'bad@evil.example', '2024-05-01 12:00:00', NULL),
  (1, 'md5', 'D41D8CD98F00B204E9800998ECF8427E', '2024-05-01 12:00:00', NULL),
  (1, 'sha1', 'da39a3ee5e6b4b0d3255bfef95601890afd80709', '2024-05-01 12:00:00', NULL),
  (1, 'sha256', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855', '2024-05-01 12:00:00', NULL),
  (1, 'cve', 'CVE-2024-1234', '2024-05-01 12:00:00', NULL),
  (1, 'md5', 'abc', '2024-05-01 12:00:00', NULL),
  (1, 'ip', '999.1.1.1', '2024-05-01 12:00:00', NULL);
INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits, enriched_at)
  SELECT DISTINCT value, type, 9, '2024-07-01 00:00:00' FROM iocs;
UPDATE ioc_enrichment SET enriched_at = NULL WHERE ioc = 'evil.example';
SQL

port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); });')
"$bin" taxii-serve --bind "127.0.0.1:$port" --db-path ti.db >server.log 2>&1 &
server=$!

# Pages of three objects; the indicators of all pages in one bundle.
node - "$port" <<'JS' >bundle.json
const port = process.argv[2];
const base = `http://127.0.0.1:${port}/taxii2/api/collections/orvik-public-iocs/objects/?limit=3`;
(async () => {
  for (let i = 0; ; i++) {
    try { await fetch(`http://127.0.0.1:${port}/taxii2/api/`); break; } catch (e) {
      if (i > 50) throw e;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  const objects = [];
  let url = base, pages = 0;
  for (;;) {
    const res = await fetch(url);
    if (res.status !== 200) throw new Error(`${url}: HTTP ${res.status}`);
    const page = await res.json();
    objects.push(...page.objects);
    pages++;
    if (!page.more) break;
    url = `${base}&next=${encodeURIComponent(page.next)}`;
  }
  // Seven types have a pattern (a CVE has none), the IP comes once; the
  // MD5 "abc" and the IP 999.1.1.1 are left out.
  const ids = new Set(objects.map((o) => o.id));
  if (objects.length !== 7 || ids.size !== 7 || pages !== 3)
    throw new Error(`${objects.length} objects, ${ids.size} ids, ${pages} pages`);
  console.log(JSON.stringify({ type: "bundle", id: `bundle--${require("crypto").randomUUID()}`, objects }));
})().catch((e) => { console.error(e.message); process.exit(1); });
JS
NODE_PATH="$prefix/node_modules" node "$conformance/validate-stix.js" bundle.json
