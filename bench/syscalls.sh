#!/usr/bin/env bash
# System calls per round trip and per stream message of each transport,
# through the library and raw, natively. Runs txipc's bench peers under
# `perf stat -e raw_syscalls:sys_enter` twice, with few and with many
# messages, and divides the difference, so that set-up and teardown drop
# out. Both processes are counted.
#
#   bench/syscalls.sh [TXIPC] [SIZE]      (default build/linux/bin/txipc, 64)
#
# TXIPC_EVENTS counts other perf events instead, summed (for example
# allocations, once `perf probe -x LIBC malloc` and the like have made them:
# TXIPC_EVENTS=probe_libc:malloc,probe_libc:calloc,probe_libc:realloc).
set -euo pipefail
txipc="${1:-build/linux/bin/txipc}"
size="${2:-64}"
events="${TXIPC_EVENTS:-raw_syscalls:sys_enter}"
few=1000
many=11000
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

command -v perf >/dev/null || { echo "syscalls.sh: perf is needed" >&2; exit 2; }

# count KIND TRANSPORT ROUNDTRIPS STREAM: system calls of server + client.
count() {
  local kind="$1" transport="$2" rt="$3" stream="$4" name
  name="txipc-syscalls-$$-$RANDOM"
  if [ "$kind" = lib ] && [ "$transport" = socket ]; then
    name=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  fi
  rm -f "$work"/*.txt "$work/fifo"
  mkfifo "$work/fifo"
  perf stat -x, -e "$events" -o "$work/server.txt" -- \
    "$txipc" bench-peer server "$kind" "$transport" "$name" "$size" 0 "$rt" "$stream" -1 \
    > "$work/fifo" &
  local server=$! line
  exec 3< "$work/fifo"
  read -r -t 30 line <&3 || { echo "syscalls.sh: server did not get ready" >&2; exit 1; }
  if [ "$kind" = raw ] && [ "$transport" = socket ]; then
    name="${line#ready }"
  fi
  perf stat -x, -e "$events" -o "$work/client.txt" -- \
    "$txipc" bench-peer client "$kind" "$transport" "$name" "$size" 0 "$rt" "$stream" -1 \
    > /dev/null
  cat <&3 > /dev/null
  exec 3<&-
  wait "$server"
  local s c
  # Every counted event's line, summed over both processes.
  awk -F, '$1 ~ /^[0-9]+$/ { total += $1 } END { print total + 0 }' \
    "$work/server.txt" "$work/client.txt"
}

per() { # KIND TRANSPORT round|stream
  local a b
  if [ "$3" = round ]; then
    a=$(count "$1" "$2" $few 0); b=$(count "$1" "$2" $many 0)
  else
    a=$(count "$1" "$2" 0 $few); b=$(count "$1" "$2" 0 $many)
  fi
  awk -v a="$a" -v b="$b" -v n=$((many - few)) 'BEGIN { printf "%.1f", (b - a) / n }'
}

printf '%-8s %6s  %22s  %22s\n' transport size "round trip: lib / raw" "stream msg: lib / raw"
for transport in pipe memory socket; do
  printf '%-8s %6s  %10s / %-9s  %10s / %-9s\n' "$transport" "$size" \
    "$(per lib $transport round)" "$(per raw $transport round)" \
    "$(per lib $transport stream)" "$(per raw $transport stream)"
done
