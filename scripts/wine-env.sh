# Sourced by the scripts: a private Wine prefix for this tree, created on
# first use, with Wine's own diagnostics off. The Wine server and its
# background services are started here, with their output sent nowhere:
# started by a test instead, they would inherit its output pipe and hold
# ctest's wait for that test's end until they exit.
root="${root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
export WINEPREFIX="$root/build/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 </dev/null || true
fi
wineserver -p >/dev/null 2>&1 </dev/null || true
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
