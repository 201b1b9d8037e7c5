#!/usr/bin/env bash
# The main job: builds both products and runs the demonstration, in which a
# server process and a client process exchange messages over each of the
# three transports, natively and then as the Windows build under Wine; then
# the library's self-test and a trace file written at level 3. Says what it
# does at each step; the build shows its progress.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
step() { printf '\n=== %s\n' "$*"; }

step "building the native product (build/linux) and the Windows DLLs (build/win32);" \
     "the first build takes a few minutes"
# Every 25th step of the build and every warning or error, so that the
# first run shows it is busy without flooding the terminal.
if ! scripts/build.sh linux win32 2>&1 |
  awk '/error|warning|FAILED/ { print; fflush(); next }
       /^\[[0-9]+\/[0-9]+\]/ { n++; if (n % 25 == 1) { print "    " $1 " " $2 " " $NF; fflush() } }'; then
  echo "demo: the build failed" >&2
  exit 1
fi
echo "    built"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '[IPC]\r\nEventLogging=3\r\n' > "$work/torvex.ini"
mkdir -p "$work/log-linux" "$work/log-win32"

step "native (build/linux): txipc demo starts a server (txipc serve) and a client" \
     "(txipc send) process on each transport"
TORVEX_INI="$work/torvex.ini" TORVEX_LOG_DIR="$work/log-linux" build/linux/bin/txipc demo
step "native: the library's self-test"
TORVEX_INI="$work/torvex.ini" TORVEX_LOG_DIR="$work/log-linux" build/linux/bin/txipc selftest

step "Windows build under Wine (build/win32): starting Wine, then the same demo"
. scripts/wine-env.sh
TORVEX_INI="$(winepath -w "$work/torvex.ini")" TORVEX_LOG_DIR="$(winepath -w "$work/log-win32")" \
  wine build/win32/bin/txipc.exe demo
step "Windows build: the library's self-test"
TORVEX_INI="$(winepath -w "$work/torvex.ini")" TORVEX_LOG_DIR="$(winepath -w "$work/log-win32")" \
  wine build/win32/bin/txipc.exe selftest

step "the first entries of the native trace file (socket traces at level 3), by txipc log"
build/linux/bin/txipc log "$work/log-linux/ipc.log" | head -n 24 || true
