#!/usr/bin/env bash
# Fuzzes keelpost.cfg handling for longer: scripts/fuzz.sh [SECONDS] (default 3600).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
python3 tests/fuzz/run_fuzz.py build/fuzz/config_fuzz "${1:-3600}" tests/fuzz/corpus
