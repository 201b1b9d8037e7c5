#!/usr/bin/env bash
# Runs every example of README.md and docs/ against the native build:
#   - each ```sh block is run with bash (-e -u -o pipefail) from the top of
#     the tree, with build/linux/bin first on PATH, no settings file, a
#     private log folder, in a private /dev/shm where the system allows it;
#   - each ```c block that begins with "/* docs/examples/NAME.c" must be the
#     file of that name, byte for byte (the blocks that build and run it are
#     ```sh blocks like any other).
# Blocks fenced as ```console are shown, not run (the set-up commands).
# Usage: scripts/check-docs.sh [build/linux]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${1:-build/linux}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
if [ ! -x "$build/bin/txipc" ]; then
  echo "check-docs: $build/bin/txipc is missing; build first (cmake --build $build)" >&2
  exit 2
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
blocks=0
limit=$((120 * ${TXIPC_TEST_TIMEOUT_MULTIPLIER:-1}))

files=(README.md $(find docs -name '*.md' | sort))
for file in "${files[@]}"; do
  # Split the file into numbered blocks: work/N.sh, work/N.c, with the line.
  awk -v out="$work/$(echo "$file" | tr / _)" '
    /^```(sh|c)[[:space:]]*$/ && !inside { inside = 1; kind = substr($0, 4); gsub(/[[:space:]]/, "", kind);
                              n++; name = sprintf("%s.%03d.%s", out, n, kind);
                              printf "" > name; print NR > (name ".line"); next }
    /^```/ && inside { inside = 0; close(name); next }
    inside { print >> name }
  ' "$file"
done

for block in "$work"/*.sh "$work"/*.c; do
  [ -e "$block" ] || continue
  blocks=$((blocks + 1))
  source_file="$(basename "$block" | sed -E 's/\.[0-9]{3}\.(sh|c)$//' | tr _ /)"
  line="$(cat "$block.line")"
  case "$block" in
  *.c)
    example="$(head -1 "$block" | sed -nE 's|^/\* (docs/examples/[A-Za-z0-9_-]+\.c).*|\1|p')"
    if [ -z "$example" ]; then
      echo "FAIL $source_file:$line: a c block must begin with /* docs/examples/NAME.c"
      failures=$((failures + 1))
    elif ! cmp -s "$block" "$example"; then
      echo "FAIL $source_file:$line: the block differs from $example"
      failures=$((failures + 1))
    fi
    ;;
  *.sh)
    echo "--- $source_file:$line"
    mkdir -p "$work/log"
    if ! TORVEX_INI="" TORVEX_LOG_DIR="$work/log" PATH="$build/bin:$PATH" BUILD="$build" \
        timeout "$limit" "$root/tools/txipc/tests/private_shm.sh" \
        bash -euo pipefail "$block" </dev/null >"$work/out" 2>&1; then
      echo "FAIL $source_file:$line:"
      sed 's/^/    /' "$work/out"
      failures=$((failures + 1))
    fi
    ;;
  esac
done
echo "check-docs: $blocks examples, $failures failed"
[ "$failures" -eq 0 ]
