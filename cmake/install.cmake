# SPDX-License-Identifier: MIT
# Installation: the library, its header, pkg-config and a CMake package, in
# two components: `runtime` (what programs need to run) and `development`
# (what is needed to build against the library).
include(CMakePackageConfigHelpers)

install(TARGETS velkproxy EXPORT velkproxyTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(EXPORT velkproxyTargets NAMESPACE velkproxy::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velkproxy COMPONENT development)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/velkproxyConfig.cmake.in
  ${PROJECT_BINARY_DIR}/velkproxyConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velkproxy)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/velkproxyConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velkproxyConfig.cmake
              ${PROJECT_BINARY_DIR}/velkproxyConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velkproxy COMPONENT development)

# The pkg-config file names absolute directories, so it is written when it
# is installed: the prefix is then the one of `cmake --install --prefix`, or
# the packages' /usr (installed with DESTDIR), not the one the build was configured with.
set(VELKPROXY_PC_IN ${PROJECT_SOURCE_DIR}/cmake/velkproxy.pc.in)
set(VELKPROXY_PC_OUT ${PROJECT_BINARY_DIR}/pkgconfig-install/velkproxy.pc)
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(VELKPROXY_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(VELKPROXY_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VELKPROXY_PC_DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(VELKPROXY_PC_DESTINATION "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
install(CODE "
  set(VELKPROXY_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(VELKPROXY_PC_LIBDIR [=[${VELKPROXY_PC_LIBDIR}]=])
  set(VELKPROXY_PC_INCLUDEDIR [=[${VELKPROXY_PC_INCLUDEDIR}]=])
  set(VELKPROXY_PC_DESCRIPTION [=[${PROJECT_DESCRIPTION}]=])
  set(VELKPROXY_PC_VERSION [=[${PROJECT_VERSION}]=])
  configure_file([=[${VELKPROXY_PC_IN}]=] [=[${VELKPROXY_PC_OUT}]=] @ONLY)
  file(INSTALL DESTINATION \"${VELKPROXY_PC_DESTINATION}\"
       TYPE FILE FILES [=[${VELKPROXY_PC_OUT}]=])
" COMPONENT development)

# The manual page of the library, and one page per exported function that
# sources it, so that `man VELKProxyGetAddrByUrl` finds it.  The command's
# page comes with the command.
install(FILES ${PROJECT_SOURCE_DIR}/man/velkproxy.3
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
file(STRINGS ${VELKPROXY_VERSION_SCRIPT} VELKPROXY_EXPORTS REGEX "^ *[A-Za-z0-9_]+;$")
set(VELKPROXY_MAN_LINKS)
foreach(line IN LISTS VELKPROXY_EXPORTS)
  string(STRIP "${line}" name)
  string(REPLACE ";" "" name "${name}")
  set(page ${PROJECT_BINARY_DIR}/man3/${name}.3)
  file(CONFIGURE OUTPUT ${page} CONTENT ".so man3/velkproxy.3\n")
  list(APPEND VELKPROXY_MAN_LINKS ${page})
endforeach()
install(FILES ${VELKPROXY_MAN_LINKS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
