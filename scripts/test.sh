#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Linux build
# under the sanitizers, then the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh tests windows
# The release build is the one users run: it must build without warnings.
cmake --preset release
cmake --build --preset release
cmake --preset debug
cmake --build --preset debug
ctest --preset debug -j "$(nproc)"
# The same cases against pathhop.exe under Wine.
cmake --preset windows
cmake --build --preset windows
scripts/with-wine.sh ctest --preset windows
