#!/usr/bin/env bash
# Compares what the builds offer a program with the baselines kept in abi/:
# - the native library's ABI (abi/libTX_IPC.so.abi, written by libabigail's
#   abidw from the exported functions and the types of the public headers
#   TX_IPC.h and TX_IPCError.h) against the built libTX_IPC.so.1 with
#   abidiff. An incompatible change (a function removed, a parameter or
#   result type changed) fails while the SONAME is still the baseline's; a
#   compatible one (a function added) passes with the report and a reminder
#   to take a new baseline. Internal code and types do not take part.
# - the export table of each DLL, ordinals with names (abi/*.dll.exports),
#   the same for the 32-bit and the 64-bit build: an export added, removed,
#   renamed or moved to another ordinal fails.
# Usage: scripts/check-abi.sh [--update] [linux-dir] [windows-dir] [windows-dir]
# Each is a build folder or an installed prefix; an empty argument skips it.
# With no folder: build/linux, build/win32 and, when built, build/win64.
# --update writes the baselines from the given builds instead (after a
# reviewed change: see docs/stability.md).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
update=0
if [ "${1-}" = --update ]; then
  update=1
  shift
fi
linux="${1-$root/build/linux}"
win32="${2-$root/build/win32}"
if [ $# -eq 0 ]; then
  win64="$root/build/win64"
  [ -d "$win64/bin" ] || win64=""
else
  win64="${3-}"
fi
abi="$root/abi"
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

# The native ABI as abidw sees it: exported functions only, types of the
# public headers only, no source locations, compilation paths or needed
# libraries, so that the text changes only when the interface does.
abi_dump() { # abi_dump LIBRARY OUTPUT
  abidw --exported-interfaces-only --drop-private-types \
    --hf "$root/api/IPC/TX_IPC.h" --hf "$root/api/IPC/TX_IPCError.h" \
    --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed \
    --type-id-style hash --out-file "$2" "$1"
}

soname_of() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }

check_native() {
  local dir="$1" library baseline soname_now soname_then report status
  [ -n "$dir" ] || return 0
  library="$(ls "$dir"/bin/libTX_IPC.so.[0-9]* "$dir"/lib/libTX_IPC.so.[0-9]* \
    "$dir"/lib/*/libTX_IPC.so.[0-9]* 2>/dev/null | head -1 || true)"
  if [ -z "$library" ]; then
    fail "libTX_IPC.so.N not in $dir/bin, $dir/lib or $dir/lib/*"
    return
  fi
  if ! command -v abidw >/dev/null || ! command -v abidiff >/dev/null; then
    fail "abidw and abidiff not found (Debian's abigail-tools; scripts/setup-debian.sh)"
    return
  fi
  baseline="$abi/libTX_IPC.so.abi"
  if [ "$(uname -m)" != x86_64 ]; then
    echo "skipped: the baseline is of x86-64; this machine is $(uname -m)"
    return
  fi
  if [ $update -eq 1 ]; then
    abi_dump "$library" "$baseline"
    echo "wrote $baseline from $library"
    return
  fi
  report="$(mktemp)"
  status=0
  abidiff --no-show-locs --hf2 "$root/api/IPC/TX_IPC.h" --hf2 "$root/api/IPC/TX_IPCError.h" \
    --drop-private-types "$baseline" "$library" >"$report" 2>&1 || status=$?
  soname_then="$(sed -n "1s/.*soname='\([^']*\)'.*/\1/p" "$baseline")"
  soname_now="$(soname_of "$library")"
  if [ $status -eq 0 ]; then
    echo "ok: abidiff: the ABI of $soname_now is the baseline's"
  elif [ $((status & 3)) -ne 0 ]; then
    cat "$report" >&2
    fail "abidiff could not compare (exit $status)"
  elif [ $((status & 8)) -ne 0 ] && [ "$soname_now" = "$soname_then" ]; then
    sed 's/^/  /' "$report" >&2
    fail "abidiff: an incompatible ABI change while the SONAME is still $soname_now (see docs/stability.md)"
  elif [ $((status & 8)) -ne 0 ]; then
    sed 's/^/  /' "$report"
    echo "ok: abidiff: incompatible changes with a new SONAME ($soname_then to $soname_now);" \
      "take a new baseline with scripts/check-abi.sh --update"
  else
    sed 's/^/  /' "$report"
    echo "ok: abidiff: compatible ABI changes only; take a new baseline with" \
      "scripts/check-abi.sh --update once they are meant"
  fi
  rm -f "$report"
}

# "ordinal name" lines of a PE file's export table ("ordinal -" for an
# export by ordinal only), sorted by ordinal.
pe_export_table() { # pe_export_table OBJDUMP FILE
  "$1" -p "$2" | awk '
    /^Export Address Table -- Ordinal Base/ { base = $NF; in_eat = 1; next }
    /^\[Ordinal\/Name Pointer\] Table/ { in_names = 1; next }
    /^[[:space:]]*$/ { in_eat = 0; in_names = 0; next }
    in_eat && /\+base\[/ {
      line = $0
      sub(/.*\+base\[[[:space:]]*/, "", line)
      ordinal = line + 0
      sub(/^[0-9]+\][[:space:]]*/, "", line)
      split(line, rva, " ")
      if (rva[1] !~ /^0+$/) exported[ordinal] = 1
      next
    }
    in_names && /^[[:space:]]*\[/ {
      line = $0
      sub(/^[[:space:]]*\[[[:space:]]*/, "", line)
      index_value = line + 0
      sub(/^[0-9]+\][[:space:]]*/, "", line)
      name[index_value + base] = line
      next
    }
    END {
      for (ordinal in exported) print ordinal, (ordinal in name ? name[ordinal] : "-")
    }' | sort -n
}

check_windows() {
  local dir="$1" objdump dll table expected
  [ -n "$dir" ] || return 0
  if [ ! -f "$dir/bin/TX_IPC.dll" ]; then
    fail "$dir/bin/TX_IPC.dll not built"
    return
  fi
  objdump=i686-w64-mingw32-objdump
  if x86_64-w64-mingw32-objdump -f "$dir/bin/TX_IPC.dll" 2>/dev/null | grep -q 'pei-x86-64'; then
    objdump=x86_64-w64-mingw32-objdump
  fi
  for dll in TX_IPC.dll TXUTIL32.dll TvDebugHelp.dll; do
    table="$(pe_export_table "$objdump" "$dir/bin/$dll")"
    if [ $update -eq 1 ]; then
      echo "$table" >"$abi/$dll.exports"
      echo "wrote $abi/$dll.exports from $dir/bin/$dll"
      continue
    fi
    expected="$(cat "$abi/$dll.exports")"
    if [ "$table" = "$expected" ]; then
      echo "ok: $dir $dll export table and ordinals ($(echo "$table" | wc -l) exports)"
    else
      fail "$dir $dll export table differs from abi/$dll.exports (ordinal name):"
      diff <(echo "$expected") <(echo "$table") | sed 's/^/  /' >&2 || true
    fi
  done
}

check_native "$linux"
check_windows "$win32"
check_windows "$win64"
exit "$failed"
