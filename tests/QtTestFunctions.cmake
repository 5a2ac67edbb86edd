# Lists the test functions of a built Qt Test program (its -functions option) and writes its CTest
# entries into OUT: the functions in order, split into one entry per SECONDS of the program's
# COST (at least one), each entry one process that runs its functions in turn; a function listed in
# WAITING is an entry of its own. A long program's parts then run side by side, while a short
# program is one process: each process of a window test starts Qt, its windows and the fixtures it
# makes once (a produced station) anew, which under the sanitizers cost about a second of CPU an
# entry when every function was an entry of its own. Run after each link of the program.
#   TEST_EXE  the program          TEST_NAME  the name of its entries ("<TEST_NAME>:<function>",
#                                             "<TEST_NAME>:<first function>+<how many more>")
#   OUT       the file to write    COST       the program's seconds, shared among its entries
#   SECONDS   the most seconds of COST in one entry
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
# One entry: its name, its functions, its CTest slots and its cost (its share of COST if empty).
function(fenmora_entry name functions slots cost)
  list(LENGTH functions _n)
  math(EXPR _entry_cost "(${COST} * ${_n} + ${_count} - 1) / ${_count}")
  if(NOT cost STREQUAL "")
    set(_entry_cost ${cost})
  endif()
  set(_args "")
  foreach(_function IN LISTS functions)
    string(APPEND _args " [=[${_function}]=]")
  endforeach()
  string(APPEND _text
    "add_test([=[${name}]=] [=[${TEST_EXE}]=] -platform offscreen${_args})\n"
    "set_tests_properties([=[${name}]=] PROPERTIES TIMEOUT ${TIMEOUT} COST ${_entry_cost} PROCESSORS ${slots}"
    " WORKING_DIRECTORY [=[${WORKING_DIRECTORY}]=] ENVIRONMENT [=[${_environment}]=])\n")
  set(_text "${_text}" PARENT_SCOPE)
endfunction()
set(_busy)
foreach(_function IN LISTS _functions)
  if("${TEST_NAME}:${_function}" IN_LIST _waiting)
    # Its program's whole cost: CTest starts it among the first, so that its wait goes on beside
    # the busy entries instead of ending the run alone (a watchdog's minute).
    fenmora_entry("${TEST_NAME}:${_function}" "${_function}" 1 ${COST})
  else()
    list(APPEND _busy ${_function})
  endif()
endforeach()
list(LENGTH _busy _busy_count)
if(_busy_count GREATER 0)
  math(EXPR _parts "(${COST} + ${SECONDS} - 1) / ${SECONDS}")
  if(_parts LESS 1)
    set(_parts 1)
  endif()
  if(_parts GREATER _busy_count)
    set(_parts ${_busy_count})
  endif()
  math(EXPR _last_part "${_parts} - 1")
  foreach(_part RANGE ${_last_part})
    math(EXPR _from "${_part} * ${_busy_count} / ${_parts}")
    math(EXPR _to "(${_part} + 1) * ${_busy_count} / ${_parts}")
    math(EXPR _length "${_to} - ${_from}")
    list(SUBLIST _busy ${_from} ${_length} _these)
    list(GET _these 0 _first)
    set(_name "${TEST_NAME}:${_first}")
    if(_length GREATER 1)
      math(EXPR _more "${_length} - 1")
      set(_name "${_name}+${_more}")
    endif()
    fenmora_entry("${_name}" "${_these}" 2 "")
  endforeach()
endif()
# Written only when it changes, so that a relink that changed no function leaves CTest's file alone.
set(_old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" _old)
endif()
if(NOT _old STREQUAL _text)
  file(WRITE "${OUT}" "${_text}")
endif()
