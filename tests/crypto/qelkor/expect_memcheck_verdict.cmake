# Runs one memcheck command that must be caught: memcheck's own error exit
# code and its report of a use of secret (undefined) bytes are both needed,
# so a crash or a program that merely prints the word does not pass.
# Usage: cmake -DEXIT_CODE=42 -P expect_memcheck_verdict.cmake -- valgrind ... program args
set(COMMAND "")
set(_take OFF)
math(EXPR _last "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${_last})
  if(_take)
    list(APPEND COMMAND "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(_take ON)
  endif()
endforeach()
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc STREQUAL "${EXIT_CODE}")
  message(FATAL_ERROR "memcheck exited with '${rc}', not its error code ${EXIT_CODE}")
endif()
if(NOT err MATCHES "depends on uninitialised value|Use of uninitialised value")
  message(FATAL_ERROR "memcheck reported no use of secret bytes")
endif()
