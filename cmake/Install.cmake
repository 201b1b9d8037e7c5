# What `cmake --install` puts into a prefix, and the cpack archive of it.
#
# Linux: lib/libTX_IPC.so.1, the one library a program links; its private
# libraries (libw32posix, libTXUTIL32, libTvDebugHelp) in lib/TX_IPC/,
# found through libTX_IPC's RUNPATH $ORIGIN/TX_IPC and each other's
# $ORIGIN, and without the .so names a linker would look for; bin/txipc
# (RUNPATH $ORIGIN/../lib and $ORIGIN/../lib/TX_IPC); include/TX_IPC.h and
# TX_IPCError.h, the CMake package lib/cmake/TX_IPC (find_package(TX_IPC)
# gives TX_IPC::TX_IPC) and lib/pkgconfig/TX_IPC.pc, all relative to the
# prefix so that a copy of it works anywhere; the man pages in share/man.
# "lib" is the library folder the prefix's convention gives
# (CMAKE_INSTALL_LIBDIR, lib/<multiarch> for a Debian package).
# Windows: bin/TX_IPC.dll, TXUTIL32.dll, TvDebugHelp.dll and txipc.exe, the
# headers, lib/libTX_IPC.dll.a for mingw and lib/TX_IPC.lib for Microsoft's
# linker, and the same CMake package and pkg-config file for mingw.
include(CMakePackageConfigHelpers)

set(txipc_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/TX_IPC)

if(WIN32)
  set(txipc_libraries TX_IPC TX_IPC_TXUTIL32 TX_IPC_TvDebugHelp)
else()
  set(txipc_libraries TX_IPC)
  install(TARGETS TX_IPC_w32posix TX_IPC_TXUTIL32 TX_IPC_TvDebugHelp
          LIBRARY DESTINATION ${TXIPC_PRIVATE_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
endif()
install(TARGETS ${txipc_libraries} TX_IPC_txipc
        EXPORT TX_IPCTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(WIN32)
  get_target_property(txipc_msvc_lib TX_IPC TXIPC_MSVC_IMPORT_LIBRARY)
  install(FILES ${txipc_msvc_lib} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()

install(EXPORT TX_IPCTargets NAMESPACE TX_IPC:: DESTINATION ${txipc_cmake_dir}
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TX_IPCConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/TX_IPCConfig.cmake
                              INSTALL_DESTINATION ${txipc_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TX_IPCConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TX_IPCConfig.cmake
              ${PROJECT_BINARY_DIR}/TX_IPCConfigVersion.cmake
        DESTINATION ${txipc_cmake_dir} COMPONENT development)

# pkg-config: the prefix is found from the file's own place (pcfiledir).
if(WIN32)
  set(TXIPC_PC_LIBS "-lTX_IPC")
  set(TXIPC_PC_LIBS_PRIVATE_LINE "Libs.private: -lws2_32")
else()
  # The private libraries come with libTX_IPC's own dependencies.
  set(TXIPC_PC_LIBS "-lTX_IPC")
  set(TXIPC_PC_LIBS_PRIVATE_LINE "")
endif()
# A build for /usr (a distribution's package) names it as it is, so that
# pkg-config sees its own system folders and leaves them out of the flags.
file(RELATIVE_PATH txipc_pc_relative
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(TXIPC_PC_PREFIX "/usr")
else()
  set(TXIPC_PC_PREFIX "\${pcfiledir}/${txipc_pc_relative}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/TX_IPC.pc.in ${PROJECT_BINARY_DIR}/TX_IPC.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/TX_IPC.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

# The example's source, for a consumer to start from.
install(FILES ${PROJECT_SOURCE_DIR}/examples/echo.c ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
              ${PROJECT_SOURCE_DIR}/examples/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/TX_IPC/examples COMPONENT development)

# cpack: one archive of the whole prefix, TX_IPC-<version>-<system>.tar.gz
# natively and .zip for Windows (win32 or win64). Only when this tree is the
# project: inside another one, its packaging is the other's.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_PACKAGE_NAME TX_IPC)
set(CPACK_PACKAGE_VENDOR Torvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
