#!/usr/bin/env bash
# End-to-end tests of the txipc tool between real processes: wrong usage,
# help, serve and send on each transport, standard input and --file, names
# with each server's process, log, an answer that does not come, a second
# pipe server of one name, data on standard output and notices on standard
# error, --quiet, send --raw, plurals, and (natively) a server ended by
# SIGINT or SIGTERM.
#   txipc_test.sh PATH/txipc            natively
#   txipc_test.sh PATH/txipc.exe wine   the Windows build under Wine
# Every wait is bounded: reads of a server's output by `read -t`, every
# process by `timeout`.
set -u
tool="$1"
runner="${2:-}"
limit=$((60 * ${TXIPC_TEST_TIMEOUT_MULTIPLIER:-1}))
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
pids=()

host_path() { # a path as the tool sees it
  if [ -n "$runner" ]; then winepath -w "$1"; else printf '%s' "$1"; fi
}
launcher=""
txipc() { timeout "$limit" $launcher $runner "$tool" "$@"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect() { # expect CODE TEXT-IN-OUTPUT -- ARGS...
  local code="$1" text="$2"; shift 3
  local out rc
  out="$(txipc "$@" 2>&1 </dev/null)"; rc=$?
  [ "$rc" = "$code" ] || fail "txipc $* exited $rc, not $code: $out"
  case "$out" in *"$text"*) ;; *) fail "txipc $* did not say \"$text\": $out" ;; esac
}

export TORVEX_LOG_DIR="$(host_path "$work")"
export TORVEX_INI=""
unique="t$$"

# Starts `txipc serve ARGS` with its standard output (the messages) in one
# FIFO, read through $sfd, and its standard error (the notices) in another,
# read through $efd up to the line "serving ..." (into $served; the lines
# before it go to $work/TAG.err). The server's pid is $spid.
start_server() {
  local tag="$1" line; shift
  server_tag="$tag"
  mkfifo "$work/$tag.fifo" "$work/$tag.efifo"
  : >"$work/$tag.err"
  txipc serve "$@" >"$work/$tag.fifo" 2>"$work/$tag.efifo" &
  spid=$!
  exec {sfd}<"$work/$tag.fifo"
  exec {efd}<"$work/$tag.efifo"
  served=""
  while read -r -t "$limit" -u "$efd" line; do
    line="${line%$'\r'}"
    case "$line" in "serving "*) served="$line"; break ;; esac
    echo "$line" >>"$work/$tag.err"
  done
  [ -n "$served" ] || fail "serve $* did not say where it serves: $(cat "$work/$tag.err")"
}
# Waits for the server to end: its standard output in $rest, the rest of its
# notices in $notes (and $work/TAG.err), its exit code in $src.
finish_server() {
  rest="$(cat <&"$sfd")"
  notes="$(cat <&"$efd")"
  echo "$notes" >>"$work/$server_tag.err"
  exec {sfd}<&- {efd}<&-
  wait "$spid"; src=$?
}
# The pid of the txipc process that `txipc ARGS &` started as $1: the child
# of `timeout` in the background shell.
tool_pid() { pgrep -P "$(pgrep -P "$1" | head -1)" | head -1; }

# ---- Wrong usage: a clear message and exit code 2.
expect 2 "usage: txipc" --
expect 2 'unknown command "frob"' -- frob
expect 2 "SERVICE is missing" -- serve --pipe
expect 2 "exactly one of --pipe, --memory, --socket" -- serve --pipe --memory name
expect 2 "exactly one of --pipe, --memory, --socket" -- send name hello
expect 2 "--echo and --upper exclude each other" -- serve --pipe --echo --upper name
expect 2 "--count takes a number" -- serve --pipe --count 0 name
expect 2 "--count takes a number" -- serve --pipe --count many name
expect 2 "a socket SERVICE is a port number" -- serve --socket not-a-port
expect 2 "a socket SERVICE is a port number above 0" -- send --socket 0 hello
expect 2 '"Bogus" is not a setting' -- send --pipe --set Bogus=1 name
expect 2 "must be a whole number" -- send --pipe --set HeartBeat=yes name
expect 2 "--set takes Key=Value" -- send --pipe --set HeartBeat name
expect 2 "--repeat takes a count" -- send --pipe --repeat 0 name
expect 2 "give MESSAGEs or --file" -- send --pipe --file /dev/null name hello
expect 2 "unknown option" -- names --all
expect 2 "one FILE at most" -- log a b
expect 2 "--pairs takes counts" -- bench --pairs 0
expect 2 "--transports takes pipe, memory, socket" -- bench --transports tcp

