# Helpers shared by the folders: warnings, libraries, tests.
#
# Targets carry the project's prefix (TX_IPC, TX_IPC_TXUTIL32,
# TX_IPC_test_pipe, ...) so that this tree can sit inside another project
# (add_subdirectory, FetchContent) without a clash; the files they make keep
# their plain names (TX_IPC.dll, libTXUTIL32.so, test_pipe.exe). Libraries
# also have an alias in the TX_IPC:: namespace, the names the installed
# package gives them.

function(txipc_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TXIPC_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# txipc_target_name(VARIABLE NAME): the target that stands for NAME.
function(txipc_target_name variable name)
  if(name STREQUAL PROJECT_NAME)
    set(${variable} ${name} PARENT_SCOPE)
  else()
    set(${variable} ${PROJECT_NAME}_${name} PARENT_SCOPE)
  endif()
endfunction()

# txipc_version_resource(TARGET FILE-NAME DESCRIPTION): on Windows, a
# version resource (windres) with the project's version and the file's name.
function(txipc_version_resource target file_name description)
  if(NOT WIN32)
    return()
  endif()
  set(TXIPC_RC_FILE_NAME ${file_name})
  set(TXIPC_RC_DESCRIPTION ${description})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(TXIPC_RC_FILE_TYPE "0x1L") # VFT_APP
  else()
    set(TXIPC_RC_FILE_TYPE "0x2L") # VFT_DLL
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# txipc_add_library(NAME [DESCRIPTION TEXT] SOURCES...): a shared library
# with hidden symbols; what it exports is said by its .def (Windows) or
# version script (Linux). Target TX_IPC_NAME (TX_IPC for the library
# itself), alias TX_IPC::NAME, file NAME.dll or libNAME.so. Natively it
# carries the project's version and an SONAME of the major version, and
# finds the libraries beside it ($ORIGIN) wherever the folder is copied.
function(txipc_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  txipc_target_name(target ${name})
  add_library(${target} SHARED ${arg_UNPARSED_ARGUMENTS})
  add_library(${PROJECT_NAME}::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} EXPORT_NAME ${name}
                                              CXX_VISIBILITY_PRESET hidden
                                              VISIBILITY_INLINES_HIDDEN ON)
  txipc_warnings(${target})
  if(WIN32)
    # No "lib" prefix: the DLLs have the names the host loads. No
    # dependency on the mingw runtime DLLs: a host loads these alone.
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -static)
    if(NOT arg_DESCRIPTION)
      set(arg_DESCRIPTION "${name}")
    endif()
    txipc_version_resource(${target} ${name}.dll "${arg_DESCRIPTION}")
  else()
    # The same RUNPATH in the build tree as installed: CMake would otherwise
    # pad a shorter build RUNPATH with empty entries, which mean the current
    # folder.
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                                                SOVERSION ${PROJECT_VERSION_MAJOR}
                                                INSTALL_RPATH "$ORIGIN"
                                                BUILD_WITH_INSTALL_RPATH ON)
    # Calls between a library's own functions stay inside it: nothing that
    # another object of the process defines can take their place.
    target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
  endif()
endfunction()

# txipc_version_script(TARGET FILE): natively, the version script that lists
# what the library exports (everything else local).
function(txipc_version_script target file)
  if(WIN32)
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--version-script=${file})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
endfunction()

# Natively, libTX_IPC's private libraries (the POSIX layer and the two host
# stand-ins) are installed in this folder under the library folder, where
# no program's linker looks, and libTX_IPC finds them through its RUNPATH.
set(TXIPC_PRIVATE_DIR_NAME TX_IPC)
set(TXIPC_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/${TXIPC_PRIVATE_DIR_NAME})

# Time-out of one test case (seconds); scaled for slow runs by the
# environment's TXIPC_TEST_TIMEOUT_MULTIPLIER at run time, not here.
set(TXIPC_TEST_TIMEOUT 180 CACHE STRING "ctest time-out of a test")

# txipc_add_test(NAME SOURCES...): a GoogleTest executable linked with the
# fixture; target TX_IPC_NAME, file NAME (NAME.exe). Every test case is its
# own CTest entry, natively and under Wine (the toolchain's
# CMAKE_CROSSCOMPILING_EMULATOR lists and runs the cases), so that a run
# reports each case as it ends. SERIAL FILTER names (a GoogleTest filter)
# the cases that run alone: those that hold or fill what every process of
# the user shares (the shared-memory names registry and its mutex), which
# would make other cases running meanwhile wait or fail.
function(txipc_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SERIAL" "")
  txipc_target_name(target ${name})
  add_executable(${target} ${arg_UNPARSED_ARGUMENTS})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name})
  target_link_libraries(${target} PRIVATE txtest_main txtest)
  txipc_warnings(${target})
  if(WIN32)
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -static)
  endif()
  if(arg_SERIAL)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                         TEST_FILTER "-${arg_SERIAL}"
                         PROPERTIES TIMEOUT ${TXIPC_TEST_TIMEOUT})
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                         TEST_FILTER "${arg_SERIAL}"
                         PROPERTIES TIMEOUT ${TXIPC_TEST_TIMEOUT} RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                         PROPERTIES TIMEOUT ${TXIPC_TEST_TIMEOUT})
  endif()
endfunction()
