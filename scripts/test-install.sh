#!/usr/bin/env bash
# Tests what `cmake --install` and cpack deliver, natively and for Windows:
# installs each build into a fresh prefix, checks the files, the exports,
# the SONAMEs and RUNPATHs and the version, moves the prefix elsewhere, then
# builds the echo example against the moved copy (natively with the CMake
# package and with pkg-config, for Windows with the mingw compiler) and runs
# a server and a client of it over every transport (for Windows under
# Wine), and runs the installed txipc from there. Finally each build's cpack
# archive is made and listed.
# Usage: scripts/test-install.sh [linux-build-dir] [win32-build-dir]
# Either may be "" to skip it; a Windows build that does not exist is skipped.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
linux="${1-$root/build/linux}"
win32="${2-$root/build/win32}"
work="$(mktemp -d "${TMPDIR:-/tmp}/txipc-install.XXXXXX")"
failed=0
trap 'rm -rf "$work"' EXIT

# Settings and trace of these runs alone: defaults, no trace file.
export TORVEX_INI="" TORVEX_LOG_DIR=""

step() { echo "=== test-install: $*"; }
ok() { echo "ok: $*"; }
fail() { echo "FAILED: $*" >&2; failed=1; }
check() { # check WHAT COMMAND...
  local what="$1"; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}

version="$(sed -n 's/^#define TX_IPC_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
  "$root/api/IPC/TX_IPC.h" | paste -sd. -)"
major="${version%%.*}"
echo "version $version (api/IPC/TX_IPC.h)"

. "$root/scripts/echo-round.sh"

files_exist() { # files_exist DIR FILE...
  local dir="$1" file; shift
  for file in "$@"; do
    [ -e "$dir/$file" ] || { echo "  missing: $file" >&2; return 1; }
  done
}

files_absent() { # files_absent DIR NAME...
  local dir="$1" name; shift
  for name in "$@"; do
    if [ -n "$(find "$dir" -name "$name")" ]; then echo "  present: $name" >&2; return 1; fi
  done
}

