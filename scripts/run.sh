#!/usr/bin/env bash
# Sets up, builds and starts Zephra's desktop window. Extra arguments go to `zephra`
# (for example `serve` on a machine without a display).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
scripts/install-desktop-entry.sh build/src/cli/zephra || true
exec build/src/cli/zephra "$@"
