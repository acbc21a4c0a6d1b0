#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer build and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh tests
cmake --preset debug
cmake --build --preset debug
ctest --preset debug -j "$(nproc)"
