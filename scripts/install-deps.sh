#!/usr/bin/env bash
# Installs the Debian packages that the build (and, with "tests", the test
# suite) needs, when they are missing.
set -euo pipefail
packages=(cmake ninja-build g++ python3)
if [ "${1:-}" = "tests" ]; then packages+=(libgtest-dev); fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi
