#!/usr/bin/env bash
# Builds the tool and runs it on the sample station: with a display, the main window; without one,
# a whole unattended run ("AutoExecuteQuit") of every simulated port on Qt's offscreen platform,
# which prints each port's result and the execution log's name.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENMORA_TESTS=OFF -DFENMORA_BENCH=OFF >/dev/null
cmake --build build/release --target Fenmora Fenmora-rewrite
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    exec env QT_QPA_PLATFORM=offscreen build/release/Fenmora --station station --sim station/SimStation.txt \
        AutoExecuteQuit "$@"
fi
exec build/release/Fenmora --station station --sim station/SimStation.txt "$@"
