# Installation: the library, its header, pkg-config and a CMake package.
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

configure_file(${PROJECT_SOURCE_DIR}/cmake/velkproxy.pc.in ${PROJECT_BINARY_DIR}/velkproxy.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velkproxy.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
