# Builds and runs a consumer project in WORK_DIR. For `consumer`, the main build in BUILD_DIR is
# first installed into WORK_DIR/prefix, and the consumer finds it there. Consumers that register
# tests are then run with ctest, and its verdict checked against EXPECTED_CTEST: the number of
# tests, the ones that must fail, be disabled or be skipped, and the exit status that follows.
# `fetch_content` is then configured again with another prefix for its second registration, which
# the next build must follow; `harness_only` must build no object of the library. In `consumer`
# and `harness_only`, a program on service::harness_main must run its tests as its command line
# says.
# STEP splits the work into CTest entries that run side by side or one after another: `build`
# configures and builds (and runs what needs no ctest), `verdict` runs ctest in the tree a `build`
# left and checks it, `without` configures `harness_only` without the harness; `all` (the
# default) does `build` and `verdict`.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

# PROGRAM's main is service::harness_main's: run bare, it runs both tests of harness_main_tests.cpp
# (one fails); given a test's name, that test alone.
function(check_harness_main program)
  execute_process(COMMAND "${program}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 101 OR NOT out MATCHES "\ntest main_runs_this \\.\\.\\. ok\n"
     OR NOT out MATCHES "\ntest main_fails_this_on_purpose \\.\\.\\. FAILED\n")
    message(FATAL_ERROR "${program}, run bare: status ${status}, expected 101 after running both tests:\n${out}\n${err}")
  endif()
  execute_process(COMMAND "${program}" --exact main_runs_this RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out MATCHES "\ntest main_runs_this \\.\\.\\. ok\n.* 1 filtered out")
    message(FATAL_ERROR "${program} --exact main_runs_this: status ${status}, expected 0 after that test alone:\n${out}\n${err}")
  endif()
endfunction()

if(NOT DEFINED STEP)
  set(STEP all)
endif()
set(prefix "${WORK_DIR}/prefix")
set(build "${WORK_DIR}/build")
# The consumers' compiles yield the processor to the suite's other entries, whose checks wait on
# short timeouts and on threads handing work over; they take what those leave.
set(build_command "${CMAKE_COMMAND}" --build "${build}")
find_program(NICE nice)
if(NICE)
  list(PREPEND build_command "${NICE}" -n 10)
endif()
# The consumer compiles and links as the main build did (sanitizers included). Its configure,
# which reads this project's CMake code as a consumer's build does, must not warn.
set(configure_arguments -G Ninja "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
                        "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" "-DSERVICE_SOURCE_DIR=${SOURCE_DIR}"
                        --warn-uninitialized -Werror=dev -Werror=deprecated)
if(CONSUMER MATCHES "^(fetch_content|harness_only)$")  # those that build the harness from source
  list(APPEND configure_arguments "-DSERVICE_HARNESS_UNITY_UNITS=${HARNESS_UNITS}")
endif()
if(CONSUMER MATCHES "^(fetch_content|subdirectory)$")
  # Those that build the library from source take it in CMake's unity build, as a project may:
  # half the compile work, and the main build still compiles each source alone.
  list(APPEND configure_arguments -DCMAKE_UNITY_BUILD=ON)
