# txipc_msvc_import_library(TARGET DEF-FILE): next to the mingw import
# library of a DLL target, an import library for Microsoft's linker
# (lib/NAME.lib), made by dlltool from the DLL's export list. The machine
# type follows the target's pointer size, so the same rule serves 32-bit and
# 64-bit Windows builds.
#
# llvm-dlltool (the LLVM mingw toolchain's dlltool) is preferred: it writes
# the short import members that Microsoft's lib.exe writes. GNU dlltool's
# members carry no safe-exception-handler mark, so a 32-bit link with
# /SAFESEH (the default of Visual Studio's x86 projects, and of lld-link)
# refuses them; it is the fallback when no llvm-dlltool is found.
function(txipc_msvc_import_library target def_file)
  find_program(TXIPC_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-17 llvm-dlltool-16
                                        llvm-dlltool-15 llvm-dlltool-14)
  set(dlltool "${TXIPC_LLVM_DLLTOOL}")
  if(NOT dlltool)
    set(dlltool "${CMAKE_DLLTOOL}")
  endif()
  if(NOT dlltool)
    # The dlltool of the same toolchain: the compiler's name with "dlltool"
    # in place of "gcc" (i686-w64-mingw32-gcc-posix -> i686-w64-mingw32-dlltool).
    get_filename_component(compiler_name "${CMAKE_C_COMPILER}" NAME)
    string(REGEX REPLACE "gcc(-posix|-win32)?(\\.exe)?$" "dlltool" dlltool_name "${compiler_name}")
    find_program(TXIPC_DLLTOOL NAMES ${dlltool_name} dlltool REQUIRED)
    set(dlltool "${TXIPC_DLLTOOL}")
  endif()
  if(NOT TXIPC_LLVM_DLLTOOL AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    message(WARNING "llvm-dlltool not found: ${target}.lib made by GNU dlltool links with "
                    "Microsoft's linker only without /SAFESEH")
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(machine i386:x86-64)
  else()
    set(machine i386)
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  set(lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${name}.lib)
  add_custom_command(OUTPUT ${lib}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}
                     COMMAND "${dlltool}" -m ${machine} -d ${def_file} -D ${name}.dll -l ${lib}
                     DEPENDS ${def_file}
                     COMMENT "Import library for Microsoft's linker: ${name}.lib"
                     VERBATIM)
  add_custom_target(${target}_msvc_import_library ALL DEPENDS ${lib})
  set_property(TARGET ${target} PROPERTY TXIPC_MSVC_IMPORT_LIBRARY ${lib})
endfunction()
