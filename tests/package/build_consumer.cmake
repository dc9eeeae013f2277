# Builds and runs a consumer project in WORK_DIR. For `consumer`, the main build in BUILD_DIR is
# first installed into WORK_DIR/prefix, and the consumer finds it there.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
set(build "${WORK_DIR}/build")
# The consumer compiles and links as the main build did (sanitizers included).
set(configure_arguments -G Ninja "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
                        "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" "-DSERVICE_SOURCE_DIR=${SOURCE_DIR}")
if(CONSUMER STREQUAL "consumer")
  run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
  list(APPEND configure_arguments "-DCMAKE_PREFIX_PATH=${prefix}")
endif()
run("${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/${CONSUMER}" -B "${build}" ${configure_arguments})
run("${CMAKE_COMMAND}" --build "${build}")
run("${build}/${CONSUMER}")
