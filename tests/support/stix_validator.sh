# Sourced by the STIX schema checks. Makes sure node, the conformance folder
# (validate-stix.js and the OASIS STIX 2.1 schemas) and the npm packages ajv
# and ajv-formats under $prefix are there, installing the packages when
# missing; exits 77 (skipped) when that cannot be done.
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
  npm install --prefix "$prefix" --no-audit --no-fund --no-save --silent ajv ajv-formats
fi
