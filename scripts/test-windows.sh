#!/usr/bin/env bash
# Cross-builds the module (Phonarc.dll), the host core and their tests for Windows x64 and runs
# the whole Windows test set under wine. Fails on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh windows
jobs=$(nproc)

echo "=== windows ==="
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

# A wine prefix of the build's own, started before the tests: if the first test started the wine
# server, wine's services would inherit that test's output and CTest would wait for them.
export WINEPREFIX="$PWD/build/windows/wine" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineserver=/usr/lib/wine/wineserver
stop_wine() { "$wineserver" -k 2>/dev/null || true; }
trap stop_wine EXIT
"$wineserver" -p
/usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1

# A test that fails for wine's own reasons passes on its second run; a real failure fails twice.
ctest --preset windows -j "$jobs"
