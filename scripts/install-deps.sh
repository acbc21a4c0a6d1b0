#!/usr/bin/env bash
# Installs the Debian packages that the build needs, when they are missing;
# "tests" adds what the test suite needs, "windows" the cross compiler and
# Wine for the Windows build, "fuzz" clang with libFuzzer, "bench" what the
# benchmarks measure with.
set -euo pipefail
packages=(cmake ninja-build g++ python3)
for extra in "$@"; do
  case "$extra" in
    tests) packages+=(libgtest-dev strace time jamnntpd) ;;
    windows) packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64) ;;
    fuzz) packages+=(clang libclang-rt-dev) ;;
    bench) packages+=(strace time) ;;
  esac
done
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
