# SPDX-License-Identifier: MIT
# The key table for the command, the Python binding's build and the tests:
# velkproxy_key_table.h in the build tree expands the library's
# key_table.def, and nothing of the library's internals comes with it.
set(VELKPROXY_KEY_TABLE_DIR ${PROJECT_BINARY_DIR}/key_table)
configure_file(${PROJECT_SOURCE_DIR}/src/record/key_table.def
  ${VELKPROXY_KEY_TABLE_DIR}/velkproxy_key_table.def COPYONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velkproxy_key_table.h.in
  ${VELKPROXY_KEY_TABLE_DIR}/velkproxy_key_table.h COPYONLY)
add_library(velkproxy_key_table INTERFACE)
target_include_directories(velkproxy_key_table INTERFACE
  ${VELKPROXY_KEY_TABLE_DIR} ${PROJECT_SOURCE_DIR}/include)

# The header compiles as C, and its rows are the ones the library uses.
add_library(velkproxy_key_table_check OBJECT ${CMAKE_CURRENT_LIST_DIR}/key_table_check.c)
set_target_properties(velkproxy_key_table_check PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_link_libraries(velkproxy_key_table_check PRIVATE velkproxy_key_table)
