#!/usr/bin/env bash
# Configures and builds everything into build/ (the desktop window included).
# ZEPHRA_BENCH and ZEPHRA_WERROR given in the environment are passed on; when they are not given,
# the build folder keeps the values it was configured with (a new folder: no benchmarks, warnings
# not errors). So the test command and the run command always build one configuration, and
# neither recompiles what the other just built, whichever was run first and with what.
set -euo pipefail
cd "$(dirname "$0")/.."
options=()
if [ -n "${ZEPHRA_BENCH:-}" ]; then
	options+=("-DZEPHRA_BENCH=$ZEPHRA_BENCH")
fi
if [ -n "${ZEPHRA_WERROR:-}" ]; then
	options+=("-DZEPHRA_WERROR=$ZEPHRA_WERROR")
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_DESKTOP=ON "${options[@]}" >/dev/null
ninja -C build -j"$(nproc)"
