#!/usr/bin/env bash
# A Windows build (32-bit or 64-bit) under Wine and the native build
# exchange messages over TCP on 127.0.0.1, as server and client in turn,
# through the socket test executables' echo roles. Exits 77 (skipped)
# when wine or the Windows build is absent.
#   interop_test.sh NATIVE_TEST_SOCKET WINDOWS_TEST_SOCKET_EXE
set -u
native="$1"
windows="$2"
skip=77
bound=180 # seconds that one side may take, a hang guard only

if ! command -v wine >/dev/null 2>&1; then
  echo "interop: wine not found, skipped"
  exit $skip
fi
if [ ! -f "$windows" ]; then
  echo "interop: no Windows build at $windows, skipped"
  exit $skip
fi

root="$(cd "$(dirname "$0")/../.." && pwd)"
if [ -f "$root/scripts/wine-env.sh" ]; then
  . "$root/scripts/wine-env.sh"
else
  export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}" WINEARCH=win64 WINEDEBUG=-all
fi
# Wine starts slowly: both sides' open retries get more time.
export TXIPC_TEST_TIMEOUT_MULTIPLIER="${TXIPC_TEST_TIMEOUT_MULTIPLIER:-3}"
windir="$(dirname "$windows")"
winexe="./$(basename "$windows")"

role() { # side role args...
  local side="$1" name="$2"
  shift 2
  local flags=("--txtest-role=$name")
  for a in "$@"; do flags+=("--txtest-arg=$a"); done
  if [ "$side" = windows ]; then
    (cd "$windir" && exec timeout "$bound" wine "$winexe" "${flags[@]}")
  else
    timeout "$bound" "$native" "${flags[@]}"
  fi
}

status=0
for server in native windows; do
  client=windows
  [ "$server" = windows ] && client=native
  port="$("$native" --txtest-role=socket_free_port)"
  if [ -z "$port" ]; then
    echo "interop: no free port"
    exit 1
  fi
  # The client's open retries until the server listens; no sleeps needed.
  role "$server" socket_echo_server 127.0.0.1 "$port" &
  server_pid=$!
  role "$client" socket_echo_client 127.0.0.1 "$port"
  client_status=$?
  wait "$server_pid"
  server_status=$?
  echo "interop: $server server ($server_status), $client client ($client_status), port $port"
  if [ $client_status -ne 0 ] || [ $server_status -ne 0 ]; then
    status=1
  fi
done
exit $status
