#!/usr/bin/env bash
# Exports STIX bundles with the built program (one with indicators, one
# empty) and checks them against the OASIS STIX 2.1 JSON schemas.
# Usage: validate_stix_bundle.sh ORVIK_TI CONFORMANCE_DIR NPM_PREFIX SEED_SQL
# Exit 77 (skipped) when node or the conformance folder is missing, or when
# ajv cannot be installed.
set -euo pipefail
bin=$(realpath "$1") conformance=$2 prefix=$(realpath -m "$3") seed=$(realpath "$4")

# shellcheck source=../support/stix_validator.sh
. "$(dirname "$0")/../support/stix_validator.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'feeds:\n  - https://one.example/rss\n' > feeds.yaml
printf -- '- technique_id: T1566\n  technique_name: Phishing\n  phrases:\n    - spearphishing\n' > attack_map.yaml
unset VT_API_KEY URLHAUS_AUTH_KEY ORVIK_TI_DB || true

# The first run creates the schema; then the fixture rows go in.
"$bin" --db ti.db export-stix --out empty.json
{
  echo "INSERT INTO items (id, source, source_url, item_url) VALUES"
  echo " (1, 's', 'https://s.example/feed', 'https://s.example/1'),"
  echo " (2, 's', 'https://s.example/feed', 'https://s.example/2');"
  cat "$seed"
  # Two IOCs whose values make no valid pattern of their type: left out.
  echo "INSERT INTO iocs (item_id, type, value) VALUES (1, 'md5', 'abc'), (1, 'ip', '999.1.1.1');"
  echo "INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits) VALUES ('abc', 'md5', 9), ('999.1.1.1', 'ip', 9);"
} | sqlite3 -bail ti.db
"$bin" --db ti.db export-stix 2>left_out.txt
grep -q '"objects"' exports/iocs_stix.json
grep -qx '\[!\] 1 IOC(s) left out: not valid ip values (the first: 999.1.1.1)' left_out.txt
grep -qx '\[!\] 1 IOC(s) left out: not valid md5 values (the first: abc)' left_out.txt
if grep -q "999\.1\.1\.1\|'abc'" exports/iocs_stix.json; then
  echo "an IOC without a valid pattern was exported"
  exit 1
fi
NODE_PATH="$prefix/node_modules" node "$conformance/validate-stix.js" exports/iocs_stix.json empty.json
