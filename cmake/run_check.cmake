# Runs a test executable and checks its exit status and its output together.
#   EXE            the executable
#   ARGS           its arguments, separated by '|'
#   STATUS         the expected exit status
#   STDOUT_GOLDEN  optional file holding the expected stdout exactly
#   STDERR         optional expected stderr, exactly
#   CONTAINS       optional '|'-separated texts that stdout must contain
# Elapsed times and check positions (columns differ between compilers) are masked before comparing.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" arguments "${ARGS}")
execute_process(
  COMMAND "${EXE}" ${arguments}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)

string(REGEX REPLACE "finished in [0-9]+\\.[0-9][0-9]s" "finished in <elapsed>" out "${out}")
# Lines too, so that editing a fixture does not break every golden that shows a failure.
string(REGEX REPLACE "(\\.cpp):[0-9]+:[0-9]+:" "\\1:<line>:<column>:" out "${out}")

set(problems "")
if(NOT status STREQUAL STATUS)
  string(APPEND problems "exit status ${status}, expected ${STATUS}\n")
endif()
if(DEFINED STDOUT_GOLDEN)
  file(READ "${STDOUT_GOLDEN}" expected)
  if(NOT out STREQUAL expected)
    string(APPEND problems "stdout differs from ${STDOUT_GOLDEN}\n--- expected ---\n${expected}--- actual ---\n${out}--- end ---\n")
  endif()
endif()
if(DEFINED STDERR AND NOT err STREQUAL STDERR)
  string(APPEND problems "stderr is\n${err}\nexpected\n${STDERR}\n")
endif()
if(DEFINED CONTAINS)
  string(REPLACE "|" ";" wanted "${CONTAINS}")
  foreach(text IN LISTS wanted)
    string(FIND "${out}" "${text}" at)
    if(at EQUAL -1)
      string(APPEND problems "stdout lacks: ${text}\n")
    endif()
  endforeach()
endif()

if(problems)
  message(FATAL_ERROR "${EXE} ${arguments}\n${problems}--- stdout ---\n${out}--- stderr ---\n${err}")
endif()
