#!/usr/bin/env bash
# Runs test suites again and again on a loaded machine and counts each
# case's failures: the suites (and every process they start, the Wine
# server included) are pinned to a few CPUs with taskset, and busy loops
# pinned to the same CPUs compete with them for the whole time. The cases
# that fail only when the CPUs are busy show here.
#
#   scripts/load-test.sh [options] SUITE...
#
# SUITE: native (build/linux), nospin (the shared-memory cases of
# build/linux with MemorySpin=0), asan, tsan (the concurrency cases, as
# scripts/test.sh chooses them), win32, win64 (under Wine), or all (native,
# win32 and win64). Each suite runs with the environment scripts/test.sh
# gives it. Options:
#   -n N      runs of each suite (default 3)
#   -c CPUS   the CPUs, as taskset takes them (default 0,1)
#   -b N      busy loops on each of those CPUs (default 1; 0 for none)
#   -j N      cases at once within a run (default: the number of CPUs)
#   -R REGEX  only the cases whose names match (ctest -R)
#   -E REGEX  not the cases whose names match (ctest -E)
#   -t SECS   bound of the whole script (default 14400): a run still going
#             then is stopped and the counts so far are printed
#   -o DIR    where each run's output goes (default build/load/<time>)
#
# Two invocations at once keep apart: each gets a W32POSIX_NAMESPACE of its
# own (unless one is set); for Wine suites give the second one a prefix of
# its own with TXIPC_WINEPREFIX=<folder> (made on first use).
#
# It prints each run's time and failed cases as it goes, then for every case
# that failed at least once its count of failed runs, suite by suite. The
# exit code is 0 when no case failed, 1 when some did, 2 for bad usage.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

runs=3
cpus=0,1
busy=1
jobs=
include=
exclude=
bound=14400
out=
usage() { sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
while getopts "n:c:b:j:R:E:t:o:h" opt; do
  case "$opt" in
    n) runs="$OPTARG" ;;
    c) cpus="$OPTARG" ;;
    b) busy="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    R) include="$OPTARG" ;;
    E) exclude="$OPTARG" ;;
    t) bound="$OPTARG" ;;
    o) out="$OPTARG" ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || usage
suites=()
for s in "$@"; do
  case "$s" in
    all) suites+=(native win32 win64) ;;
    native | nospin | asan | tsan | win32 | win64) suites+=("$s") ;;
    *) echo "load-test.sh: unknown suite $s" >&2; usage ;;
  esac
