# Registers a GoogleTest binary's cases with CTest in groups: each group is one process
# that runs up to GROUP cases, of one suite or of several small ones in a row, so a case
# does not pay a process start (and the sanitizer runtime's) of its own. Run after the
# binary is linked:
#   cmake -DTEST_EXECUTABLE=... -DCTEST_FILE=... -DPREFIX=unit/ -DGROUP=8 -DTIMEOUT=120
#         [-DALONE=Suite,Prefix/Suite,...] [-DFIXTURES=Suite=fixture,...]
#         -P unit_test_groups.cmake
# The cases of an ALONE suite, each of which starts programs or runs for seconds, run one
# to a process, so that no group of them is long; "Suite:N" runs them N to a process,
# for suites whose cases each start one short program.
# TIMEOUT is a case's: a group gets it once for each case it runs. A suite named in
# FIXTURES runs only after the CTest fixture that sets up its peer.
# A group's name is PREFIX, the first suite and case it runs, then "+" and each further
# suite, so that `ctest -R <suite>` finds every group that runs one of its cases.

cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listing the cases of ${TEST_EXECUTABLE} failed (${status}):\n${listing}")
endif()

string(REPLACE "," ";" alone_rows "${ALONE}")
set(alone "")
foreach(row ${alone_rows})
  if(row MATCHES "^(.*):([0-9]+)$")
    list(APPEND alone "${CMAKE_MATCH_1}")
    set("alone_size_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
  else()
    list(APPEND alone "${row}")
  endif()
endforeach()
string(REPLACE "," ";" fixture_rows "${FIXTURES}")
set(script "")
set(cases "")     # whole names, Suite.Case
set(suites "")    # the suites the group holds, in order

function(flush_group)
  if(cases STREQUAL "")
    return()
  endif()
  list(GET cases 0 first)
  string(REPLACE "." "/" name "${first}")
  list(LENGTH suites nsuites)
  if(nsuites GREATER 1)
    list(SUBLIST suites 1 -1 others)
    list(JOIN others "+" others)
    string(APPEND name "+${others}")
  endif()
  string(REPLACE ";" ":" filter "${cases}")
  # Each case keeps the time it had alone.
  list(LENGTH cases count)
  math(EXPR timeout "${TIMEOUT} * ${count}")
  set(fixtures "")
  foreach(row ${fixture_rows})
    string(REGEX REPLACE "=.*" "" row_suite "${row}")
    if(row_suite IN_LIST suites)
      string(REGEX REPLACE "^[^=]*=" "" row_fixture "${row}")
      list(APPEND fixtures "${row_fixture}")
    endif()
  endforeach()
  set(needs "")
  if(NOT fixtures STREQUAL "")
    list(REMOVE_DUPLICATES fixtures)
    set(needs " FIXTURES_REQUIRED [==[${fixtures}]==]")
  endif()
  string(APPEND script
         "add_test([==[${PREFIX}${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
         "set_tests_properties([==[${PREFIX}${name}]==] PROPERTIES TIMEOUT ${timeout}${needs})\n")
  set(script "${script}" PARENT_SCOPE)
  set(cases "" PARENT_SCOPE)
  set(suites "" PARENT_SCOPE)
endfunction()

# Small suites share a group: most hold fewer cases than a group, and each process
# start under the sanitizers costs seconds.
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(suite_alone FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    # An ALONE suite's cases share a process with no other suite's.
    if(suite_alone OR suite IN_LIST alone)
      flush_group()
    endif()
    if(suite IN_LIST alone)
      set(suite_alone TRUE)
      set(suite_size 1)
      if(DEFINED "alone_size_${suite}")
        set(suite_size "${alone_size_${suite}}")
      endif()
    else()
      set(suite_alone FALSE)
    endif()
  elseif(line MATCHES "^  ([^ #]+)")
    if(suites STREQUAL "" OR NOT suite IN_LIST suites)
      list(APPEND suites "${suite}")
    endif()
    list(APPEND cases "${suite}.${CMAKE_MATCH_1}")
    list(LENGTH cases n)
    if((suite_alone AND n GREATER_EQUAL suite_size) OR n GREATER_EQUAL GROUP)
      flush_group()
    endif()
  endif()
endforeach()
flush_group()

file(WRITE "${CTEST_FILE}" "${script}")
