#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Linux build
# under the sanitizers, then the Windows build under Wine, then the .deb
# and the Windows zip.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh tests windows fuzz package
# The tests that need real JAM software, a second volume or root's chattr
# must run here: under this variable they fail, saying what is missing,
# where by hand they would skip.
export PATHHOP_REQUIRE_PEERS=1
# The release build is the one users run: it must build without warnings.
cmake --preset release
cmake --build --preset release
cmake --build --preset release --target package
cmake --preset debug
cmake --build --preset debug
rm -rf build/debug/figures/linux/*.json
ctest --preset debug -j "$(nproc)"
# Fuzzing for a bounded time, after replaying the saved corpus.
cmake --preset fuzz
cmake --build --preset fuzz
python3 tests/fuzz/run_fuzz.py build/fuzz/config_fuzz 60 tests/fuzz/corpus \
  build/debug/figures/linux/fuzz.json
# The figures of this run replace docs/reliability.md (CI throws the copy
# away; a developer's run keeps it for a commit).
python3 tools/reliability_report.py build/debug/figures/linux --write docs/reliability.md
# The same cases against pathhop.exe under Wine.
cmake --preset windows
cmake --build --preset windows
scripts/with-wine.sh ctest --preset windows -j "$(nproc)"
# The .deb and the zip, checked as a user would get them.
cmake --build --preset windows --target package
scripts/check-packages.sh