done
cpu_list=()
for part in ${cpus//,/ }; do
  if [[ "$part" == *-* ]]; then
    for ((c = ${part%-*}; c <= ${part#*-}; c++)); do cpu_list+=("$c"); done
  else
    cpu_list+=("$part")
  fi
done
jobs="${jobs:-${#cpu_list[@]}}"
out="${out:-$root/build/load/$(date -u +%Y%m%d-%H%M%S)}"
mkdir -p "$out"

# Pins this shell, and with it every run and every process a run starts, to
# the CPUs; each busy loop then gets one of them to itself.
taskset -pc "$cpus" $$ >/dev/null || { echo "load-test.sh: cannot pin to $cpus" >&2; exit 2; }
loops=()
running=
stop_loops() {
  local pid
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null; done
  loops=()
}
# An interrupted script also ends the run in progress (timeout passes the
# signal on to ctest, which ends its cases).
stop_all() {
  [ -n "$running" ] && kill "$running" 2>/dev/null && wait "$running" 2>/dev/null
  stop_loops
}
trap 'stop_loops' EXIT
trap 'stop_all; exit 130' INT TERM
for cpu in "${cpu_list[@]}"; do
  for ((i = 0; i < busy; i++)); do
    taskset -c "$cpu" bash -c 'while :; do :; done' &
    loops+=("$!")
  done
done

# The runs' own namespace of the POSIX layer, apart from anything else the
# user runs meanwhile.
export W32POSIX_NAMESPACE="${W32POSIX_NAMESPACE:-load$$}"
spin_off="$out/spin-off.ini"
printf '[IPC]\nMemorySpin=0\n' > "$spin_off"
wine_ready=0
deadline=$(($(date +%s) + bound))

echo "load-test.sh: ${suites[*]}, $runs runs each, pinned to CPUs $cpus with $busy busy" \
  "loop(s) on each, $jobs case(s) at once; output in $out"

# run_suite SUITE INDEX: one run of the suite; its failed cases, one a line,
# go to $out/SUITE-INDEX.failed.
run_suite() {
  local suite="$1" index="$2" dir regex=() env=() launch=()
  case "$suite" in
    native) dir=build/linux ;;
    nospin) dir=build/linux; env=(TORVEX_INI="$spin_off"); regex=(-R "Memory|memory|Transports|Queue|Names") ;;
    asan) dir=build/asan; env=(TXIPC_TEST_TIMEOUT_MULTIPLIER=3 ASAN_OPTIONS=detect_leaks=1) ;;
    tsan)
      dir=build/tsan
      env=(TXIPC_TEST_TIMEOUT_MULTIPLIER=5 TSAN_OPTIONS="suppressions=$root/tsan.supp halt_on_error=1")
      regex=(-R "${TXIPC_TSAN_TESTS:-Race|Concurrent|Threads|Blocked|Memory|Queue|Names}")
      ;;
    win32 | win64)
      dir=build/$suite
      env=(TXIPC_TEST_TIMEOUT_MULTIPLIER=3 TXIPC_REQUIRE_OTHER_BITNESS=1)
      if [ $wine_ready -eq 0 ]; then
        . "$root/scripts/wine-env.sh"
        wine_ready=1
      fi
      launch=("${wine_launch[@]}")
      ;;
  esac
  [ -n "$include" ] && regex=(-R "$include")
  [ -n "$exclude" ] && regex+=(-E "$exclude")
  local log="$out/$suite-$index.log" left=$((deadline - $(date +%s)))
  if [ ! -f "$dir/CTestTestfile.cmake" ]; then
    echo "load-test.sh: $dir is not built (scripts/build.sh)" >&2
    return 2
  fi
  [ $left -gt 0 ] || return 3
  # ctest lists a build's cases anew at its start when a test program is
  # newer than its list; two invocations starting at once on one build
  # would write and read those lists together and run only part of the
  # cases. The lists are brought up to date here, one invocation at a time,
  # and the count they give is what a complete run runs.
  local expected
  expected=$(env "${env[@]}" flock "$dir/.load-test.lock" \
    ctest --test-dir "$dir" -N "${regex[@]}" 2>/dev/null | sed -n 's/^Total Tests: \([0-9]\{1,\}\)$/\1/p')
  local start=$(date +%s) rc
  env "${env[@]}" timeout --kill-after=30 "$left" "${launch[@]}" \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure "${regex[@]}" > "$log" 2>&1 &
  running=$!
  wait "$running"
  rc=$?
  running=
  if [ $(date +%s) -ge $deadline ]; then
    # Stopped by the bound: an unfinished run counts for nothing.
    rm -f "$out/$suite-$index.failed"
    return 3
  fi
  # The failed cases as ctest lists them at the end: "<number> - <name> (<why>)".
  sed -n '/^The following tests FAILED:/,$p' "$log" |
    sed -n 's/^[[:space:]]*[0-9]\{1,\} - \(.*\) (\([^)]*\))$/\1 (\2)/p' > "$out/$suite-$index.failed"
  if [ $rc -ne 0 ] && [ ! -s "$out/$suite-$index.failed" ]; then
    # ctest itself failed, or a case hung past ctest's own time-out.
    echo "(the whole run: ctest ended with $rc)" > "$out/$suite-$index.failed"
  fi
  local total ran
  total=$(grep -o '[0-9]\{1,\} tests failed out of [0-9]\{1,\}\|100% tests passed, 0 tests failed out of [0-9]\{1,\}' "$log" | tail -1)
  ran=${total##* }
  if [ -n "$expected" ] && [ -n "$ran" ] && [ "$ran" != "$expected" ]; then
    echo "(the whole run: $ran of the $expected cases ran)" >> "$out/$suite-$index.failed"
  fi
  printf '%s run %d: %4ds, %s\n' "$suite" "$index" $(($(date +%s) - start)) "${total:-no summary}"
  sed 's/^/    /' "$out/$suite-$index.failed"
  return 0
}

declare -A done_runs
stopped=0
for ((i = 1; i <= runs && !stopped; i++)); do
  for suite in "${suites[@]}"; do
    run_suite "$suite" "$i"
    case $? in
      0) done_runs[$suite]=$i ;;
      2) exit 2 ;;
      3) echo "load-test.sh: the bound of ${bound}s has passed"; stopped=1; break ;;
    esac
  done
done
stop_loops

echo
echo "=== failures by case (failed runs / runs)"
status=0
for suite in "${suites[@]}"; do
  n="${done_runs[$suite]:-0}"
  echo "$suite: $n complete run(s)"
  cat "$out/$suite"-*.failed 2>/dev/null | sed 's/ ([^)]*)$//' | sort | uniq -c | sort -rn |
    while read -r count name; do
      printf '  %3d/%d  %s\n' "$count" "$n" "$name"
    done
  if cat "$out/$suite"-*.failed 2>/dev/null | grep -q .; then status=1; fi
done
[ $status -eq 0 ] && echo "no case failed"
exit $status
