#!/usr/bin/env bash
# Builds the products from this tree: native Linux into build/linux, 32-bit
# Windows into build/win32 and 64-bit Windows into build/win64. Extra builds:
# "asan" (address and undefined-behaviour sanitizers) into build/asan,
# "tsan" into build/tsan.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
werror="${TXIPC_WERROR:-OFF}"
# TXIPC_JOBS bounds ninja's parallel jobs (default: ninja's own choice).
jobs=(${TXIPC_JOBS:+-j "$TXIPC_JOBS"})
build() {
  local dir="$1"; shift
  cmake -S "$root" -B "$root/build/$dir" -G Ninja -DTXIPC_WERROR="$werror" "$@" >/dev/null
  ninja -C "$root/build/$dir" "${jobs[@]}"
}
targets=("${@:-linux win32 win64}")
for t in ${targets[@]}; do
  case "$t" in
    linux) build linux ;;
    win32) build win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" ;;
    win64) build win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" ;;
    asan)  build asan -DTXIPC_SANITIZER=address,undefined -DTXIPC_BENCH=OFF ;;
    tsan)  build tsan -DTXIPC_SANITIZER=thread -DTXIPC_BENCH=OFF ;;
    *) echo "build.sh: unknown build $t" >&2; exit 2 ;;
  esac
done
