#!/usr/bin/env bash
# Builds everything and runs the whole suite: natively, natively under
# AddressSanitizer and UndefinedBehaviorSanitizer, the concurrency tests
# under ThreadSanitizer, and the 32-bit and 64-bit Windows executables under
# Wine, in one prefix, where each build's test_bitness.exe also talks to the
# other build's; then the installed tree and the Debian packages.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# TXIPC_JOBS bounds the parallel builds and tests on a shared machine.
jobs="${TXIPC_JOBS:-$(nproc)}"
status=0
# The run's own namespace of the POSIX layer: its named objects, shared-memory
# names and pipes meet nothing else the user runs (another run's tests, a
# server of the user's), and nothing else meets them.
export W32POSIX_NAMESPACE="${W32POSIX_NAMESPACE:-run$$}"
step() { echo; echo "=== $*"; }

step "format"
if command -v clang-format >/dev/null; then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror || status=1
else
  echo "clang-format not found: format not checked"
fi

step "build: linux, win32, win64, asan, tsan"
scripts/build.sh linux win32 win64 asan tsan || exit 1
[ -x scripts/check-exports.sh ] && { step "exports"; scripts/check-exports.sh || status=1; }
step "ABI and export tables against the baselines in abi/"
scripts/check-abi.sh || status=1

step "native tests"
ctest --test-dir build/linux -j "$jobs" --output-on-failure || status=1

step "models of the cross-process protocols (spin)"
# Every interleaving of the shared-memory connection, the names registry and
# the native pipe, with a death at any step; and each mend taken out of a
# model must still give its counterexample.
if command -v spin >/dev/null; then
  tests/model/check.sh || status=1
else
  echo "spin not found (scripts/setup-debian.sh installs it): models not checked"
  status=1
fi

step "shared-memory tests with spinning turned off"
# The same behaviour with MemorySpin=0, for every case that uses shared
# memory (the transport tables name it in lower case): a settings file for
# the cases that do not bring their own.
spin_off="$(mktemp)"
printf '[IPC]\nMemorySpin=0\n' > "$spin_off"
TORVEX_INI="$spin_off" ctest --test-dir build/linux -j "$jobs" --output-on-failure \
  -R "Memory|memory|Transports|Queue|Names" || status=1
rm -f "$spin_off"

step "examples of the README and the reference"
scripts/check-docs.sh build/linux || status=1

step "native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
TXIPC_TEST_TIMEOUT_MULTIPLIER=3 ASAN_OPTIONS=detect_leaks=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure || status=1

step "fuzz targets, a bounded time each from their corpora"
if command -v clang++ >/dev/null; then
  CC=clang CXX=clang++ cmake -S "$root" -B build/fuzz-clang -G Ninja -DTXIPC_FUZZ=ON \
    -DTXIPC_BENCH=OFF >/dev/null &&
    ninja -C build/fuzz-clang ${TXIPC_JOBS:+-j "$TXIPC_JOBS"} settings_fuzz ring_fuzz frame_fuzz || status=1
  for target in settings ring frame; do
    work="$(mktemp -d)"
    if build/fuzz-clang/bin/${target}_fuzz -max_total_time="${TXIPC_FUZZ_SECONDS:-30}" \
        -print_final_stats=1 "$work" "tests/fuzz/corpus/$target" > "$work.log" 2>&1; then
      echo "${target}_fuzz: $(grep -m1 'stat::number_of_executed_units' "$work.log")"
    else
      tail -40 "$work.log"
      echo "FAILED: ${target}_fuzz"
      status=1
    fi
    rm -rf "$work" "$work.log"
  done
else
  echo "clang++ not found: fuzz targets not run"
fi

step "concurrency tests under ThreadSanitizer"
TXIPC_TEST_TIMEOUT_MULTIPLIER=5 TSAN_OPTIONS="suppressions=$root/tsan.supp halt_on_error=1" \
  ctest --test-dir build/tsan -j "$jobs" --output-on-failure -R "${TXIPC_TSAN_TESTS:-Race|Concurrent|Threads|Blocked|Memory|Queue|Names}" || status=1

. scripts/wine-env.sh
# The mixed-bitness tests fail rather than skip when the other build is absent.
export TXIPC_REQUIRE_OTHER_BITNESS=1

step "32-bit Windows tests under Wine"
TXIPC_TEST_TIMEOUT_MULTIPLIER=3 "${wine_launch[@]}" ctest --test-dir build/win32 -j "$jobs" --output-on-failure || status=1

step "64-bit Windows tests under Wine"
TXIPC_TEST_TIMEOUT_MULTIPLIER=3 "${wine_launch[@]}" ctest --test-dir build/win64 -j "$jobs" --output-on-failure || status=1

step "install tree, packages and the example against them"
scripts/test-install.sh build/linux build/win32 || status=1

step "Debian packages: build, lintian, install, the example against /usr, remove"
scripts/test-debian.sh || status=1
wineserver -k 2>/dev/null || true

echo
if [ $status -eq 0 ]; then echo "test.sh: all suites passed"; else echo "test.sh: FAILURES (see above)"; fi
exit $status
