#!/usr/bin/env bash
# Sets up, builds and runs every test suite: C++ (GoogleTest), the UI (Vitest), end to end
# (Playwright with Chromium against `zephra serve`) and the desktop window under Xvfb, all
# through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cd build
ctest --output-on-failure --timeout 600 -j2
