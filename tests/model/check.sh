#!/usr/bin/env bash
# Checks the Promela models of the cross-process protocols with spin: every
# property, exhaustively (safety) and under weak fairness (liveness, the
# "ends" claim), in the configurations below; and each fault switch, which
# takes a mend out of a model, must produce a counterexample. Fails on a
# violation, on a search that did not complete, and on a fault switch that
# the checker no longer catches.
#
# Usage: tests/model/check.sh [-v] [filter]   (filter: a substring of the
# case names; -v prints the trail summary of each counterexample)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
verbose=0
if [ "${1:-}" = "-v" ]; then verbose=1; shift; fi
filter="${1:-}"
for tool in spin cc; do
  command -v "$tool" >/dev/null || { echo "check.sh: $tool not found (apt-get install spin gcc)"; exit 1; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/txipc-model.XXXXXX")"
trap 'rm -rf "$work"' EXIT
jobs="${TXIPC_JOBS:-$(nproc)}"
# each search may take a gigabyte or two
[ "$jobs" -gt 6 ] && jobs=6
# A bound per search, far above what the models need: reaching it fails.
depth=1000000
memory=4096

# name model mode(safety|liveness) expect(pass|fail) defines...
cases=(
  # the shared-memory connection: 2 clients, 1 server, a death at any step
  "shm.main             shm_connection safety   pass"
  "shm.main             shm_connection liveness pass"
  "shm.heartbeat        shm_connection safety   pass -DHEARTBEAT=1"
  "shm.heartbeat        shm_connection liveness pass -DHEARTBEAT=1"
  "shm.close-race       shm_connection safety   pass -DCLOSE_RACE=1 -DCLIENTS=1 -DDEATHS=0"
  "shm.close-race       shm_connection liveness pass -DCLOSE_RACE=1 -DCLIENTS=1 -DDEATHS=0"
  "shm.close-race2      shm_connection safety   pass -DCLOSE_RACE=1 -DCLIENTS=2 -DDEATHS=0 -DSERVER_SKIPS_WAIT=0"
  # the semaphore released under the ring's mutex, as the Windows build does
  "shm.signal-under-mutex shm_connection safety   pass -DSIGNAL_UNDER_MUTEX=1"
  "shm.signal-under-mutex shm_connection liveness pass -DSIGNAL_UNDER_MUTEX=1"
  # known faults, their mends taken out
  "shm.fault-close-silent      shm_connection liveness fail -DFAULT_CLOSE_SILENT"
  "shm.fault-close-silent-race shm_connection liveness fail -DFAULT_CLOSE_SILENT -DCLOSE_RACE=1 -DCLIENTS=1 -DDEATHS=0 -DSERVER_SKIPS_WAIT=0"
  "shm.fault-close-silent-hb   shm_connection safety   fail -DFAULT_CLOSE_SILENT -DHEARTBEAT=1"
  "shm.fault-write-lost        shm_connection safety   fail -DFAULT_WRITE_LOST"
  # found by the models, their mends (proposed or built) taken out
  "shm.fault-open-unwatched    shm_connection liveness fail -DFAULT_OPEN_UNWATCHED"
  "shm.fault-claim-orphan      shm_connection liveness fail -DFAULT_CLAIM_ORPHAN"
  "shm.fault-send-after-goodbye shm_connection safety  fail -DFAULT_SEND_AFTER_GOODBYE -DCLOSE_RACE=1 -DCLIENTS=1 -DDEATHS=0"

  # the names registry
  "names.one-name       names_registry safety   pass -DSB=0 -DS2=0"
  "names.one-name       names_registry liveness pass -DSB=0 -DS2=0"
  "names.two-servers    names_registry safety   pass -DSB=0 -DDEATHS=0"
  "names.two-servers    names_registry liveness pass -DSB=0 -DDEATHS=0"
  "names.takeover       names_registry safety   pass -DS2=0 -DS1TIMES=1 -DCLIENTS=1"
  "names.takeover       names_registry liveness pass -DS2=0 -DS1TIMES=1 -DCLIENTS=1"
  "names.fault-no-advance      names_registry safety fail -DSB=0 -DDEATHS=0 -DFAULT_NO_ADVANCE"
  "names.fault-pending-early   names_registry safety fail -DSB=0 -DS2=0 -DFAULT_PENDING_EARLY"
  # the turns of the waiting clients, woken by the servers' offers alone
  "names.wake           names_registry safety   pass -DWAKE_ONLY -DDEATHS=0 -DS2=0 -DSB=0"
  "names.wake           names_registry liveness pass -DWAKE_ONLY -DDEATHS=0 -DS2=0 -DSB=0"
  "names.fault-wake-late       names_registry liveness fail -DWAKE_ONLY -DDEATHS=0 -DS2=0 -DSB=0 -DFAULT_WAKE_LATE"

  # the native pipe
  "pipe.main            native_pipe    safety   pass"
  "pipe.one-client      native_pipe    liveness pass -DCLIENTS=1"
  "pipe.no-death        native_pipe    liveness pass -DDEATHS=0"
  "pipe.close-race      native_pipe    safety   pass -DCLOSE_RACE=1 -DCLIENTS=1"
  "pipe.close-race      native_pipe    liveness pass -DCLOSE_RACE=1 -DCLIENTS=1 -DDEATHS=0"
  "pipe.fault-early-join       native_pipe safety fail -DFAULT_EARLY_JOIN -DDEATHS=0"
  "pipe.fault-giveup-unsettled native_pipe safety fail -DFAULT_GIVEUP_UNSETTLED -DCLOSE_RACE=1 -DCLIENTS=1"
)

run_case() {
  local name="$1" model="$2" mode="$3" expect="$4"; shift 4
  local defines=("$@")
  local dir="$work/$name.$mode"
  local flags out errors states seconds verdict trail=""
  mkdir -p "$dir" && cd "$dir" || return 1
  if ! spin -a "${defines[@]}" "$here/$model.pml" >spin.log 2>&1; then
    echo "FAIL $name ($mode): spin -a: $(head -3 spin.log)"; return 1
  fi
  if [ "$mode" = safety ]; then
    flags=(-DSAFETY -DNOCLAIM); run=(./pan -m"$depth")
  else
    flags=(-DNFAIR=3); run=(./pan -a -f -m"$depth" -N ends)
  fi
  cc -O2 -w -DCOLLAPSE -DMEMLIM="$memory" "${flags[@]}" -o pan pan.c || {
    echo "FAIL $name ($mode): cc"; return 1; }
  local began ended
  began="$(date +%s.%N)"
  out="$("${run[@]}" 2>&1)"
  ended="$(date +%s.%N)"
  errors="$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' <<<"$out" | tail -1)"
  states="$(sed -n 's/^ *\([0-9.e+]*\) states, stored.*/\1/p' <<<"$out" | tail -1)"
  seconds="$(awk -v a="$began" -v b="$ended" 'BEGIN { printf "%.2f", b - a }')"
  if [ -z "$errors" ]; then echo "FAIL $name ($mode): no result"; echo "$out" | tail -5; return 1; fi
  # A search that finds nothing must have covered every state within its
  # bounds; one that stops at its first counterexample has not, by design.
  if [ "$errors" = 0 ] && grep -q "max search depth too small\|out of memory\|Search not completed" <<<"$out"; then
    echo "FAIL $name ($mode): search incomplete within its bounds"; return 1
  fi
  if [ "$errors" != 0 ]; then
    trail="$(grep -m1 -E 'assertion violated|acceptance cycle|invalid end state' <<<"$out" | sed 's/^pan:1: //')"
    if [ "$verbose" = 1 ] && [ -f "$model.pml.trail" ]; then
      spin -t -p -k "$model.pml.trail" "${defines[@]}" "$here/$model.pml" 2>/dev/null |
        grep -E 'proc +[0-9]|CYCLE' | grep -v '\[else\]\|\[(1)\]\|goto' | tail -40 > trail.txt
    fi
  fi
  if [ "$expect" = pass ] && [ "$errors" = 0 ]; then verdict="ok  "
  elif [ "$expect" = fail ] && [ "$errors" != 0 ]; then verdict="ok  "
  else verdict="FAIL"; fi
  printf '%s %-30s %-8s %-4s states %-10s %6ss %s\n' "$verdict" "$name" "$mode" "$expect" \
    "$states" "$seconds" "${trail:+counterexample: $trail}"
  if [ "$verbose" = 1 ] && [ -f trail.txt ]; then sed 's/^/        /' trail.txt; fi
  [ "$verdict" = "ok  " ]
}

echo "spin models: $(spin -V | head -1)"
pids=()
i=0
for c in "${cases[@]}"; do
  read -r -a f <<<"$c"
  [ -n "$filter" ] && [[ "${f[0]}" != *"$filter"* ]] && continue
  i=$((i + 1))
  ( run_case "${f[@]}" >"$work/result.$i" 2>&1 ) &
  pids+=($!)
  # at most $jobs searches at once
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
done
wait
status=0
for n in $(seq 1 "$i"); do
  cat "$work/result.$n"
  grep -q '^ok  ' "$work/result.$n" || status=1
done
if [ $status -eq 0 ]; then echo "models: all checks passed"; else echo "models: FAILURES"; fi
exit $status
