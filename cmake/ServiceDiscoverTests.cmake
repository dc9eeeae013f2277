# service_discover_tests(TARGET [LABELS label...])
# After each build of TARGET, a harness executable, reads its --list and registers every test
# as a CTest test of its own, named TARGET.NAME and run with --exact, so CTest, its JUnit output
# and IDE test explorers see tests by name. Tests marked ignored are registered disabled.
set(SERVICE_DISCOVER_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/discover_tests.cmake")

function(service_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 discover "" "" "LABELS")
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  list(JOIN discover_LABELS "|" labels)
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DEXE=$<TARGET_FILE:${target}>" "-DPREFIX=${target}." "-DLABELS=${labels}"
            "-DOUT=${tests_file}" -P "${SERVICE_DISCOVER_SCRIPT}"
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