# ---- native ----
if [ -n "$linux" ]; then
  step "native install from $linux"
  prefix="$work/linux/prefix"
  cmake --install "$linux" --prefix "$prefix" >/dev/null || fail "cmake --install $linux"
  # libTX_IPC is the one library a program links; its private libraries
  # are in lib/TX_IPC/, without the .so names a linker looks for.
  private_libs="libTXUTIL32 libTvDebugHelp libw32posix"
  so_files="lib/libTX_IPC.so lib/libTX_IPC.so.$major lib/libTX_IPC.so.$version"
  for lib in $private_libs; do
    so_files="$so_files lib/TX_IPC/$lib.so.$major lib/TX_IPC/$lib.so.$version"
  done
  check "installed files" files_exist "$prefix" include/TX_IPC.h include/TX_IPCError.h bin/txipc \
    lib/cmake/TX_IPC/TX_IPCConfig.cmake lib/cmake/TX_IPC/TX_IPCConfigVersion.cmake \
    lib/pkgconfig/TX_IPC.pc share/TX_IPC/examples/echo.c $so_files
  check "no header of the POSIX layer or the host stand-ins installed" \
    files_absent "$prefix" 'w32posix*.h' TXUTIL32.h TvDebugHelp.h
  check "no link name of a private library installed" \
    files_absent "$prefix" libTXUTIL32.so libTvDebugHelp.so libw32posix.so
  check "installed exports" "$root/scripts/check-exports.sh" "$prefix" ""
  if grep -q '^TXIPC_MAN:BOOL=ON' "$linux/CMakeCache.txt"; then
    check "man pages: share/man/man1/txipc.1 and one section-3 page per function" \
      files_exist "$prefix" share/man/man1/txipc.1 share/man/man3/TX_IPC.3 share/man/man3/IPCOpen.3 \
      share/man/man3/IPCWaitForClientConnection.3 share/man/man3/RunTxIPCUnitTests.3
    check "man -M PREFIX/share/man txipc" \
      bash -c "MANPAGER=cat man -M '$prefix/share/man' txipc 2>/dev/null | grep -q '^SYNOPSIS'"
  else
    echo "  man pages not made by this build (TXIPC_MAN off: pandoc missing)"
  fi
  for lib in libTX_IPC $private_libs; do
    file="$prefix/lib/TX_IPC/$lib.so.$major"
    expected_runpath='$ORIGIN'
    if [ "$lib" = libTX_IPC ]; then
      file="$prefix/lib/$lib.so.$major"
      expected_runpath='$ORIGIN/TX_IPC:$ORIGIN'
    fi
    echo "  nm -D --defined-only $lib.so.$major:" \
      $(nm -D --defined-only "$file" | awk '$2 ~ /^[A-Za-z]$/ { print $3 }' | sort)
    soname="$(readelf -d "$file" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
    runpath="$(readelf -d "$file" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
    check "$lib.so: SONAME $soname, RUNPATH $runpath" \
      test "$soname" = "$lib.so.$major" -a "$runpath" = "$expected_runpath"
  done
  runpath="$(readelf -d "$prefix/bin/txipc" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
  check "txipc: RUNPATH $runpath" test "$runpath" = '$ORIGIN/../lib:$ORIGIN/../lib/TX_IPC:$ORIGIN'
  # The package files and the dynamic sections (debug information may name
  # the sources; that does not make a file depend on them).
  build_dir="$(cd "$linux" && pwd)"
  check "no package file or dynamic section names the build tree" \
    test -z "$(grep -rlF "$build_dir" "$prefix/lib/cmake" "$prefix/lib/pkgconfig";
      for elf in "$prefix"/lib/*.so "$prefix"/lib/TX_IPC/*.so.* "$prefix/bin/txipc"; do
        readelf -d "$elf" | grep -F "$build_dir"
      done)"

  step "native: the prefix moved elsewhere"
  moved="$work/linux/moved/elsewhere"
  mkdir -p "$(dirname "$moved")"
  mv "$prefix" "$moved"
  # Every library the tool loads comes from the moved copy.
  check "txipc loads its libraries from the moved prefix" \
    test -z "$(ldd "$moved/bin/txipc" | grep -E 'lib(TX_IPC|TXUTIL32|TvDebugHelp|w32posix)' |
      grep -vF "$moved/")"
  check "txipc selftest from the moved prefix" \
    bash -c "'$moved/bin/txipc' selftest | grep -q passed"

  step "native: the example built with find_package(TX_IPC)"
  if cmake -S "$root/examples" -B "$work/linux/echo-cmake" -G Ninja \
       -DCMAKE_PREFIX_PATH="$moved" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null &&
     cmake --build "$work/linux/echo-cmake" >/dev/null; then
    for transport in pipe memory socket; do
      echo_round "find_package example" "" "$work/linux/echo-cmake/ipc-echo" "$transport"
    done
  else
    fail "building the example with find_package"
  fi

  step "native: the example built with pkg-config"
  export PKG_CONFIG_PATH="$moved/lib/pkgconfig"
  check "pkg-config TX_IPC version $version" test "$(pkg-config --modversion TX_IPC)" = "$version"
  check "pkg-config TX_IPC links one library: $(pkg-config --libs TX_IPC)" \
    test "$(echo $(pkg-config --libs-only-l TX_IPC))" = "-lTX_IPC"
  if cc -Wall -Wextra -Werror "$root/examples/echo.c" $(pkg-config --cflags --libs TX_IPC) \
       -Wl,-rpath,"$(pkg-config --variable=libdir TX_IPC)" -o "$work/linux/ipc-echo-pc"; then
    check "the example needs libTX_IPC alone of this tree's libraries" \
      test "$(readelf -d "$work/linux/ipc-echo-pc" | grep NEEDED | grep -cE 'TX_IPC|TXUTIL32|TvDebugHelp|w32posix')" = 1
    for transport in pipe memory socket; do
      echo_round "pkg-config example" "" "$work/linux/ipc-echo-pc" "$transport"
    done
  else
    fail "building the example with pkg-config"
  fi
  unset PKG_CONFIG_PATH

  step "native: the tree inside another project (add_subdirectory)"
  # The parent has targets of its own under the plain names of this tree's
  # libraries and programs; the tree's own targets are prefixed.
  parent="$work/linux/parent"
  mkdir -p "$parent"
  cat >"$parent/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.21)
project(parent LANGUAGES C CXX)
file(WRITE \${CMAKE_BINARY_DIR}/own.c "int own(void) { return 0; }\n")
foreach(name w32posix TXUTIL32 TvDebugHelp txipc test_pipe txtest)
  add_library(\${name} STATIC \${CMAKE_BINARY_DIR}/own.c)
endforeach()
add_subdirectory("$root" tx_ipc)
add_executable(ipc-echo "$root/examples/echo.c")
target_link_libraries(ipc-echo PRIVATE TX_IPC::TX_IPC)
EOF
  if cmake -S "$parent" -B "$parent/build" -G Ninja >"$work/parent.log" 2>&1 &&
     cmake --build "$parent/build" -j 4 >>"$work/parent.log" 2>&1; then
    echo_round "add_subdirectory example" "" "$parent/build/ipc-echo" memory
  else
    fail "the tree inside another project: $(tail -5 "$work/parent.log")"
  fi

  step "native: the README's recipe, a Release build without GoogleTest"
  # GoogleTest hidden from CMake: a configure that did not ask for the tests
  # leaves them out instead of failing, one that asked fails.
  recipe="$work/linux/recipe"
  if cmake -S "$root" -B "$recipe/default" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
       >"$work/recipe.log" 2>&1 && grep -q 'GoogleTest not found: the tests are not built' "$work/recipe.log"; then
    ok "a configure without GoogleTest that did not ask for tests leaves them out"
  else
    fail "a configure without GoogleTest that did not ask for tests: $(tail -5 "$work/recipe.log")"
  fi
  check "a configure without GoogleTest that asks for tests fails" \
    bash -c "! cmake -S '$root' -B '$recipe/asked' -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
      -DTXIPC_TESTS=ON >/dev/null 2>&1"
  if cmake -S "$root" -B "$recipe/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTXIPC_TESTS=OFF \
       -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/recipe.log" 2>&1 &&
     cmake --build "$recipe/release" ${TXIPC_JOBS:+-j "$TXIPC_JOBS"} >>"$work/recipe.log" 2>&1 &&
     cmake --install "$recipe/release" --prefix "$recipe/prefix" >>"$work/recipe.log" 2>&1; then
    ok "Release build with -DTXIPC_TESTS=OFF, installed"
    if cc -Wall -Wextra -Werror "$root/examples/echo.c" -I"$recipe/prefix/include" \
         -L"$recipe/prefix/lib" -lTX_IPC -Wl,-rpath,"$recipe/prefix/lib" -o "$recipe/ipc-echo"; then
      echo_round "recipe example (-lTX_IPC alone)" "" "$recipe/ipc-echo" memory
    else
      fail "linking the example with -lTX_IPC alone"
    fi
  else
    fail "the README's Release build: $(tail -10 "$work/recipe.log")"
  fi

  step "native: cpack"
  if (cd "$linux" && cpack -B "$work/linux/package" >/dev/null); then
    archive="$(ls "$work/linux/package"/TX_IPC-"$version"-*.tar.gz 2>/dev/null | head -1)"
    echo "  $(basename "${archive:-none}")"
    check "the archive holds the library, headers and package" bash -c "tar tzf '$archive' |
      grep -qE '/lib/libTX_IPC.so.$version\$' && tar tzf '$archive' | grep -qE '/include/TX_IPCError.h\$' &&
      tar tzf '$archive' | grep -qE '/lib/cmake/TX_IPC/TX_IPCConfig.cmake\$'"
  else
    fail "cpack of $linux"
  fi
fi

# ---- Windows ----
if [ -n "$win32" ] && [ -f "$win32/CMakeCache.txt" ]; then
  step "Windows install from $win32"
  prefix="$work/win32/prefix"
  cmake --install "$win32" --prefix "$prefix" >/dev/null || fail "cmake --install $win32"
  check "installed files" files_exist "$prefix" bin/TX_IPC.dll bin/TXUTIL32.dll bin/TvDebugHelp.dll \
    bin/txipc.exe include/TX_IPC.h include/TX_IPCError.h lib/libTX_IPC.dll.a lib/TX_IPC.lib \
    lib/cmake/TX_IPC/TX_IPCConfig.cmake lib/pkgconfig/TX_IPC.pc
  # The build's own C compiler (the toolchain file sets it; CMake records it
  # here), and the objdump of the same toolchain (32 or 64 bits).
  cc_win="$(sed -n 's/^set(CMAKE_C_COMPILER "\(.*\)")$/\1/p' "$win32"/CMakeFiles/*/CMakeCCompiler.cmake | head -1)"
  pointer_size="$(sed -n 's/^set(CMAKE_C_SIZEOF_DATA_PTR "\(.*\)")$/\1/p' \
    "$win32"/CMakeFiles/*/CMakeCCompiler.cmake | head -1)"
  check "installed exports" env OBJDUMP="${OBJDUMP:-${cc_win%-gcc*}-objdump}" \
    "$root/scripts/check-exports.sh" "" "$prefix"
  for dll in TX_IPC.dll TXUTIL32.dll TvDebugHelp.dll txipc.exe; do
    file_version="$(strings -el "$prefix/bin/$dll" | grep -A1 -x FileVersion | tail -1)"
    check "$dll version resource $file_version" test "$file_version" = "$version"
  done
  # Microsoft's linker resolves __imp_NAME (x64) or __imp__NAME (x86), and
  # the C++ self-test under its decorated name.
  lib_symbols="$(nm "$prefix/lib/TX_IPC.lib" 2>/dev/null | awk '$2 == "I" { print $3 }')"
  for name in IPCOpen IPCWaitForClientConnection IPCRead IPCWrite IPCClose IPCServerClose \
      IPCOpenEventLog IPCReportEvent IPCReportEventEx IPCCloseEventLog IPCTracing IPCTracingEx \
      IPCEventLogTracing; do
    echo "$lib_symbols" | grep -qE "^__imp__?$name\$" || fail "TX_IPC.lib lacks $name"
  done
  echo "$lib_symbols" | grep -qxF '__imp_?RunTxIPCUnitTests@@YAXXZ' ||
    fail "TX_IPC.lib lacks ?RunTxIPCUnitTests@@YAXXZ"
  ok "TX_IPC.lib imports"

  step "Windows: the prefix moved elsewhere, the example built with mingw"
  moved="$work/win32/moved/elsewhere"
  mkdir -p "$(dirname "$moved")"
  mv "$prefix" "$moved"
  if "$cc_win" -Wall -Wextra -Werror "$root/examples/echo.c" -I"$moved/include" -L"$moved/lib" \
       -lTX_IPC -static-libgcc -o "$work/win32/ipc-echo.exe"; then
    if ! command -v wine >/dev/null; then
      echo "wine not found: the Windows example is built, not run"
    elif [ "$pointer_size" != 4 ] && [ "${TXIPC_WINE64:-0}" != 1 ]; then
      echo "a 64-bit build: the example is built, not run (TXIPC_WINE64=1 runs it with the environment's Wine)"
    else
      [ "$pointer_size" = 4 ] && . "$root/scripts/wine-env.sh"
      # The DLLs are found in the moved prefix's bin folder, through the path.
      WINEPATH="$(winepath -w "$moved/bin" 2>/dev/null)"
      export WINEPATH
      for transport in pipe memory socket; do
        echo_round "mingw example under Wine" wine "$work/win32/ipc-echo.exe" "$transport"
      done
      check "txipc.exe selftest from the moved prefix" \
        bash -c "wine '$moved/bin/txipc.exe' selftest 2>/dev/null | grep -q passed"
      unset WINEPATH
    fi
  else
    fail "building the example with mingw"
  fi

  step "Windows: a consumer built for Microsoft's toolchain (clang-cl, lld-link)"
  # Microsoft's C++ name decoration, an x86 link with /SAFESEH (lld-link's
  # default, as in Visual Studio's x86 projects), against lib/TX_IPC.lib
  # alone; no C runtime, so that no Microsoft library is needed.
  clang_cl="$(command -v clang-cl || ls /usr/bin/clang-cl-* 2>/dev/null | head -1)"
  lld_link="$(command -v lld-link || ls /usr/bin/lld-link-* 2>/dev/null | head -1)"
  llvm_dlltool="$(command -v llvm-dlltool || ls /usr/bin/llvm-dlltool-* 2>/dev/null | head -1)"
  if [ -n "$clang_cl" ] && [ -n "$lld_link" ] && [ -n "$llvm_dlltool" ] && command -v wine >/dev/null &&
     [ "$pointer_size" = 4 ]; then
    msvc="$work/win32/msvc"
    mkdir -p "$msvc"
    cat >"$msvc/consumer.cpp" <<'EOF'
