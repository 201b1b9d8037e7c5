# Sourced by the install and package tests: free_port, and echo_round,
# which runs the echo example's server and client over one transport. The
# sourcing script defines work (a scratch folder), ok and fail.

# A loopback port that was free a moment ago.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# echo_round LABEL RUNNER PROGRAM TRANSPORT: a server and a client of the
# echo example over one transport. RUNNER is "" or "wine". The server says
# "ready" on its output (a FIFO) once clients can reach it; every wait is
# bounded.
echo_round() {
  local label="$1" runner="$2" program="$3" transport="$4"
  local service fifo server line status fd
  case "$transport" in
    socket) service="$(free_port)" ;;
    *) service="txipc-install-$transport-$$-$RANDOM" ;;
  esac
  fifo="$work/fifo.$RANDOM"
  mkfifo "$fifo"
  $runner "$program" server "--$transport" --clients 1 "$service" >"$fifo" 2>"$work/server.err" &
  server=$!
  exec {fd}<"$fifo"
  line=""
  read -r -t 60 -u "$fd" line || true
  if [ "${line%$'\r'}" != ready ]; then
    fail "$label $transport: the server did not become ready ($(cat "$work/server.err"))"
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    exec {fd}<&-
    return
  fi
  if ! timeout 120 $runner "$program" client "--$transport" "$service" hello "second message" \
      >"$work/client.out" 2>&1; then
    fail "$label $transport: client: $(tr -d '\r' <"$work/client.out")"
    kill "$server" 2>/dev/null
  fi
  status=0
  wait "$server" || status=$?
  exec {fd}<&-
  rm -f "$fifo"
  if [ $status -ne 0 ]; then
    fail "$label $transport: server exit $status ($(cat "$work/server.err"))"
  elif grep -q "echo: second message" "$work/client.out"; then
    ok "$label $transport"
  else
    fail "$label $transport: no answer ($(tr -d '\r' <"$work/client.out"))"
  fi
}
