# service_add_run_check(NAME TARGET STATUS n [ARGS ...] [GOLDEN file] [STDERR text] [CONTAINS text...])
# Registers a CTest test that runs TARGET with ARGS and checks its exit status and its output
# together (a CTest regular expression alone would ignore the status). GOLDEN is relative to
# the calling directory's golden/ folder.
set(SERVICE_RUN_CHECK_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/run_check.cmake")
# The COST of a check that takes seconds where most entries take milliseconds: CTest starts the
# costliest entries first, so these run beside the short ones instead of after them.
set(SERVICE_SLOW_CHECK_COST 10)

function(service_add_run_check name target)
  cmake_parse_arguments(PARSE_ARGV 2 check "" "STATUS;GOLDEN;STDERR" "ARGS;CONTAINS")
  list(JOIN check_ARGS "|" arguments)
  set(definitions "-DEXE=$<TARGET_FILE:${target}>" "-DARGS=${arguments}" "-DSTATUS=${check_STATUS}")
  if(check_GOLDEN)
    list(APPEND definitions "-DSTDOUT_GOLDEN=${CMAKE_CURRENT_SOURCE_DIR}/golden/${check_GOLDEN}")
  endif()
  if(DEFINED check_STDERR)
    list(APPEND definitions "-DSTDERR=${check_STDERR}")
  endif()
  if(check_CONTAINS)
    list(JOIN check_CONTAINS "|" contains)
    list(APPEND definitions "-DCONTAINS=${contains}")
  endif()
  add_test(NAME ${name} COMMAND "${CMAKE_COMMAND}" ${definitions} -P "${SERVICE_RUN_CHECK_SCRIPT}")
  if(check_GOLDEN)
    # SERVICE_UPDATE_GOLDENS=1 ctest -L golden rewrites every golden file from a run.
    set_tests_properties(${name} PROPERTIES LABELS golden)
  endif()
endfunction()
