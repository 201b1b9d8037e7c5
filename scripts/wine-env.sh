# Sourced by the scripts: a private Wine prefix for this tree, created on
# first use, with Wine's own diagnostics off. The prefix is 64-bit: it runs
# the 32-bit and the 64-bit builds alike (32-bit programs through WoW64),
# and both in one Wine server, so that they share named objects as on
# Windows. A 32-bit prefix left by an older tree cannot run 64-bit programs
# and is made afresh. The Wine server (persistent) and its background
# services are started here, with their output sent nowhere: started by a
# test instead, they would inherit its standard error, which is ctest's
# output pipe, and hold ctest's wait for that test's end until they exit
# (the test then times out after printing that it passed).
# TXIPC_WINEPREFIX names another prefix, so that two Wine runs of one tree at
# once (load-test.sh) share no Wine server, and with it no named object.
root="${root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
export WINEPREFIX="${TXIPC_WINEPREFIX:-$root/build/wineprefix}"
export WINEARCH=win64
export WINEDEBUG=-all
if [ -f "$WINEPREFIX/system.reg" ] && ! grep -q '^#arch=win64' "$WINEPREFIX/system.reg"; then
  wineserver -k >/dev/null 2>&1 </dev/null || true
  rm -rf "$WINEPREFIX"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 </dev/null || true
  # The server that wineboot started is not persistent, and a running
  # server makes "wineserver -p" below fail: this prefix would then get a
  # server that exits whenever the prefix is idle, and the next test to run
  # would start the server and its background services anew with its own
  # output. Nobody else uses a prefix just made: let that server end.
  wineserver -w >/dev/null 2>&1 </dev/null || true
fi
wineserver -p >/dev/null 2>&1 </dev/null || true
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
# What the scripts put before a ctest of a Windows build. This Wine's 64-bit
# process start fails now and then with ERROR_INTERNAL_ERROR (1359, or
# "ShellExecuteEx failed: Internal error" for a test program itself), for
# any program: about once in 8,000 starts on a loaded machine, never seen
# with the address space not randomised (0 of 49,500 against 6 of 49,500).
# The personality is inherited by every process a test starts.
wine_launch=()
if setarch "$(uname -m)" -R true >/dev/null 2>&1; then
  wine_launch=(setarch "$(uname -m)" -R)
fi
