#!/usr/bin/env bash
# Installs the Debian packages that the build needs, when they are missing;
# "tests" adds what the test suite needs, "windows" the cross compiler and
# Wine for the Windows build, with the locale sources that its tests build
# Wine's locales from, "fuzz" clang with libFuzzer, "bench" what the
# benchmarks measure with, "demo" the tosser that writes the sample bases,
# "package" what builds and checks the .deb and the manual pages.
#
# jamnntpd comes in its i386 build: Debian's amd64 build reads no article
# back from a JAM base (GROUP reports none), while the i386 one reads them
# all, so the interop test can prove that every message is still there.
set -euo pipefail
packages=(cmake ninja-build g++ python3)
packages_i386=()
for extra in "$@"; do
  case "$extra" in
    # btrfs and the FUSE drivers of FAT and exFAT are the odd file systems
    # that bases are kept on, which the identity and publishing tests mount.
    tests) packages+=(libgtest-dev strace time crashmail btrfs-progs dosfstools fusefat
                      exfat-fuse exfatprogs)
           packages_i386+=(jamnntpd:i386) ;;
    windows) packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 mandoc locales) ;;
    fuzz) packages+=(clang libclang-rt-dev) ;;
    bench) packages+=(strace time) ;;
    demo) packages+=(crashmail) ;;
    package) packages+=(mandoc lintian man-db dpkg-dev) ;;
  esac
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

install() {
  local missing=() p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${opts[@]}" "${missing[@]}"
}

opts=()
install "${packages[@]}"
# The i386 packages come last and without what they recommend: once i386 is
# an architecture here, wine64 would also pull in the whole 32-bit Wine.
if [ ${#packages_i386[@]} -gt 0 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  opts=(--no-install-recommends)
  install "${packages_i386[@]}"
fi
