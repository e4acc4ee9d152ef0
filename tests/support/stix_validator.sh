# Sourced by the STIX schema checks. Makes sure node, the conformance folder
# (validate-stix.js and the OASIS STIX 2.1 schemas) and the npm packages ajv
# and ajv-formats under $prefix are there, installing the packages when
# missing; exits 77 (skipped) when that cannot be done, saying why.
# Needs: conformance, prefix.
if ! command -v node >/dev/null 2>&1; then
  echo "SKIPPED: node is not installed, so STIX objects cannot be checked against the schemas"
  exit 77
fi
if [ ! -f "$conformance/validate-stix.js" ]; then
  echo "SKIPPED: no STIX conformance folder at $conformance (expected shared/conformance beside the repository)"
  exit 77
fi
if [ ! -d "$prefix/node_modules/ajv" ] || [ ! -d "$prefix/node_modules/ajv-formats" ]; then
  if ! command -v npm >/dev/null 2>&1; then
    echo "SKIPPED: npm is not installed, so ajv and ajv-formats cannot be installed"
    exit 77
  fi
  mkdir -p "$prefix"
  # A registry that cannot be reached is given up on within seconds (npm's
  # own retries take minutes); settings of the caller's environment win.
  npm_log="$(mktemp)"
  if ! npm_config_fetch_retries="${npm_config_fetch_retries:-1}" \
       npm_config_fetch_retry_mintimeout="${npm_config_fetch_retry_mintimeout:-2000}" \
       npm_config_fetch_retry_maxtimeout="${npm_config_fetch_retry_maxtimeout:-10000}" \
       npm install --prefix "$prefix" --no-audit --no-fund --no-save --loglevel=error ajv ajv-formats \
         >/dev/null 2>"$npm_log"; then
    # What went wrong is npm's first error line after its code, syscall and
    # errno lines (its last ones point to its log and to proxies).
    npm_error="$(sed -nE '/^npm (error|ERR!) (code|syscall|errno)( |$)/d;
      s/^npm (error|ERR!) +//p' "$npm_log" | grep -m1 . || true)"
    [ -n "$npm_error" ] || npm_error="$(grep -v '^[[:space:]]*$' "$npm_log" | tail -n 1 || true)"
    rm -f "$npm_log"
    echo "SKIPPED: ajv could not be installed: ${npm_error:-npm install failed}"
    exit 77
  fi
  rm -f "$npm_log"
fi
