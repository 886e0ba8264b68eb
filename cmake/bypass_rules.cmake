# SPDX-License-Identifier: MIT
# The bypass rules for the command and the tests: velkproxy_bypass_rules.h
# in the build tree is the library's net/bypass_rules.h, which needs nothing
# but the public header.
set(VELKPROXY_BYPASS_RULES_DIR ${PROJECT_BINARY_DIR}/bypass_rules)
configure_file(${PROJECT_SOURCE_DIR}/src/net/bypass_rules.h
  ${VELKPROXY_BYPASS_RULES_DIR}/velkproxy_bypass_rules.h COPYONLY)
add_library(velkproxy_bypass_rules INTERFACE)
target_include_directories(velkproxy_bypass_rules INTERFACE
  ${VELKPROXY_BYPASS_RULES_DIR} ${PROJECT_SOURCE_DIR}/include)

# The header compiles as C.
add_library(velkproxy_bypass_rules_check OBJECT ${CMAKE_CURRENT_LIST_DIR}/bypass_rules_check.c)
set_target_properties(velkproxy_bypass_rules_check PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_link_libraries(velkproxy_bypass_rules_check PRIVATE velkproxy_bypass_rules)