endif()
if(STEP STREQUAL "without")
  # Without SERVICE_BUILD_HARNESS the configure fails, naming the option.
  file(REMOVE_RECURSE "${WORK_DIR}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/${CONSUMER}" -B "${WORK_DIR}/without"
                          ${configure_arguments} -DWITH_HARNESS=OFF
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " said "${err}")
  if(status EQUAL 0 OR NOT said MATCHES "set +SERVICE_BUILD_HARNESS +to +ON")
    message(FATAL_ERROR "harness_only without the harness: status ${status}, expected the option named:\n${out}\n${err}")
  endif()
  return()
endif()
if(STEP MATCHES "^(all|build)$")
  file(REMOVE_RECURSE "${WORK_DIR}")
  if(CONSUMER STREQUAL "consumer")
    run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
    list(APPEND configure_arguments "-DCMAKE_PREFIX_PATH=${prefix}")
  endif()
  run("${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/${CONSUMER}" -B "${build}" ${configure_arguments})
  run(${build_command})
  if(CONSUMER STREQUAL "subdirectory")
    run("${build}/${CONSUMER}")
    return()
  endif()
  if(CONSUMER STREQUAL "harness_only")
    run("${build}/harness_only_tests")
    check_harness_main("${build}/harness_main_tests")
    file(GLOB_RECURSE library_objects "${build}/_deps/service-build/crates/service/*.o")
    if(library_objects)
      message(FATAL_ERROR "harness_only: the library was compiled: ${library_objects}")
    endif()
    return()
  endif()
  if(CONSUMER STREQUAL "consumer")
    check_harness_main("${build}/consumer_main_tests")
  endif()
  if(STEP STREQUAL "build")
    return()
  endif()
endif()

# A tree an earlier verdict gave the new prefix is first put back as its build left it.
if(CONSUMER STREQUAL "fetch_content" AND EXISTS "${build}/CMakeCache.txt")
  file(STRINGS "${build}/CMakeCache.txt" renamed REGEX "^SECOND_PREFIX:STRING=renamed\\.$")
  if(renamed)
    run("${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/${CONSUMER}" -B "${build}" -USECOND_PREFIX)
    run(${build_command})
  endif()
endif()
# EXPECTED_CTEST: "TOTAL|FAILING,FAILING...|DISABLED,...|SKIPPED,...", with "-" for none
string(REPLACE "|" ";" expected "${EXPECTED_CTEST}")
list(GET expected 0 total)
list(GET expected 1 failing)
list(GET expected 2 disabled)
list(GET expected 3 skipped)
foreach(names IN ITEMS failing disabled skipped)
  if(${names} STREQUAL "-")  # none
    set(${names} "")
  endif()
  string(REPLACE "," ";" ${names} "${${names}}")
endforeach()
set(junit "${WORK_DIR}/ctest.xml")
execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --output-junit "${junit}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ "${junit}" report)
set(problems "")
string(REGEX MATCHALL "<testcase name=\"[^\"]*\"[^>]*status=\"[a-z]+\"" cases "${report}")
list(LENGTH cases count)
if(NOT count EQUAL total)
  string(APPEND problems "ctest ran ${count} tests, expected ${total}\n")
endif()
foreach(case IN LISTS cases)
  string(REGEX REPLACE "^<testcase name=\"([^\"]*)\".*status=\"([a-z]+)\"$" "\\1" name "${case}")
  string(REGEX REPLACE "^<testcase name=\"([^\"]*)\".*status=\"([a-z]+)\"$" "\\2" result "${case}")
  if(name IN_LIST failing)
    set(wanted "fail")
  elseif(name IN_LIST disabled)
    set(wanted "disabled")
  elseif(name IN_LIST skipped)
    set(wanted "notrun")
  else()
    set(wanted "run")
  endif()
  if(NOT result STREQUAL wanted)
    string(APPEND problems "${name}: ${result}, expected ${wanted}\n")
  endif()
endforeach()
if(failing AND status EQUAL 0)
  string(APPEND problems "ctest exited 0 although tests failed\n")
elseif(NOT failing AND NOT status EQUAL 0)
  string(APPEND problems "ctest exited ${status}\n")
endif()
if(NOT problems AND CONSUMER STREQUAL "fetch_content")
  # A changed argument takes effect at the next build: the second registration's new prefix.
  run("${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/${CONSUMER}" -B "${build}" -DSECOND_PREFIX=renamed.)
  run(${build_command})
  execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" -N OUTPUT_VARIABLE listed)
  if(NOT listed MATCHES "renamed\\.fails_on_purpose" OR listed MATCHES "smoke\\." OR NOT listed MATCHES "fetched\\.")
    string(APPEND problems "after a new TEST_PREFIX and a build, ctest lists:\n${listed}\n")
  endif()
endif()
if(problems)
  message(FATAL_ERROR "${CONSUMER}:\n${problems}--- ctest ---\n${out}${err}")
endif()
