# service_discover_tests(TARGET [TEST_PREFIX prefix] [EXTRA_ARGS arg...] [PROPERTIES name value...]
#                        [LABELS label...] [DISCOVERY_TIMEOUT seconds])
#
# After each build of TARGET, a test executable on the service harness, reads its
# `--list --format json` and registers every test as a CTest test of its own, named
# PREFIX + the test's name (PREFIX is "TARGET." unless TEST_PREFIX says otherwise). Each runs
# exactly its test with EXTRA_ARGS, and fails if the test no longer exists; tests marked ignored
# are registered disabled. PROPERTIES and LABELS are set on every test, and a test's tags are
# labels of its own too; with XML_OUTPUT_FILE set, each test writes its JUnit report to a file
# of its own. A listing that fails or takes longer than DISCOVERY_TIMEOUT (default 10 s) fails
# the build.
#
# A test that skips itself at run time (harness::skip) is Skipped in CTest. Changing any argument
# takes effect at the next build (TARGET is linked again, and listed again after it), and TARGET
# may be registered several times, with different prefixes, arguments or labels.
#
# Shipped with the package: found by find_package(service), FetchContent or add_subdirectory.

# A consumer that links service::harness or service::harness_main without turning the harness on
# is told which option to set, instead of CMake's "target was not found", once its top-level
# directory has been read.
function(_service_check_harness_links)
  if(TARGET service::harness)
    return()
  endif()
  set(directories "${CMAKE_SOURCE_DIR}")
  while(directories)
    list(POP_FRONT directories directory)
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${subdirectories})
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      set(libraries "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(libraries ${target} LINK_LIBRARIES)
      endif()
      get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
      foreach(harness IN ITEMS service::harness service::harness_main)
        if(harness IN_LIST libraries OR harness IN_LIST interface)
          message(FATAL_ERROR "${target} links to ${harness}, which is not built: set SERVICE_BUILD_HARNESS "
                              "to ON before adding the service project (set(SERVICE_BUILD_HARNESS ON) before "
                              "FetchContent_MakeAvailable(service) or add_subdirectory)")
        endif()
      endforeach()
    endforeach()
  endwhile()
endfunction()
if(DEFINED SERVICE_BUILD_HARNESS AND NOT SERVICE_BUILD_HARNESS AND NOT PROJECT_IS_TOP_LEVEL)
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _service_check_harness_links)
endif()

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

  if(NOT TARGET service::harness)
    message(FATAL_ERROR "service_discover_tests(${target}): the harness is not built: set SERVICE_BUILD_HARNESS to ON "
                        "before adding the service project")
  endif()

  # Each call has files of its own, so one target may be registered several times.
  get_property(calls TARGET ${target} PROPERTY SERVICE_DISCOVER_CALLS)
  if(NOT calls)
    set(calls 0)
  endif()
  math(EXPR calls "${calls} + 1")
  set_property(TARGET ${target} PROPERTY SERVICE_DISCOVER_CALLS ${calls})
  set(stem "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(suffix "")
  if(calls GREATER 1)
    set(suffix "_${calls}")
  endif()
  string(APPEND stem "${suffix}")
  set(tests_file "${stem}_tests.cmake")
  set(include_file "${stem}_include.cmake")
  set(settings_file "${stem}_discovery.cmake")
  # The settings travel in a file, so lists and any characters in them arrive intact.
  set(settings "")
  foreach(name IN ITEMS TEST_PREFIX EXTRA_ARGS PROPERTIES LABELS DISCOVERY_TIMEOUT)
    set(value "${discover_${name}}")
    string(APPEND settings "set(${name} [==[${value}]==])\n")
  endforeach()
  # Written only when it changed; TARGET links again when it did, and the listing after the link
  # then writes the tests with the new settings.
  set(previous "")
  if(EXISTS "${settings_file}")
    file(READ "${settings_file}" previous)
  endif()
  if(NOT previous STREQUAL settings)
    file(WRITE "${settings_file}" "${settings}")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${settings_file}")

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
       "  add_test(${target}_NOT_BUILT${suffix} ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
