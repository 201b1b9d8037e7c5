# Man pages, made at build time from the Markdown in docs/ so that they
# never drift from it: txipc(1) from docs/txipc.md, TX_IPC(3) from
# docs/api/conventions.md and one section-3 page per function from
# docs/api/<function>.md, by pandoc with the filter cmake/man-page.lua.
# Installed under share/man. Natively only; by default where pandoc is
# found (-DTXIPC_MAN=ON asks for them and fails without pandoc).
if(WIN32)
  return()
endif()
find_program(TXIPC_PANDOC pandoc)
set(txipc_man_default ON)
if(NOT DEFINED TXIPC_MAN AND NOT TXIPC_PANDOC)
  set(txipc_man_default OFF)
  message(STATUS "pandoc not found: no man pages (-DTXIPC_MAN=ON asks for them)")
endif()
option(TXIPC_MAN "Make and install the man pages (needs pandoc)" ${txipc_man_default})
if(NOT TXIPC_MAN)
  return()
endif()
if(NOT TXIPC_PANDOC)
  message(FATAL_ERROR "TXIPC_MAN is on but pandoc was not found")
endif()

set(txipc_man_dir ${PROJECT_BINARY_DIR}/man)
set(txipc_man_filter ${PROJECT_SOURCE_DIR}/cmake/man-page.lua)
set(txipc_man_pages)
set(txipc_functions IPCOpen IPCWaitForClientConnection IPCRead IPCWrite IPCClose IPCServerClose
                    IPCOpenEventLog IPCReportEvent IPCReportEventEx IPCCloseEventLog IPCTracing
                    IPCTracingEx IPCEventLogTracing RunTxIPCUnitTests)

# txipc_man_page(NAME SECTION SOURCE SEE-ALSO [pandoc -M arguments...])
function(txipc_man_page name section source see_also)
  set(page ${txipc_man_dir}/man${section}/${name}.${section})
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${txipc_man_dir}/man${section}
    COMMAND ${TXIPC_PANDOC} --from markdown --to man --standalone
            --lua-filter ${txipc_man_filter} -M name=${name} -M section=${section}
            -M "header=TX_IPC Manual" -M "footer=TX_IPC ${PROJECT_VERSION}"
            -M "see_also=${see_also}" ${ARGN} -o ${page} ${source}
    DEPENDS ${source} ${txipc_man_filter}
    COMMENT "Man page ${name}(${section})"
    VERBATIM)
  set(txipc_man_pages ${txipc_man_pages} ${page} PARENT_SCOPE)
endfunction()

set(txipc_all_functions "TX_IPC(3)")
foreach(function ${txipc_functions})
  string(APPEND txipc_all_functions ", ${function}(3)")
endforeach()

txipc_man_page(txipc 1 ${PROJECT_SOURCE_DIR}/docs/txipc.md "${txipc_all_functions}"
               -M "description=serve, send, list, trace and measure TX_IPC connections"
               "-M" "synopsis=txipc COMMAND [OPTION...] [ARGUMENT...] | txipc COMMAND --help | txipc --help | txipc --version")
txipc_man_page(TX_IPC 3 ${PROJECT_SOURCE_DIR}/docs/api/conventions.md
               "${txipc_all_functions}, txipc(1)" -M include=TX_IPC.h
               -M "description=message-oriented IPC over named pipes, shared memory and TCP sockets: results, last error, handles, threads, closes"
               "-M" "synopsis=#include <TX_IPC.h> | #include <TX_IPCError.h> | | cc program.c $(pkg-config --cflags --libs TX_IPC)    (-lTX_IPC)")
foreach(function ${txipc_functions})
  txipc_man_page(${function} 3 ${PROJECT_SOURCE_DIR}/docs/api/${function}.md
                 "TX_IPC(3), txipc(1)" -M include=TX_IPC.h)
endforeach()

add_custom_target(TX_IPC_man ALL DEPENDS ${txipc_man_pages})
if(TXIPC_INSTALL)
  install(DIRECTORY ${txipc_man_dir}/man1 DESTINATION ${CMAKE_INSTALL_MANDIR} COMPONENT runtime)
  install(DIRECTORY ${txipc_man_dir}/man3 DESTINATION ${CMAKE_INSTALL_MANDIR}
          COMPONENT development)
endif()
