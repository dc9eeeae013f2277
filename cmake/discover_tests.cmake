# Writes OUT: an add_test for every test that EXE lists, named PREFIX + the test's name.
cmake_minimum_required(VERSION 3.25)

function(list_tests variable)
  execute_process(
    COMMAND "${EXE}" --list --quiet ${ARGN}
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${EXE} --list failed (${status}): ${errors}")
  endif()
  string(REGEX MATCHALL "[^\n]+: test" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ": test$" "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${variable} "${names}" PARENT_SCOPE)
endfunction()

list_tests(all_tests)
list_tests(ignored_tests --ignored)
string(REPLACE "|" ";" labels "${LABELS}")

set(script "")
foreach(name IN LISTS all_tests)
  set(test "${PREFIX}${name}")
  string(APPEND script "add_test([==[${test}]==] [==[${EXE}]==] --exact -- [==[${name}]==])\n")
  if(labels)
    string(APPEND script "set_tests_properties([==[${test}]==] PROPERTIES LABELS [==[${labels}]==])\n")
  endif()
  if(name IN_LIST ignored_tests)
    string(APPEND script "set_tests_properties([==[${test}]==] PROPERTIES DISABLED TRUE)\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${script}")
