#!/usr/bin/env bash
# End-to-end suites: each test file under e2e/ starts its own local service on a free port (and, for host tests,
# its own Xvfb display and host). Node's test runner prints the closing summary.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
files=(e2e/*.test.mjs)
if ((${#files[@]} == 0)); then
  echo "no end-to-end tests yet"
  exit 0
fi
node --test --test-concurrency=1 --test-timeout=300000 "${files[@]}"
