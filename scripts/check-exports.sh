#!/usr/bin/env bash
# Checks what the built libraries export and import against the one list of
# names: libTX_IPC.so exports exactly the thirteen plain names,
# RunTxIPCUnitTests and the last-error accessor IPCLastErrorLocation, and
# nothing else is in the folder a program's linker searches (an installed
# prefix keeps the other three in lib/TX_IPC/); libTXUTIL32.so and libTvDebugHelp.so exactly the six
# and four names that TX_IPC imports; libw32posix.so nothing but
# "w32posix_"-prefixed names (so no name of the POSIX layer can clash with
# or be replaced by one of the application); TX_IPC.dll exports the
# thirteen and ?RunTxIPCUnitTests@@YAXXZ and imports TXUTIL32.dll by
# ordinal only; TXUTIL32.dll exports ordinals 4400 4401 4402 4500 106 1511
# and no names; TvDebugHelp.dll exports its four names. A stray or missing
# export fails.
# The 64-bit DLLs are checked against the same lists.
# Usage: scripts/check-exports.sh [linux-dir] [windows-dir] [windows-dir]
# Each is a build folder (libraries in bin/) or an installed prefix (shared
# objects in lib/ or lib/<multiarch>/, the private ones in TX_IPC/ under
# it, DLLs in bin/); an empty argument skips it. With no
# arguments: build/linux, build/win32 and, when built, build/win64.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
linux="${1-$root/build/linux}"
win32="${2-$root/build/win32}"
if [ $# -eq 0 ]; then
  win64="$root/build/win64"
  [ -d "$win64/bin" ] || win64=""
else
  win64="${3-}"
fi
objdump="${OBJDUMP:-i686-w64-mingw32-objdump}"
failed=0

plain="IPCClose IPCCloseEventLog IPCEventLogTracing IPCOpen IPCOpenEventLog IPCRead
IPCReportEvent IPCReportEventEx IPCServerClose IPCTracing IPCTracingEx
IPCWaitForClientConnection IPCWrite"

sorted() { tr ' ' '\n' | sed '/^$/d' | LC_ALL=C sort; }

# compare WHAT EXPECTED ACTUAL
compare() {
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1" >&2
    diff <(echo "$2") <(echo "$3") | sed 's/^/  /' >&2 || true
    failed=1
  fi
}

# The names in the export table of a PE file.
pe_exported_names() {
  "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p'
}

# The ordinals in the export table of a PE file.
pe_exported_ordinals() {
  "$objdump" -p "$1" | sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' |
    sed -n 's/.*+base\[[[:space:]]*\([0-9]*\)\].*/\1/p'
}

# "ordinal name" lines of what a PE file imports from one DLL (name
# "<none>" for an import by ordinal). The ordinal is read from the low 16
# bits of the thunk (the first column), which objdump prints in hex for
# 32-bit and 64-bit files alike; its own ordinal column is decimal for PE32
# but hex for PE32+.
pe_imports_from() {
  "$objdump" -p "$1" | awk -v dll="$2" '
    function hex(text,   i, value) {
      value = 0
      for (i = 1; i <= length(text); i++) {
        value = value * 16 + index("0123456789abcdef", substr(tolower(text), i, 1)) - 1
      }
      return value
    }
    /DLL Name:/ { inside = (tolower($3) == tolower(dll)); next }
    inside && /^[[:space:]]*$/ { inside = 0 }
    inside && /^[[:space:]]*[0-9a-f]+[[:space:]]+[0-9a-f]+[[:space:]]/ {
      if ($3 == "<none>") print hex(substr($1, length($1) - 3)), $3; else print $2, $3
    }'
}

# The names a shared object defines in its dynamic symbol table.
so_exported_names() {
  nm -D --defined-only "$1" | awk '$2 ~ /^[A-Za-z]$/ { print $3 }' | sed 's/@.*//' | sorted
}

if [ -n "$linux" ]; then
  # A build folder has every library in bin/; a prefix has libTX_IPC in its
  # library folder and the private three in TX_IPC/ under it.
  so_dir="$linux/bin"
  private_dir="$so_dir"
  if [ ! -f "$so_dir/libTX_IPC.so.1" ]; then
    so_dir="$(dirname "$(ls "$linux"/lib/libTX_IPC.so.1 "$linux"/lib/*/libTX_IPC.so.1 2>/dev/null |
      head -1)")"
    private_dir="$so_dir/TX_IPC"
  fi
  if [ -f "$so_dir/libTX_IPC.so.1" ]; then
    compare "libTX_IPC.so exports" "$(echo "$plain RunTxIPCUnitTests IPCLastErrorLocation" | sorted)" \
      "$(so_exported_names "$so_dir/libTX_IPC.so.1")"
    compare "libTXUTIL32.so exports" \
      "$(echo "BoundedCopy BoundedStringCopy HandleCreate HandlePin HandleUnpin MutexAcquire" | sorted)" \
      "$(so_exported_names "$private_dir/libTXUTIL32.so.1")"
    compare "libTvDebugHelp.so exports" \
      "$(echo "GetDateTimeString GetTorvexLogFolder TorvexIniReadValueAsInt call_test" | sorted)" \
      "$(so_exported_names "$private_dir/libTvDebugHelp.so.1")"
    compare "libw32posix.so exports only w32posix_ names" "" \
      "$(so_exported_names "$private_dir/libw32posix.so.1" | grep -v '^w32posix_' || true)"
    if [ "$private_dir" != "$so_dir" ]; then
      compare "no private library in the folder a linker searches" "" \
        "$(cd "$so_dir" && ls -d libw32posix.so* libTXUTIL32.so* libTvDebugHelp.so* 2>/dev/null)"
    fi
  else
    echo "FAILED: libTX_IPC.so.1 not in $linux/bin, $linux/lib or $linux/lib/*" >&2
    failed=1
  fi
fi

# check_windows_build DIR: the three DLLs of one Windows build or prefix,
# read with the objdump of their bitness.
check_windows_build() {
  local dir="$1" imports
  [ -n "$dir" ] || return 0
  if [ ! -f "$dir/bin/TX_IPC.dll" ]; then
    echo "FAILED: $dir/bin/TX_IPC.dll not built" >&2
    failed=1
    return
  fi
  objdump="${OBJDUMP:-i686-w64-mingw32-objdump}"
  if [ -z "${OBJDUMP:-}" ] && x86_64-w64-mingw32-objdump -f "$dir/bin/TX_IPC.dll" 2>/dev/null |
      grep -q 'pei-x86-64'; then
    objdump=x86_64-w64-mingw32-objdump
  fi
  compare "$dir TX_IPC.dll exports" "$(echo "$plain ?RunTxIPCUnitTests@@YAXXZ" | sorted)" \
    "$(pe_exported_names "$dir/bin/TX_IPC.dll" | sorted)"
  imports="$(pe_imports_from "$dir/bin/TX_IPC.dll" TXUTIL32.dll)"
  compare "$dir TX_IPC.dll imports TXUTIL32.dll by ordinal only" "$(echo "<none>")" \
    "$(echo "$imports" | awk '{ print $2 }' | LC_ALL=C sort -u)"
  compare "$dir TX_IPC.dll imports TXUTIL32.dll ordinals" "$(echo "106 1511 4400 4401 4402 4500" | sorted)" \
    "$(echo "$imports" | awk '{ print $1 }' | sorted)"
  compare "$dir TXUTIL32.dll exports no names" "" "$(pe_exported_names "$dir/bin/TXUTIL32.dll" | sorted)"
  compare "$dir TXUTIL32.dll exports ordinals" "$(echo "106 1511 4400 4401 4402 4500" | sorted)" \
    "$(pe_exported_ordinals "$dir/bin/TXUTIL32.dll" | sorted)"
  compare "$dir TvDebugHelp.dll exports" \
    "$(echo "GetDateTimeString GetTorvexLogFolder TorvexIniReadValueAsInt call_test" | sorted)" \
    "$(pe_exported_names "$dir/bin/TvDebugHelp.dll" | sorted)"
}

check_windows_build "$win32"
check_windows_build "$win64"

exit "$failed"
