#!/usr/bin/env bash
# Installs what the builds and tests need on a fresh Debian 12 machine:
# the native toolchain and GoogleTest, mingw-w64 for the 32-bit and 64-bit
# Windows builds, Wine (32-bit and 64-bit) to run them, and clang's runtimes
# for the sanitizers and fuzzers, and LLVM's dlltool and linker for the
# import library of Microsoft's toolchain and its check, spin for the
# models of the protocols (tests/model), libabigail's tools for the ABI
# check, pandoc for the man pages, and what builds and checks the Debian
# packages (debhelper, lintian). Safe to run again.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
need=(cmake ninja-build g++ libgtest-dev googletest mingw-w64 g++-mingw-w64-i686-posix
      g++-mingw-w64-x86-64-posix wine wine32 wine64 clang clang-format libclang-rt-14-dev
      python3 git llvm lld spin abigail-tools pandoc debhelper dpkg-dev lintian fakeroot
      pkg-config man-db)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
echo "setup: all packages present"