#include <TX_IPC.h>
#include <TX_IPCError.h>
extern "C" __declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
extern "C" int __cdecl entry(void)
{
    RunTxIPCUnitTests();
    IPCHandle client = IPCOpen(0, "txipc-msvc-no-server", IPC_CLIENT | IPC_PIPE, 0, 0);
    ExitProcess(client == 0 && IPCGetLastError() == IPC_ERROR_FILE_NOT_FOUND ? 0 : 1);
    return 0;
}
EOF
    printf 'LIBRARY kernel32.dll\nEXPORTS\nExitProcess@4\nGetLastError@0\nSetLastError@4\n' >"$msvc/kernel32.def"
    if "$llvm_dlltool" -k -m i386 -d "$msvc/kernel32.def" -l "$msvc/kernel32.lib" &&
       "$clang_cl" --target=i686-pc-windows-msvc /nologo /c /O1 /GS- /EHs-c- -I"$moved/include" \
         "$msvc/consumer.cpp" /Fo"$msvc/consumer.obj" >/dev/null &&
       "$lld_link" /nologo /nodefaultlib /entry:entry /subsystem:console /safeseh "$msvc/consumer.obj" \
         "$moved/lib/TX_IPC.lib" "$msvc/kernel32.lib" /out:"$msvc/consumer.exe"; then
      . "$root/scripts/wine-env.sh"
      status=0
      WINEPATH="$(winepath -w "$moved/bin" 2>/dev/null)" timeout 120 wine "$msvc/consumer.exe" \
        >"$msvc/out" 2>&1 || status=$?
      check "the MSVC-built consumer runs under Wine (exit $status)" \
        test $status -eq 0 -a -n "$(grep passed "$msvc/out")"
    else
      fail "linking a consumer against TX_IPC.lib with lld-link /safeseh"
    fi
  else
    echo "clang-cl, lld-link, llvm-dlltool or wine missing (or a 64-bit build): not checked"
  fi

  step "Windows: cpack"
  if (cd "$win32" && cpack -B "$work/win32/package" >/dev/null); then
    archive="$(ls "$work/win32/package"/TX_IPC-"$version"-*.zip 2>/dev/null | head -1)"
    echo "  $(basename "${archive:-none}")"
    listing="$(unzip -l "$archive" 2>/dev/null)"
    for file in bin/TX_IPC.dll bin/TXUTIL32.dll bin/TvDebugHelp.dll include/TX_IPC.h \
        include/TX_IPCError.h lib/libTX_IPC.dll.a lib/TX_IPC.lib; do
      echo "$listing" | grep -qE "/$file\$" || fail "the Windows archive lacks $file"
    done
    ok "the Windows archive holds the DLLs, headers and both import libraries"
  else
    fail "cpack of $win32"
  fi
fi

echo
if [ $failed -eq 0 ]; then echo "test-install.sh: passed"; else echo "test-install.sh: FAILURES (see above)"; fi
exit $failed
