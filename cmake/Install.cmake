# cmake --install: the library (shared and static), its header, a CMake
# package (find_package(Ostrevane) gives Ostrevane::ostrevane and
# Ostrevane::ostrevane_static), a pkg-config file, the program, its
# manual page and the format's description.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# INCLUDES gives the installed targets the header's directory wherever
# CMAKE_INSTALL_INCLUDEDIR puts it.
install(TARGETS ostrevane ostrevane_static EXPORT OstrevaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS ostrevane_program RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/ostrevane/ostrevane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ostrevane)
configure_file(doc/ostrevane.1.in ${CMAKE_CURRENT_BINARY_DIR}/ostrevane.1 @ONLY)  # the version
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ostrevane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The format the header refers to, for readers of the installed header.
install(FILES doc/format.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(OSTREVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ostrevane)
install(EXPORT OstrevaneTargets NAMESPACE Ostrevane:: DESTINATION ${OSTREVANE_CMAKE_DIR})
configure_package_config_file(cmake/OstrevaneConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/OstrevaneConfig.cmake INSTALL_DESTINATION ${OSTREVANE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/OstrevaneConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/OstrevaneConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/OstrevaneConfigVersion.cmake DESTINATION ${OSTREVANE_CMAKE_DIR})

# The .pc file finds its prefix from its own place, so the installed tree
# can be moved (or installed with --prefix) and still be found.
file(RELATIVE_PATH OSTREVANE_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
string(REGEX REPLACE "/$" "" OSTREVANE_PC_TO_PREFIX "${OSTREVANE_PC_TO_PREFIX}")
configure_file(cmake/ostrevane.pc.in ${CMAKE_CURRENT_BINARY_DIR}/ostrevane.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ostrevane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
