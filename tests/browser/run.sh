#!/usr/bin/env bash
# The preview page in headless Chromium (Debian's), driven by Playwright from npm: installs both
# when missing, then runs the tests against the given `sonotrace`.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sonotrace=$(realpath "${1:?usage: run.sh PATH/TO/sonotrace}")
"$here/../../scripts/install-deps.sh" browser
cd "$here"
# The lock file pins the version and its checksum; no browser is downloaded.
npm ci --no-audit --no-fund --loglevel=error
SONOTRACE="$sonotrace" node --test preview.test.mjs
