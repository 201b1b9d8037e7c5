#!/usr/bin/env bash
# The main job: builds both products and runs the demonstration, in which a
# server process and a client process exchange messages over each of the
# three transports, natively and then as the Windows build under Wine; then
# the library's self-test and a trace file written at level 3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/build.sh linux win32 >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '[IPC]\r\nEventLogging=3\r\n' > "$work/torvex.ini"
mkdir -p "$work/log-linux" "$work/log-win32"

echo "=== native (build/linux)"
TORVEX_INI="$work/torvex.ini" TORVEX_LOG_DIR="$work/log-linux" build/linux/bin/txipc demo
TORVEX_INI="$work/torvex.ini" TORVEX_LOG_DIR="$work/log-linux" build/linux/bin/txipc selftest

echo
echo "=== Windows build under Wine (build/win32)"
. scripts/wine-env.sh
TORVEX_INI="$(winepath -w "$work/torvex.ini")" TORVEX_LOG_DIR="$(winepath -w "$work/log-win32")" \
  wine build/win32/bin/txipc.exe demo
TORVEX_INI="$(winepath -w "$work/torvex.ini")" TORVEX_LOG_DIR="$(winepath -w "$work/log-win32")" \
  wine build/win32/bin/txipc.exe selftest

echo
echo "=== the first lines of the native trace file (socket traces at level 3)"
head -c 1500 "$work/log-linux/ipc.log" | tr -d '\r' | head -n 20 || true
