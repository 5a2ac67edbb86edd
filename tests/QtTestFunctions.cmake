# Lists the test functions of a built Qt Test program (its -functions option) and writes one CTest
# entry per function into OUT, so that the functions of a long program run side by side and a
# table added to one of them costs only its own entry. Run after each link of the program.
#   TEST_EXE  the program          TEST_NAME  the name of its entries ("<TEST_NAME>:<function>")
#   OUT       the file to write    COST       the program's seconds, shared among its entries
#   TIMEOUT, ENVIRONMENT (";" as "|"), WORKING_DIRECTORY: as the program's own entry would have
#   WAITING   "<program>:<function>" entries ("|" between them) that take one CTest slot, not two
cmake_minimum_required(VERSION 3.16)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen "ASAN_OPTIONS=detect_leaks=0"
          ${TEST_EXE} -platform offscreen -functions
  OUTPUT_VARIABLE _listed ERROR_VARIABLE _errors RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXE} -functions failed (${_result}): ${_errors}")
endif()
string(REPLACE "\n" ";" _lines "${_listed}")
set(_functions)
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
    list(APPEND _functions ${CMAKE_MATCH_1})
  endif()
endforeach()
list(LENGTH _functions _count)
if(_count EQUAL 0)
  message(FATAL_ERROR "${TEST_EXE} -functions listed no test function")
endif()
math(EXPR _cost "(${COST} + ${_count} - 1) / ${_count}")
string(REPLACE "|" ";" _environment "${ENVIRONMENT}")
string(REPLACE "|" ";" _waiting "${WAITING}")
# A listed function the program no longer has is a stale list, not a slot to ignore.
foreach(_entry IN LISTS _waiting)
  if(_entry MATCHES "^${TEST_NAME}:(.+)$")
    set(_wanted ${CMAKE_MATCH_1})
    if(NOT _wanted IN_LIST _functions)
      message(FATAL_ERROR "${TEST_NAME} has no test function ${_wanted} (FENMORA_WAITING_WINDOW_TESTS)")
    endif()
  endif()
endforeach()
set(_text "")
foreach(_function IN LISTS _functions)
  set(_slots 2)
  if("${TEST_NAME}:${_function}" IN_LIST _waiting)
    set(_slots 1)
  endif()
  string(APPEND _text
    "add_test([=[${TEST_NAME}:${_function}]=] [=[${TEST_EXE}]=] -platform offscreen [=[${_function}]=])\n"
    "set_tests_properties([=[${TEST_NAME}:${_function}]=] PROPERTIES TIMEOUT ${TIMEOUT} COST ${_cost} PROCESSORS ${_slots}"
    " WORKING_DIRECTORY [=[${WORKING_DIRECTORY}]=] ENVIRONMENT [=[${_environment}]=])\n")
endforeach()
# Written only when it changes, so that a relink that changed no function leaves CTest's file alone.
set(_old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" _old)
endif()
if(NOT _old STREQUAL _text)
  file(WRITE "${OUT}" "${_text}")
endif()
