# Registers a GoogleTest binary's cases with CTest in groups: each group is one process
# that runs up to GROUP cases of one suite, so the suite does not pay a process start
# (and the sanitizer runtime's) per case. Run after the binary is linked:
#   cmake -DTEST_EXECUTABLE=... -DCTEST_FILE=... -DPREFIX=unit/ -DGROUP=8 -DTIMEOUT=120
#         [-DALONE=Suite,Prefix/Suite,...] [-DFIXTURES=Suite=fixture,...] -P unit_test_groups.cmake
# The cases of an ALONE suite, each of which starts programs or runs for seconds, run one
# to a process, so that no group of them is long.
# TIMEOUT is a case's: a group gets it once for each case it runs. A suite named in
# FIXTURES runs only after the CTest fixture that sets up its peer.
# A group's name is PREFIX, the suite, and the first case it runs.

cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listing the cases of ${TEST_EXECUTABLE} failed (${status}):\n${listing}")
endif()

string(REPLACE "," ";" alone "${ALONE}")
string(REPLACE "," ";" fixture_rows "${FIXTURES}")
set(script "")
set(suite "")
set(cases "")

function(flush_group)
  if(cases STREQUAL "")
    return()
  endif()
  list(GET cases 0 first)
  set(filter "")
  foreach(c ${cases})
    string(APPEND filter "${suite}${c}:")
  endforeach()
  string(REGEX REPLACE "\\.$" "" suite_name "${suite}")
  set(name "${PREFIX}${suite_name}/${first}")
  # Each case keeps the time it had alone.
  list(LENGTH cases count)
  math(EXPR timeout "${TIMEOUT} * ${count}")
  set(needs "")
  foreach(row ${fixture_rows})
    if(row MATCHES "^${suite_name}=(.+)$")
      set(needs " FIXTURES_REQUIRED ${CMAKE_MATCH_1}")
    endif()
  endforeach()
  string(APPEND script
         "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
         "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${timeout}${needs})\n")
  set(script "${script}" PARENT_SCOPE)
  set(cases "" PARENT_SCOPE)
endfunction()

string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*\\.)")
    flush_group()
    set(suite "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "\\.$" "" bare "${suite}")
    set(size ${GROUP})
    if(bare IN_LIST alone)
      set(size 1)
    endif()
  elseif(line MATCHES "^  ([^ #]+)")
    list(APPEND cases "${CMAKE_MATCH_1}")
    list(LENGTH cases n)
    if(n GREATER_EQUAL size)
      flush_group()
    endif()
  endif()
endforeach()
flush_group()

file(WRITE "${CTEST_FILE}" "${script}")
