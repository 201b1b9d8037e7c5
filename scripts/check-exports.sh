#!/usr/bin/env bash
# Checks what the built libraries export and import against the one list of
# names: libTX_IPC.so exports exactly the thirteen plain names and
# RunTxIPCUnitTests; TX_IPC.dll exports the thirteen and
# ?RunTxIPCUnitTests@@YAXXZ and imports TXUTIL32.dll by ordinal only;
# TXUTIL32.dll exports ordinals 4400 4401 4402 4500 106 1511 and no names;
# TvDebugHelp.dll exports its four names. A stray or missing export fails.
# The 64-bit DLLs, when built, are checked against the same lists.
# Usage: scripts/check-exports.sh [linux-build-dir] [win32-build-dir] [win64-build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
linux="${1:-$root/build/linux}"
win32="${2:-$root/build/win32}"
win64="${3:-$root/build/win64}"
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
# bits of an ordinal import's thunk, which objdump prints the same way for
# 32-bit and 64-bit files (its ordinal column is decimal for one, hex for
# the other).
pe_imports_from() {
  "$objdump" -p "$1" | awk -v dll="$2" '
    function hex(text,   i, n) {
      n = 0
      for (i = 1; i <= length(text); i++) { n = n * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1 }
      return n
    }
    /DLL Name:/ { inside = (tolower($3) == tolower(dll)); next }
    inside && /^[[:space:]]*$/ { inside = 0 }
    inside && $3 == "<none>" && $1 ~ /^8[0-9a-f]+$/ { print hex(substr($1, length($1) - 3)), $3; next }
    inside && /^[[:space:]]*[0-9a-f]+[[:space:]]+[0-9a-f]+[[:space:]]/ { print $2, $3 }'
}

if [ -f "$linux/bin/libTX_IPC.so" ]; then
  actual="$(nm -D --defined-only "$linux/bin/libTX_IPC.so" | awk '$2 ~ /^[A-Z]$/ { print $3 }' | sorted)"
  compare "libTX_IPC.so exports" "$(echo "$plain RunTxIPCUnitTests" | sorted)" "$actual"
else
  echo "FAILED: $linux/bin/libTX_IPC.so not built" >&2
  failed=1
fi

# check_windows_build BIN-DIR WHAT: the three DLLs of one Windows build.
check_windows_build() {
  local bin="$1" what="$2" imports
  if [ ! -f "$bin/TX_IPC.dll" ]; then
    echo "FAILED: $bin/TX_IPC.dll not built" >&2
    failed=1
    return
  fi
  compare "$what TX_IPC.dll exports" "$(echo "$plain ?RunTxIPCUnitTests@@YAXXZ" | sorted)" \
    "$(pe_exported_names "$bin/TX_IPC.dll" | sorted)"
  imports="$(pe_imports_from "$bin/TX_IPC.dll" TXUTIL32.dll)"
  compare "$what TX_IPC.dll imports TXUTIL32.dll by ordinal only" "$(echo "<none>")" \
    "$(echo "$imports" | awk '{ print $2 }' | LC_ALL=C sort -u)"
  compare "$what TX_IPC.dll imports TXUTIL32.dll ordinals" "$(echo "106 1511 4400 4401 4402 4500" | sorted)" \
    "$(echo "$imports" | awk '{ print $1 }' | sorted)"
  compare "$what TXUTIL32.dll exports no names" "" "$(pe_exported_names "$bin/TXUTIL32.dll" | sorted)"
  compare "$what TXUTIL32.dll exports ordinals" "$(echo "106 1511 4400 4401 4402 4500" | sorted)" \
    "$(pe_exported_ordinals "$bin/TXUTIL32.dll" | sorted)"
  compare "$what TvDebugHelp.dll exports" \
    "$(echo "GetDateTimeString GetTorvexLogFolder TorvexIniReadValueAsInt call_test" | sorted)" \
    "$(pe_exported_names "$bin/TvDebugHelp.dll" | sorted)"
}

check_windows_build "$win32/bin" "32-bit"
if [ -d "$win64/bin" ]; then
  objdump="${OBJDUMP64:-x86_64-w64-mingw32-objdump}"
  check_windows_build "$win64/bin" "64-bit"
fi

exit "$failed"
