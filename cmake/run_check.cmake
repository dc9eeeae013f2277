# Runs a test executable and checks its exit status and its output together.
#   EXE            the executable
#   ARGS           its arguments, separated by '|'
#   STATUS         the expected exit status
#   STDOUT_GOLDEN  optional file holding the expected stdout exactly
#   STDERR         optional expected stderr, exactly
#   CONTAINS       optional '|'-separated texts that stdout must contain
# Elapsed times and check positions (columns differ between compilers) are masked before comparing,
# by the masks in golden_masks.txt. With SERVICE_UPDATE_GOLDENS=1 in the environment, the masked
# stdout replaces the golden file instead (review the difference before committing it).
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" arguments "${ARGS}")
execute_process(
  COMMAND "${EXE}" ${arguments}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)

file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/golden_masks.txt" masks REGEX "^[^#]")
foreach(mask IN LISTS masks)
  string(FIND "${mask}" "\t" tab)
  string(SUBSTRING "${mask}" 0 ${tab} pattern)
  math(EXPR after "${tab} + 1")
  string(SUBSTRING "${mask}" ${after} -1 replacement)
  string(REGEX REPLACE "${pattern}" "${replacement}" out "${out}")
endforeach()

set(problems "")
if(NOT status STREQUAL STATUS)
  string(APPEND problems "exit status ${status}, expected ${STATUS}\n")
endif()
if(DEFINED STDOUT_GOLDEN AND "$ENV{SERVICE_UPDATE_GOLDENS}" STREQUAL "1")
  file(WRITE "${STDOUT_GOLDEN}" "${out}")
elseif(DEFINED STDOUT_GOLDEN)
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
