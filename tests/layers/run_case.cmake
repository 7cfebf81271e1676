# Runs a layer check on one small tree, tests/layers/<case>: the core's check on its map
# layers.txt and its files under src/, or, for a case with a core/ of its own, the check
# around the core on its core/, stdlib/ and src/. The case's `expect` holds "ok", or the
# lines the failure must show.
#   cmake -DCASE=<dir> -DCHECK=<core/check_layers.cmake> -DOUTER_CHECK=<core/check_outer_layers.cmake>
#         -P run_case.cmake
cmake_minimum_required(VERSION 3.20)

if(IS_DIRECTORY ${CASE}/core)
  set(command ${CMAKE_COMMAND} -DROOT=${CASE} -P ${OUTER_CHECK})
else()
  set(command ${CMAKE_COMMAND} -DLAYER_MAP=${CASE}/layers.txt -DSOURCE_DIR=${CASE}/src -P ${CHECK})
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(APPEND out "${err}")
file(STRINGS ${CASE}/expect wants)
if(wants STREQUAL "ok")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the check failed on a tree that keeps the rule:\n${out}")
  endif()
  return()
endif()
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a tree that breaks the rule:\n${out}")
endif()
foreach(want IN LISTS wants)
  string(FIND "${out}" "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check's report lacks \"${want}\":\n${out}")
  endif()
endforeach()
