# SPDX-License-Identifier: MIT
# The key table for the command, the Python binding's build and the tests:
# velkproxy_key_table.h in the build tree expands the library's
# key_table.def, and nothing of the library's internals comes with it.
include(${CMAKE_CURRENT_LIST_DIR}/header_target.cmake)
set(VELKPROXY_KEY_TABLE_DIR ${PROJECT_BINARY_DIR}/key_table)
configure_file(${PROJECT_SOURCE_DIR}/src/record/key_table.def
  ${VELKPROXY_KEY_TABLE_DIR}/velkproxy_key_table.def COPYONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velkproxy_key_table.h.in
  ${VELKPROXY_KEY_TABLE_DIR}/velkproxy_key_table.h COPYONLY)
velkproxy_header_target(velkproxy_key_table ${VELKPROXY_KEY_TABLE_DIR}
  ${CMAKE_CURRENT_LIST_DIR}/key_table_check.c)
