#!/usr/bin/env bash
# Builds the tool and starts it on the sample station.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENMORA_TESTS=OFF -DFENMORA_BENCH=OFF >/dev/null
cmake --build build/release --target Fenmora Fenmora-rewrite
exec build/release/Fenmora --station station --sim station/SimStation.txt "$@"
