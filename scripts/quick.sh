#!/usr/bin/env bash
# The edit-build-test loop: builds the debug preset and runs the fast
# tests, the unit tests and the end-to-end modules (ctest labels unit and
# e2e). The sweeps, the reliability, interop and benchmark tests, the
# Windows build and the packages are left to scripts/test.sh. Arguments
# go to ctest: scripts/quick.sh -R e2e.test_move runs one module.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-8}
[ -f build/debug/build.ninja ] || cmake --preset debug
cmake --build --preset debug -j "$jobs"
ctest --preset debug -L '^(unit|e2e)$' -j "$jobs" "$@"
