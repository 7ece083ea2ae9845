#!/usr/bin/env bash
# Configures and builds everything into build/ (the desktop window included).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_DESKTOP=ON -DZEPHRA_BENCH=${ZEPHRA_BENCH:-OFF} \
	-DZEPHRA_WERROR=${ZEPHRA_WERROR:-OFF} >/dev/null
ninja -C build -j"$(nproc)"
