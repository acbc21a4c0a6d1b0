#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer build and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh tests
# The release build is the one users run: it must build without warnings.
cmake --preset release
cmake --build --preset release
cmake --preset debug
cmake --build --preset debug
ctest --preset debug -j "$(nproc)"
