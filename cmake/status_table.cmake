# SPDX-License-Identifier: MIT
# The status table for the Python binding's build and the tests:
# velkproxy_status_table.h in the build tree expands the library's
# status_table.def, and nothing of the library's internals comes with it.
include(${CMAKE_CURRENT_LIST_DIR}/header_target.cmake)
set(VELKPROXY_STATUS_TABLE_DIR ${PROJECT_BINARY_DIR}/status_table)
configure_file(${PROJECT_SOURCE_DIR}/src/conf/status_table.def
  ${VELKPROXY_STATUS_TABLE_DIR}/velkproxy_status_table.def COPYONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velkproxy_status_table.h.in
  ${VELKPROXY_STATUS_TABLE_DIR}/velkproxy_status_table.h COPYONLY)
velkproxy_header_target(velkproxy_status_table ${VELKPROXY_STATUS_TABLE_DIR}
  ${CMAKE_CURRENT_LIST_DIR}/status_table_check.c)
