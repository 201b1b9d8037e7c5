# Helpers shared by the folders: warnings, libraries, tests.

function(txipc_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TXIPC_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# txipc_add_library(NAME SOURCES...): a shared library with hidden symbols;
# what it exports is said by its .def (Windows) or version script (Linux).
function(txipc_add_library name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON PREFIX "")
  if(NOT WIN32)
    set_target_properties(${name} PROPERTIES PREFIX "lib")
  endif()
  txipc_warnings(${name})
  if(WIN32)
    # No dependency on the mingw runtime DLLs: a host loads these alone.
    target_link_options(${name} PRIVATE -static-libgcc -static-libstdc++ -static)
  endif()
endfunction()

# Time-out of one test case (seconds); scaled for slow runs by the
# environment's TXIPC_TEST_TIMEOUT_MULTIPLIER at run time, not here.
set(TXIPC_TEST_TIMEOUT 180 CACHE STRING "ctest time-out of a test")

# txipc_add_test(NAME SOURCES...): a GoogleTest executable linked with the
# fixture. Natively every case is its own CTest entry; under Wine the whole
# executable runs once, since each Wine process start is slow.
function(txipc_add_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE txtest_main txtest)
  txipc_warnings(${name})
  if(WIN32)
    target_link_options(${name} PRIVATE -static-libgcc -static-libstdc++ -static)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 1800)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                         PROPERTIES TIMEOUT ${TXIPC_TEST_TIMEOUT})
  endif()
endfunction()
