#!/usr/bin/env bash
# Builds the release build and runs the built-in demo, then shows what the module declares.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target sonotrace Phonarc
build/release/bin/sonotrace demo -o out
build/release/bin/sonotrace info
