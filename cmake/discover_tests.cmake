# Writes OUT: an add_test for every test that EXE lists, named PREFIX + the test's name, which
# runs exactly that test and fails when it no longer exists. The listing is read as JSON, so a
# name may hold any character CMake would otherwise split or expand (; [ ] $ # quotes, ...).
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${EXE}" --list --format json
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --list --format json failed (${status}): ${errors}")
endif()
# One object per line: joined, they form one JSON array.
string(STRIP "${listing}" listing)
string(REPLACE "\n" "," listing "${listing}")
set(listing "[${listing}]")
string(JSON count LENGTH "${listing}")
string(REPLACE "|" ";" labels "${LABELS}")

# A bracket argument whose closing mark appears nowhere in `text`.
function(bracket variable text)
  set(equals "=")
  while(text MATCHES "]${equals}]")
    string(APPEND equals "=")
  endwhile()
  set(${variable} "[${equals}[${text}]${equals}]" PARENT_SCOPE)
endfunction()

set(script "")
set(found 0)
math(EXPR last "${count} - 1")
foreach(index RANGE 1 ${last})
  string(JSON type GET "${listing}" ${index} type)
  if(NOT type STREQUAL "test")
    continue()
  endif()
  math(EXPR found "${found} + 1")
  string(JSON name GET "${listing}" ${index} name)
  string(JSON ignored GET "${listing}" ${index} ignored)
  bracket(test "${PREFIX}${name}")
  bracket(exe "${EXE}")
  bracket(exact "${name}")
  string(APPEND script "add_test(${test} ${exe} --exact --fail-if-no-tests -- ${exact})\n")
  if(labels)
    bracket(label_list "${labels}")
    string(APPEND script "set_tests_properties(${test} PROPERTIES LABELS ${label_list})\n")
  endif()
  if(ignored)
    string(APPEND script "set_tests_properties(${test} PROPERTIES DISABLED TRUE)\n")
  endif()
endforeach()
string(JSON expected GET "${listing}" 0 test_count)
if(NOT found EQUAL expected)
  message(FATAL_ERROR "${EXE} listed ${found} tests, but said ${expected}")
endif()
file(WRITE "${OUT}" "${script}")
