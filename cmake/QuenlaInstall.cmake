# The CMake package, for two kinds of users.
#
# The build tree: quenlaConfig.cmake, its version file and quenlaTargets.cmake
# (an export of the build tree's quenla::quenla) are written into the build
# folder, so that another project can use this build without installing it
# (find_package(quenla) with quenla_DIR set to the build folder).
#
# The prefix, when QUENLA_INSTALL is on (the default in a top-level build):
# `cmake --install` puts there quenla.h and quenla_version.h, the shared
# library with its SONAME links, the same package (find_package gives
# quenla::quenla) and quenla.pc. The library's dependencies are private to
# it, so the package needs nothing else found. Component Runtime holds the
# versioned library file and its SONAME link; Development the rest.
#
# tests/install builds a C program against both.
include(CMakePackageConfigHelpers)

set(QUENLA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quenla)
set(QUENLA_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quenlaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quenlaConfig.cmake INSTALL_DESTINATION ${QUENLA_CMAKE_DIR})
# Versions with the same major number are compatible, as the SONAME says.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quenlaConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
export(TARGETS quenla_c NAMESPACE quenla:: FILE ${PROJECT_BINARY_DIR}/quenlaTargets.cmake)

if(NOT QUENLA_INSTALL)
  return()
endif()

install(TARGETS quenla_c EXPORT quenlaTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
          NAMELINK_COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/include/quenla.h
              ${QUENLA_GENERATED_INCLUDE_DIR}/quenla_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

install(EXPORT quenlaTargets NAMESPACE quenla:: DESTINATION ${QUENLA_CMAKE_DIR}
        COMPONENT Development)
install(FILES ${PROJECT_BINARY_DIR}/quenlaConfig.cmake
              ${PROJECT_BINARY_DIR}/quenlaConfigVersion.cmake
        DESTINATION ${QUENLA_CMAKE_DIR} COMPONENT Development)

# quenla.pc finds the prefix from its own place (${pcfiledir}), so that it
# stays right under `cmake --install --prefix` or a moved tree, as the CMake
# package does; absolute install folders are written as they are.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(QUENLA_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(QUENLA_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(QUENLA_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
  file(RELATIVE_PATH up /root/${QUENLA_PKGCONFIG_DIR} /root)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(QUENLA_PC_PREFIX "\${pcfiledir}/${up}")
  set(QUENLA_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(QUENLA_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/quenla.pc.in ${PROJECT_BINARY_DIR}/quenla.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quenla.pc DESTINATION ${QUENLA_PKGCONFIG_DIR}
        COMPONENT Development)
