# Sourced by the STIX schema checks. Makes sure node, the conformance folder
# (validate-stix.js and the OASIS STIX 2.1 schemas) and the npm packages ajv
# and ajv-formats under $prefix are there, installing the packages when
# missing; exits 77 (skipped) when that cannot be done, saying why. An
# install that failed is not tried again by the other check of the same
# test run, which gives the same reason.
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
  # A registry that cannot be reached, or that takes a request and never
  # answers, is given up on within a minute: npm asks for the two packages
  # one after the other, two tries of at most 10 s each (by default it
  # waits 5 minutes a try and retries for minutes). Settings of the
  # caller's environment win.
  registry="${npm_config_registry:-$(npm config get registry 2>/dev/null || true)}"
  [ -n "$registry" ] || registry="npm's default registry"
  fetch_timeout="${npm_config_fetch_timeout:-10000}"
  fetch_retries="${npm_config_fetch_retries:-1}"
  # Both schema checks need the packages and run one after the other: when
  # the first could not install them, the second gives its reason at once.
  # Its record is kept only for the test run that made it (the parent
  # process, by id and start time), the same registry and ten minutes.
  record="$prefix/install-failed"
  parent_stat="$(cat "/proc/$PPID/stat" 2>/dev/null || true)"
  read -ra parent_fields <<<"${parent_stat##*) }"
  run_key="$PPID ${parent_fields[19]:-} $registry"
  if [ -f "$record" ] && [ "$(sed -n 1p "$record")" = "$run_key" ] &&
     [ -n "$(find "$record" -mmin -10)" ]; then
    echo "ajv and ajv-formats could not be installed from $registry earlier in this run; not trying again"
    echo "SKIPPED: ajv could not be installed: $(sed -n 2p "$record")"
    exit 77
  fi
  echo "installing ajv and ajv-formats under $prefix from $registry" \
    "(npm fetch-timeout ${fetch_timeout} ms, fetch-retries ${fetch_retries})"
  npm_log="$(mktemp)"
  if ! npm_config_fetch_retries="$fetch_retries" \
       npm_config_fetch_timeout="$fetch_timeout" \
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
    npm_error="${npm_error:-npm install failed}"
    printf '%s\n%s\n' "$run_key" "$npm_error" >"$record.new" && mv -f "$record.new" "$record"
    echo "SKIPPED: ajv could not be installed: $npm_error"
    exit 77
  fi
  rm -f "$npm_log" "$record"
fi
