#!/usr/bin/env bash
# Tests the Debian packages: builds them from a copy of this tree with
# dpkg-buildpackage -us -uc -b, checks them with lintian (no error may be
# reported), installs them on this machine, checks the files under /usr and
# the multiarch library folder, reads the man pages, builds the installed
# echo example against /usr with pkg-config and with find_package and runs
# a shared-memory and a socket echo with each, runs the installed txipc,
# and removes the packages again (also when a step fails or the run is
# interrupted). The packages must not be installed before: the test would
# not know what to leave behind.
# Needs root or sudo for dpkg. Usage: scripts/test-debian.sh
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/txipc-debian.XXXXXX")"
failed=0
packages="libtx-ipc1 libtx-ipc-dev txipc"
installed=0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

step() { echo "=== test-debian: $*"; }
ok() { echo "ok: $*"; }
fail() { echo "FAILED: $*" >&2; failed=1; }
check() { # check WHAT COMMAND...
  local what="$1"; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}
remove_packages() {
  if [ $installed -eq 1 ]; then
    $SUDO dpkg --purge $packages >"$work/purge.log" 2>&1 || cat "$work/purge.log" >&2
    installed=0
  fi
}
finish() {
  remove_packages
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Settings and trace of these runs alone: defaults, no trace file.
export TORVEX_INI="" TORVEX_LOG_DIR=""
. "$root/scripts/echo-round.sh"

version="$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
libdir="/usr/lib/$multiarch"
echo "version $version, library folder $libdir"

# One run at a time on a machine: the packages are installed system-wide.
exec {lock}>"${TMPDIR:-/tmp}/txipc-test-debian.lock"
if ! flock -w 1800 "$lock"; then
  fail "another test-debian.sh run held the lock for 30 minutes"
  exit 1
fi
for package in $packages; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    fail "$package is installed on this machine already: remove it first"
    exit 1
  fi
done

step "dpkg-buildpackage -us -uc -b"
# A copy of the tree's files (committed or not, ignored ones left out), so
# that the build's own files and the packages land in the scratch folder.
source_dir="$work/tx-ipc-$version"
mkdir -p "$source_dir"
if ! (cd "$root" && git ls-files -co --exclude-standard -z | xargs -0 tar cf - --) |
    tar xf - -C "$source_dir"; then
  fail "copying the tree"
  exit 1
fi
if (cd "$source_dir" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
  ok "packages built: $(cd "$work" && ls *.deb | paste -sd' ' -)"
else
  tail -40 "$work/build.log" >&2
  fail "dpkg-buildpackage"
  exit 1
fi

step "lintian"
changes="$(ls "$work"/*.changes)"
lintian_status=0
lintian --display-info "$changes" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" | sed 's/^/  /'
check "lintian reports no error (exit $lintian_status)" \
  test $lintian_status -eq 0 -a -z "$(grep '^E: ' "$work/lintian.log")"

step "install"
debs=""
for package in $packages; do
  debs="$debs $work/${package}_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"
done
if $SUDO dpkg -i $debs >"$work/install.log" 2>&1; then
  installed=1
  ok "dpkg -i $packages"
else
  installed=1
  cat "$work/install.log" >&2
  fail "dpkg -i $packages"
  exit 1
fi
check "installed files" test -f "$libdir/libTX_IPC.so.1" -a -L "$libdir/libTX_IPC.so" \
  -a -f "$libdir/TX_IPC/libw32posix.so.1" -a -f /usr/include/TX_IPC.h \
  -a -f /usr/include/TX_IPCError.h -a -f "$libdir/pkgconfig/TX_IPC.pc" \
  -a -f "$libdir/cmake/TX_IPC/TX_IPCConfig.cmake" -a -x /usr/bin/txipc
check "installed exports" "$root/scripts/check-exports.sh" /usr ""
echo "  nm -D --defined-only $libdir/libTX_IPC.so.1:" \
  $(nm -D --defined-only "$libdir/libTX_IPC.so.1" | awk '$2 ~ /^[A-Za-z]$/ { print $3 }' | sort)

step "man pages"
check "man txipc" bash -c "MANPAGER=cat MANWIDTH=80 man txipc 2>&1 | tee '$work/man.txt' | grep -q '^NAME'"
sed -n '1,6p' "$work/man.txt" | sed 's/^/  /'
for page in TX_IPC IPCOpen IPCRead IPCWrite RunTxIPCUnitTests; do
  check "man 3 $page" bash -c "MANPAGER=cat man 3 $page 2>/dev/null | grep -q '^SEE ALSO'"
done

step "the example against /usr with pkg-config"
check "pkg-config --cflags --libs TX_IPC: $(pkg-config --cflags --libs TX_IPC)" \
  test "$(echo $(pkg-config --cflags --libs TX_IPC))" = "-lTX_IPC"
examples=/usr/share/doc/libtx-ipc-dev/examples
if cc -Wall -Wextra -Werror "$examples/echo.c" $(pkg-config --cflags --libs TX_IPC) \
     -o "$work/ipc-echo-pc"; then
  ldd "$work/ipc-echo-pc" | grep -E 'TX_IPC|TXUTIL32|TvDebugHelp|w32posix' | sed 's/^/ /'
  for transport in memory socket; do
    echo_round "pkg-config example" "" "$work/ipc-echo-pc" "$transport"
  done
else
  fail "building the example with pkg-config"
fi

step "the example against /usr with find_package(TX_IPC)"
if cmake -S "$examples" -B "$work/echo-cmake" -G Ninja -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" \
     >"$work/cmake.log" 2>&1 && cmake --build "$work/echo-cmake" >>"$work/cmake.log" 2>&1; then
  for transport in memory socket; do
    echo_round "find_package example" "" "$work/echo-cmake/ipc-echo" "$transport"
  done
else
  tail -20 "$work/cmake.log" >&2
  fail "building the example with find_package"
fi

step "txipc from the tools package"
check "txipc --version: $(txipc --version 2>&1 | head -1)" \
  bash -c "txipc --version 2>&1 | grep -qF '$version'"
check "txipc selftest" bash -c "txipc selftest 2>&1 | grep -q passed"

step "remove"
remove_packages
check "nothing of the packages left under /usr" \
  test ! -e "$libdir/libTX_IPC.so.1" -a ! -e "$libdir/TX_IPC" -a ! -e /usr/bin/txipc \
  -a ! -e /usr/include/TX_IPC.h -a ! -e "$libdir/cmake/TX_IPC"

echo
if [ $failed -eq 0 ]; then echo "test-debian.sh: passed"; else echo "test-debian.sh: FAILURES (see above)"; fi
exit $failed
