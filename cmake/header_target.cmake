# SPDX-License-Identifier: MIT
# A header made in the build tree for the command and the tests: `name` is an
# INTERFACE target of `dir` and the public header, and `name`_check compiles
# `check_source` as C against it, so that the header stays a C header.
include_guard(GLOBAL)

function(velkproxy_header_target name dir check_source)
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${dir} ${PROJECT_SOURCE_DIR}/include)
  add_library(${name}_check OBJECT ${check_source})
  set_target_properties(${name}_check PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
  target_link_libraries(${name}_check PRIVATE ${name})
endfunction()
