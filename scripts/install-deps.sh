#!/usr/bin/env bash
# Installs the Debian packages that the build needs, when they are missing;
# "tests" adds what the test suite needs, "windows" the cross compiler and
# Wine for the Windows build, "fuzz" clang with libFuzzer, "bench" what the
# benchmarks measure with, "demo" the tosser that writes the sample bases.
#
# jamnntpd comes in its i386 build: Debian's amd64 build reads no article
# back from a JAM base (GROUP reports none), while the i386 one reads them
# all, so the interop test can prove that every message is still there.
set -euo pipefail
packages=(cmake ninja-build g++ python3)
for extra in "$@"; do
  case "$extra" in
    tests) packages+=(libgtest-dev strace time crashmail jamnntpd:i386) ;;
    windows) packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64) ;;
    fuzz) packages+=(clang libclang-rt-dev) ;;
    bench) packages+=(strace time) ;;
    demo) packages+=(crashmail) ;;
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
  case " ${missing[*]} " in
    *:i386*) dpkg --print-foreign-architectures | grep -qx i386 ||
               $sudo dpkg --add-architecture i386 ;;
  esac
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi
