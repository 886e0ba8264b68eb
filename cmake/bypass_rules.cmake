# SPDX-License-Identifier: MIT
# The bypass rules for the command and the tests: velkproxy_bypass_rules.h
# in the build tree is the library's net/bypass_rules.h, which needs nothing
# but the public header.
include(${CMAKE_CURRENT_LIST_DIR}/header_target.cmake)
set(VELKPROXY_BYPASS_RULES_DIR ${PROJECT_BINARY_DIR}/bypass_rules)
configure_file(${PROJECT_SOURCE_DIR}/src/net/bypass_rules.h
  ${VELKPROXY_BYPASS_RULES_DIR}/velkproxy_bypass_rules.h COPYONLY)
velkproxy_header_target(velkproxy_bypass_rules ${VELKPROXY_BYPASS_RULES_DIR}
  ${CMAKE_CURRENT_LIST_DIR}/bypass_rules_check.c)