# ---- Help of each command: exit 0, and the waits are stated.
expect 0 "Exit codes" -- --help
expect 0 "txipc" -- --version
for command in serve send names bench; do
  expect 0 "Waits:" -- "$command" --help
  expect 0 "Waits:" -- "$command" -h
done
for command in log selftest demo soak; do
  expect 0 "usage: txipc $command" -- "$command" --help
done

# ---- serve and send on each transport: answers in upper case.
for transport in pipe memory socket; do
  service="$unique-$transport"
  [ "$transport" = socket ] && service=0
  start_server "$transport" --"$transport" --upper --count 1 "$service"
  if [ "$transport" = socket ]; then
    service="${served##*:}"
    case "$served" in "serving socket 127.0.0.1:"[1-9]*) ;; *) fail "socket port not shown: $served" ;; esac
  fi
  out="$(txipc send --"$transport" --reply --timeout 20000 "$service" hello "two words" 2>&1)" ||
    fail "send over $transport failed: $out"
  finish_server
  [ "$src" = 0 ] || fail "serve over $transport exited $src: $(cat "$work/$transport.err")"
  for text in 'answer, 5 bytes: "HELLO"' 'answer, 9 bytes: "TWO WORDS"' "closed after 2 messages"; do
    case "$out" in *"$text"*) ;; *) fail "send over $transport: no \"$text\" in: $out" ;; esac
  done
  case "$rest" in *'client 1 message 2, 9 bytes: "two words"'*) ;;
    *) fail "serve over $transport did not print the message: $rest" ;; esac
done

# ---- Standard input lines, --repeat, and --file with --hex.
start_server stdin --pipe --echo --hex --count 2 "$unique-stdin"
out="$(printf 'one\r\ntwo\n' | txipc send --pipe --reply --repeat 2 "$unique-stdin" 2>&1)" ||
  fail "send from standard input failed: $out"
case "$out" in *"sent message 4, 3 bytes"*) ;; *) fail "stdin lines x2 not sent: $out" ;; esac
printf 'AB\001\377' >"$work/payload"
out="$(txipc send --pipe --reply --hex --file "$(host_path "$work/payload")" "$unique-stdin" 2>&1)" ||
  fail "send --file failed: $out"
case "$out" in *'4 bytes: "AB\x01\xff"'*"41 42 01 ff"*) ;; *) fail "--file answer not shown as hex: $out" ;; esac
finish_server
[ "$src" = 0 ] || fail "serve --count 2 exited $src"

# ---- A server that is not there: the error by name, exit code 1.
expect 1 "ERROR_FILE_NOT_FOUND (2)" -- send --pipe --timeout 0 "$unique-nobody" hello
expect 1 "ERROR_FILE_NOT_FOUND (2)" -- send --memory --timeout 0 "$unique-nobody" hello
# ".invalid" never resolves: the message says so, beside the code of the open.
expect 1 'the host name "no-such-host.invalid" did not resolve' -- \
  send --socket --server no-such-host.invalid --timeout 0 47999 hello

# ---- An answer that does not come: the bounded wait ends with exit code 3.
start_server silent --pipe --count 1 "$unique-silent"
expect 3 "no answer within 300 ms" -- send --pipe --reply --wait 300 "$unique-silent" hello
finish_server

# ---- A server killed while its client waits for an answer: the client's
# read fails by name (the peer is gone), exit code 1, well before --wait.
start_server killed --pipe --count 1 "$unique-killed"
mkfifo "$work/killed-send.fifo"
txipc send --pipe --reply --wait 60000 "$unique-killed" hello >"$work/killed-send.fifo" 2>&1 &
send_pid=$!
exec {kfd}<"$work/killed-send.fifo"
line=""
while [ "${line#client 1 message 1}" = "$line" ] && read -r -t "$limit" -u "$sfd" line; do :; done
kill -KILL "$(tool_pid "$spid")"
killed_out="$(cat <&"$kfd")"
exec {kfd}<&-
wait "$send_pid"; rc=$?
[ "$rc" = 1 ] || fail "send to a killed server exited $rc, not 1: $killed_out"
case "$killed_out" in *"reading the answer to message 1 failed: ERROR_"*) ;;
  *) fail "send to a killed server did not name the error: $killed_out" ;; esac
finish_server

