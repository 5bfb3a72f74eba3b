#!/usr/bin/env bash
# Builds and runs the whole suite twice: the release build, then the build under
# AddressSanitizer + UndefinedBehaviorSanitizer; then the preview page's browser tests, then the
# Windows build under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
for preset in release sanitize; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
echo "=== browser ==="
./tests/browser/run.sh build/release/bin/sonotrace
./scripts/test-windows.sh
