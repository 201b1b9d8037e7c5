#!/usr/bin/env bash
# Builds everything and runs the whole suite: natively, natively under
# AddressSanitizer and UndefinedBehaviorSanitizer, the concurrency tests
# under ThreadSanitizer, and the 32-bit and 64-bit Windows executables under
# Wine, in one prefix, where each build's test_bitness.exe also talks to the
# other build's.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# TXIPC_JOBS bounds the parallel builds and tests on a shared machine.
jobs="${TXIPC_JOBS:-$(nproc)}"
status=0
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

step "native tests"
ctest --test-dir build/linux -j "$jobs" --output-on-failure || status=1

step "native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
TXIPC_TEST_TIMEOUT_MULTIPLIER=3 ASAN_OPTIONS=detect_leaks=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure || status=1

step "concurrency tests under ThreadSanitizer"
TXIPC_TEST_TIMEOUT_MULTIPLIER=5 TSAN_OPTIONS="suppressions=$root/tsan.supp halt_on_error=1" \
  ctest --test-dir build/tsan -j "$jobs" --output-on-failure -R "${TXIPC_TSAN_TESTS:-Race|Concurrent|Threads|Blocked}" || status=1

. scripts/wine-env.sh
# The mixed-bitness tests fail rather than skip when the other build is absent.
export TXIPC_REQUIRE_OTHER_BITNESS=1

step "32-bit Windows tests under Wine"
TXIPC_TEST_TIMEOUT_MULTIPLIER=3 ctest --test-dir build/win32 -j "$jobs" --output-on-failure || status=1

step "64-bit Windows tests under Wine"
TXIPC_TEST_TIMEOUT_MULTIPLIER=3 ctest --test-dir build/win64 -j "$jobs" --output-on-failure || status=1
wineserver -k 2>/dev/null || true

echo
if [ $status -eq 0 ]; then echo "test.sh: all suites passed"; else echo "test.sh: FAILURES (see above)"; fi
exit $status
