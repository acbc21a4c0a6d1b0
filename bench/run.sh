#!/usr/bin/env bash
# Builds the release binary and the floor program, runs every workload and
# writes bench/results.md. bench/run.sh --smoke runs them at a tiny size.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" bench
cmake --preset release -S "$top" >/dev/null
cmake --build --preset release >/dev/null
g++ -std=c++20 -O2 -o "$top/build/release/floor" "$top/bench/floor.cc"
if [ "${1:-}" = "--smoke" ]; then
  python3 "$top/bench/bench.py" "$top/build/release/pathhop" "$top/build/release/floor" --smoke
else
  python3 "$top/bench/bench.py" "$top/build/release/pathhop" "$top/build/release/floor" \
    --write "$top/bench/results.md"
fi
