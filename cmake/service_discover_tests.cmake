# Writes OUT: an add_test for every test that EXE lists, with the settings service_discover_tests
# wrote to SETTINGS. Each entry runs exactly its test and fails when it no longer exists; a
# test's tags are added to its labels. The
# listing is read as JSON, so a name may hold any character CMake would otherwise split or expand
# (; [ ] $ # quotes, ...).
cmake_minimum_required(VERSION 3.25)

include("${SETTINGS}")

execute_process(
  COMMAND "${EXE}" --list --format json
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT "${DISCOVERY_TIMEOUT}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "service_discover_tests: '${EXE} --list --format json' failed (${status}): ${errors}")
endif()
# One object per line: joined, they form one JSON array.
string(STRIP "${listing}" listing)
string(REPLACE "\n" "," listing "${listing}")
set(listing "[${listing}]")
string(JSON count ERROR_VARIABLE json_error LENGTH "${listing}")
if(json_error)
  message(FATAL_ERROR "service_discover_tests: '${EXE} --list --format json' printed no JSON listing: ${json_error}")
endif()

# A bracket argument whose closing mark appears nowhere in `text`.
function(bracket variable text)
  set(equals "=")
  while(text MATCHES "]${equals}]")
    string(APPEND equals "=")
  endwhile()
  set(${variable} "[${equals}[${text}]${equals}]" PARENT_SCOPE)
endfunction()

bracket(exe "${EXE}")
set(extra "")
foreach(argument IN LISTS EXTRA_ARGS)
  bracket(quoted "${argument}")
  string(APPEND extra " ${quoted}")
endforeach()
# A test that skipped itself at run time is Skipped, not Passed: its run ends with a summary of no
# test passed or failed and one ignored, the console's (pretty and terse, whatever verdict
# --fail-if-no-tests gives, an error line after it) or the JSON stream's. Only the end of the
# output counts, as CTest skips on a match anywhere: a failed test whose output quotes such a
# summary stays Failed. No ';' in them: they travel as a CMake list.
set(newline "\n")
set(line "[^${newline}]*${newline}")
set(skip_expressions
    "${newline}test result: [A-Za-z]+[.] 0 passed. 0 failed. 1 ignored. ${line}(error: ${line})?$"
    "${newline}[{]\"type\":\"suite\",\"event\":\"[a-z]+\",\"passed\":0,\"failed\":0,\"ignored\":1,${line}$")
bracket(quoted "${skip_expressions}")
# First, so PROPERTIES may say otherwise.
set(properties " SKIP_REGULAR_EXPRESSION ${quoted}")
foreach(word IN LISTS PROPERTIES)
  bracket(quoted "${word}")
  string(APPEND properties " ${quoted}")
endforeach()
if(LABELS)
  bracket(quoted "${LABELS}")
  string(APPEND properties " LABELS ${quoted}")
endif()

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
  bracket(test "${TEST_PREFIX}${name}")
  bracket(exact "${name}")
  string(APPEND script "add_test(${test} ${exe}${extra} --exact --fail-if-no-tests --xml-output-per-test -- ${exact})\n")
  if(properties)
    string(APPEND script "set_tests_properties(${test} PROPERTIES${properties})\n")
  endif()
  if(ignored)
    string(APPEND script "set_tests_properties(${test} PROPERTIES DISABLED TRUE)\n")
  endif()
  # A tagged test's tags are labels of its own, beside LABELS (named again for any CTest that
  # replaces labels rather than adding to them).
  string(JSON tags ERROR_VARIABLE untagged GET "${listing}" ${index} tags)
  if(NOT untagged)
    set(labels "${LABELS}")
    string(JSON tag_count LENGTH "${tags}")
    math(EXPR last_tag "${tag_count} - 1")
    foreach(tag_index RANGE ${last_tag})
      string(JSON tag GET "${tags}" ${tag_index})
      list(APPEND labels "${tag}")
    endforeach()
    bracket(quoted "${labels}")
    string(APPEND script "set_tests_properties(${test} PROPERTIES LABELS ${quoted})\n")
  endif()
endforeach()
string(JSON expected GET "${listing}" 0 test_count)
if(NOT found EQUAL expected)
  message(FATAL_ERROR "service_discover_tests: ${EXE} listed ${found} tests, but said ${expected}")
endif()
file(WRITE "${OUT}" "${script}")