# ---- A message larger than the server's buffer is reported by name, not
# taken for the client's close.
start_server oversize --socket --count 1 0
port="${served##*:}"
head -c 5000000 /dev/zero >"$work/big"
txipc send --socket --file "$(host_path "$work/big")" "$port" >/dev/null 2>&1 || true
finish_server
grep -q "ERROR_BUFFER_OVERFLOW (111)" "$work/oversize.err" ||
  fail "an oversize message was not reported by name: $(cat "$work/oversize.err") $rest"

# ---- A trace file of garbage is read without harm.
head -c 4096 /dev/urandom >"$work/garbage.log"
printf '\r\n2026-01-02 03:04:05.678 src: msg\r\n\r\n\001' >>"$work/garbage.log"
expect 0 "src: msg" -- log "$(host_path "$work/garbage.log")"

# ---- names: a waiting shared-memory server is listed as pending.
start_server names --memory --count 1 "$unique-names"
out="$(txipc names 2>&1)" || fail "names failed: $out"
case "$out" in *"1        "*"$unique-names"*) ;; *) fail "names does not list the pending server: $out" ;; esac
case "$out" in *"server    name"*) ;; *) fail "names has no server column: $out" ;; esac
server_column="$(echo "$out" | tr -d '\r' | awk -v name="$unique-names" '$6 == name { print $5 }')"
if [ -z "$runner" ]; then
  [ "$server_column" = "$(tool_pid "$spid")" ] ||
    fail "names shows server $server_column, not the serving process $(tool_pid "$spid"): $out"
else
  case "$server_column" in [1-9]*) ;; *) fail "names shows no server process: $out" ;; esac
fi
txipc send --memory "$unique-names" bye >/dev/null 2>&1 || fail "send to the names server failed"
finish_server

# ---- A second pipe server of one name is reported.
start_server first --pipe --count 1 "$unique-twice"
first_sfd="$sfd" first_efd="$efd" first_spid="$spid"
start_server second --pipe --count 1 "$unique-twice"
grep -q "another txipc serve serves pipe" "$work/second.err" ||
  fail "the second pipe server was not reported: $(cat "$work/second.err")"
txipc send --pipe "$unique-twice" a >/dev/null 2>&1 || fail "first client of two servers failed"
txipc send --pipe "$unique-twice" b >/dev/null 2>&1 || fail "second client of two servers failed"
finish_server
sfd="$first_sfd" efd="$first_efd" spid="$first_spid" server_tag=first
finish_server

# ---- log: a level-3 socket exchange traced, printed entry by entry.
start_server traced --socket --echo --count 1 --set EventLogging=3 0
port="${served##*:}"
txipc send --socket --reply --set EventLogging=3 "$port" traced-payload >/dev/null 2>&1 ||
  fail "traced send failed"
finish_server
out="$(txipc log 2>&1)" || fail "log failed: $out"
case "$out" in *"ipc.dll: IPC Tracing level = 3"*) ;; *) fail "log lacks the level entry: $out" ;; esac
case "$out" in *"data, "*"traced-payload"*) ;; *) fail "log lacks the traced data: $out" ;; esac
expect 4 "no trace file" -- log "$(host_path "$work/missing.log")"

# ---- Data on standard output, notices on standard error; --quiet; --raw.
start_server quiet --pipe --upper --count 3 "$unique-quiet"
txipc send --pipe --reply "$unique-quiet" one >"$work/send.out" 2>"$work/send.err" ||
  fail "send for the output split failed: $(cat "$work/send.err")"
[ "$(tr -d '\r' <"$work/send.out")" = 'answer, 3 bytes: "ONE"' ] ||
  fail "send's standard output holds more than the answer: $(cat "$work/send.out")"
case "$(cat "$work/send.err")" in *"connected to pipe"*"sent message 1, 3 bytes"*"closed after 1 message"*) ;;
  *) fail "send's notices are not on standard error: $(cat "$work/send.err")" ;; esac
out="$(txipc send --pipe --reply --quiet "$unique-quiet" two 2>&1)" || fail "send --quiet failed: $out"
[ "$(echo "$out" | tr -d '\r')" = 'answer, 3 bytes: "TWO"' ] || fail "send --quiet printed more than the answer: $out"
raw="$(txipc send --pipe --reply --raw --quiet "$unique-quiet" "a b" c 2>&1)" || fail "send --raw failed: $raw"
[ "$raw" = "A BC" ] || fail "send --raw did not write the answers' bytes alone: [$raw]"
finish_server
[ "$src" = 0 ] || fail "serve --count 3 exited $src"
case "$rest" in *'client 1 message 1, 3 bytes: "one"'*'client 3 message 2, 1 byte: "c"'*) ;;
  *) fail "serve's standard output does not hold the messages: $rest" ;; esac
