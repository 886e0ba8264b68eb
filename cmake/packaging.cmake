# Debian packages, one per install component:
#   libvelkproxy4     the shared library, the command and its manual page
#   libvelkproxy-dev  header, .so link, pkg-config and CMake files, the
#                     library's manual page
# Built with `cpack -G DEB` in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libvelkproxy)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "libvelkproxy developers <libvelkproxy@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Install with DESTDIR, so that install-time code (the pkg-config file) sees
# the packages' own prefix rather than the staging directory.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES OFF)

# Listed here rather than taken from the install rules, which the tool's
# directory adds after this file is read.
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The first line of both descriptions.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvelkproxy4)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "The library reads, changes and saves the appliance's proxy configuration
in /etc/proxy.conf and tells programs whether a URL or host goes through
the proxy.  This package holds the shared library and the velkproxy
command.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The shlibs file lets packages built against the library depend on it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvelkproxy-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libvelkproxy4 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "The library reads, changes and saves the appliance's proxy configuration
in /etc/proxy.conf and tells programs whether a URL or host goes through
the proxy.  This package holds what building against it needs: the
header, the .so link, the pkg-config and CMake package files and the
library's manual page.")

include(CPack)
