# service_discover_tests(TARGET [TEST_PREFIX prefix] [EXTRA_ARGS arg...] [PROPERTIES name value...]
#                        [LABELS label...] [DISCOVERY_TIMEOUT seconds])
#
# After each build of TARGET, a test executable on the service harness, reads its
# `--list --format json` and registers every test as a CTest test of its own, named
# PREFIX + the test's name (PREFIX is "TARGET." unless TEST_PREFIX says otherwise). Each runs
# exactly its test with EXTRA_ARGS, and fails if the test no longer exists; tests marked ignored
# are registered disabled. PROPERTIES and LABELS are set on every test; with XML_OUTPUT_FILE set,
# each test writes its JUnit report to a file of its own. A listing that fails or takes longer
# than DISCOVERY_TIMEOUT (default 10 s) fails the build.
#
# Shipped with the package: found by find_package(service), FetchContent or add_subdirectory.

function(service_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 discover "" "TEST_PREFIX;DISCOVERY_TIMEOUT" "EXTRA_ARGS;PROPERTIES;LABELS")
  if(discover_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "service_discover_tests: unexpected arguments ${discover_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED discover_TEST_PREFIX)
    set(discover_TEST_PREFIX "${target}.")
  endif()
  if(NOT discover_DISCOVERY_TIMEOUT)
    set(discover_DISCOVERY_TIMEOUT 10)
  endif()
  list(LENGTH discover_PROPERTIES property_words)
  math(EXPR odd "${property_words} % 2")
  if(odd)
    message(FATAL_ERROR "service_discover_tests: PROPERTIES takes name value pairs")
  endif()

  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  set(settings_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_discovery.cmake")
  # The settings travel in a file, so lists and any characters in them arrive intact.
  set(settings "")
  foreach(name IN ITEMS TEST_PREFIX EXTRA_ARGS PROPERTIES LABELS DISCOVERY_TIMEOUT)
    set(value "${discover_${name}}")
    string(APPEND settings "set(${name} [==[${value}]==])\n")
  endforeach()
  file(WRITE "${settings_file}" "${settings}")

  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DEXE=$<TARGET_FILE:${target}>" "-DSETTINGS=${settings_file}" "-DOUT=${tests_file}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/service_discover_tests.cmake"
    BYPRODUCTS "${tests_file}"
    VERBATIM)
  file(WRITE "${include_file}"
       "if(EXISTS \"${tests_file}\")\n"
       "  include(\"${tests_file}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