case "$rest" in *"connected"*|*"waiting"*) fail "serve's standard output holds notices: $rest" ;; esac
case "$notes" in *"client 1 closed after 1 message ("*"client 3 closed after 2 messages"*) ;;
  *) fail "serve's notices are not on standard error, counted right: $notes" ;; esac
# --raw keeps every byte, line ends and zero bytes included; a --quiet
# server says nothing (the client's open retries until it serves).
txipc serve --pipe --echo --quiet --count 1 "$unique-raw" >"$work/rawserve.out" 2>"$work/rawserve.err" &
raw_spid=$!
printf 'x\r\n\000\377y' >"$work/raw.payload"
txipc send --pipe --reply --raw --quiet --timeout 20000 --file "$(host_path "$work/raw.payload")" \
  "$unique-raw" >"$work/raw.answer" 2>"$work/raw.err" || fail "send --raw --file failed: $(cat "$work/raw.err")"
cmp -s "$work/raw.payload" "$work/raw.answer" ||
  fail "send --raw changed the answer's bytes: $(od -c "$work/raw.answer" | head -3)"
wait "$raw_spid" || fail "serve --quiet exited $?: $(cat "$work/rawserve.err")"
[ ! -s "$work/rawserve.err" ] || fail "serve --quiet printed notices: $(cat "$work/rawserve.err")"
case "$(cat "$work/rawserve.out")" in *'client 1 message 1, 6 bytes: "x\x0d\x0a\x00\xffy"'*) ;;
  *) fail "serve --quiet did not print the message: $(cat "$work/rawserve.out")" ;; esac
expect 2 "--raw writes the answers: give --reply too" -- send --pipe --raw name hello
expect 2 "--raw and --hex exclude each other" -- send --pipe --reply --raw --hex name hello

# ---- A spread that one run cannot know is n/a.
out="$(txipc bench --quick --transports memory --sizes 64 2>/dev/null)" || fail "bench --quick failed: $out"
case "$out" in *"1 repetition per case"*"round trip, median"*" n/a "*) ;;
  *) fail "bench --quick does not show n/a for the spread: $out" ;; esac

# ---- Natively, SIGINT and SIGTERM end a server with a close: its name is
# free again, a waiting client sees the end, the exit code is 0.
if [ -z "$runner" ]; then
  # A background job of this shell starts with SIGINT ignored, which the
  # tool keeps ignored: this one starts with it as a terminal gives it.
  launcher="env --default-signal=INT"
  start_server sigint --memory "$unique-sigint"
  launcher=""
  kill -INT "$(tool_pid "$spid")"
  finish_server
  [ "$src" = 0 ] || fail "serve ended by SIGINT exited $src: $notes"
  case "$notes" in *'SIGINT: closed shared-memory service "'"$unique-sigint"'"'*) ;;
    *) fail "serve did not say that SIGINT closed it: $notes" ;; esac
  out="$(txipc names 2>&1)"
  case "$out" in *"$unique-sigint"*) fail "the name of a server ended by SIGINT is still held: $out" ;; esac
  start_server sigterm --pipe "$unique-sigterm"
  mkfifo "$work/sigterm-send.fifo"
  txipc send --pipe --reply --wait 60000 "$unique-sigterm" hello >"$work/sigterm-send.fifo" 2>&1 &
  send_pid=$!
  exec {tfd}<"$work/sigterm-send.fifo"
  line=""
  while [ "${line#client 1 message 1}" = "$line" ] && read -r -t "$limit" -u "$sfd" line; do :; done
  kill -TERM "$(tool_pid "$spid")"
  term_out="$(cat <&"$tfd")"
  exec {tfd}<&-
  wait "$send_pid"; rc=$?
  finish_server
  [ "$src" = 0 ] || fail "serve ended by SIGTERM exited $src: $notes"
  case "$notes" in *"SIGTERM: closed pipe"*) ;; *) fail "serve did not say that SIGTERM closed it: $notes" ;; esac
  [ "$rc" = 1 ] || fail "the client of a server ended by SIGTERM exited $rc, not 1: $term_out"
  case "$term_out" in *"reading the answer to message 1 failed: ERROR_"*) ;;
    *) fail "the client of a server ended by SIGTERM did not see the end: $term_out" ;; esac
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "txipc end-to-end: all passed"
