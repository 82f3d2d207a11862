#!/usr/bin/env bash
# Runs every suite: C++ format check (clang-format), C++ unit tests (CTest), interface type check (vue-tsc) and lint (ESLint), interface unit tests
# (Vitest), the interface's contract table (every api call against the built local service), end-to-end tests
# (Playwright against the local service, and the real host under Xvfb). Stops at the first failing suite with its
# status.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== C++ format check"
./scripts/check-format.sh

echo "== C++ unit tests"
ctest --test-dir build --output-on-failure -j 2

echo "== interface type check"
npm run --silent typecheck

echo "== interface lint"
npm run --silent lint

echo "== interface unit tests"
npm run --silent test:unit

echo "== interface contract with the local service"
npm run --silent test:contract

echo "== end-to-end tests"
./scripts/test-e2e.sh
