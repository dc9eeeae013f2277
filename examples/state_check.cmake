# Runs sync_service twice with one state file and checks that the second run resumes where the
# first stopped, then that a damaged file is set aside, not destroyed.
#   EXE    the sync_service executable
#   STATE  the state file's path; removed first
cmake_minimum_required(VERSION 3.25)

file(REMOVE "${STATE}")
file(GLOB old "${STATE}.unreadable-*")
if(old)
  file(REMOVE ${old})
endif()

function(run_and_expect rounds)
  execute_process(COMMAND "${EXE}" --rounds ${rounds} --speedup 100000 --state "${STATE}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "exit status ${status}\n${out}${err}")
  endif()
  set(last_out "${out}" PARENT_SCOPE)
  foreach(text IN LISTS ARGN)
    string(FIND "${out}" "${text}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "stdout lacks: ${text}\n--- stdout ---\n${out}--- stderr ---\n${err}")
    endif()
  endforeach()
endfunction()

# A failure, then two successes: 300 + 15, - 30, - 30.
run_and_expect(3
  "state: no file at ${STATE}, starting afresh\n"
  "round 1: waiting 300s (health starting, sync degraded)\n  sync failed\n  state saved to ${STATE}\n"
  "round 3: waiting 285s (health ok, sync healthy)\n  sync succeeded\n  state saved to ${STATE}\n"
  "3 rounds; next wait 255s, health ok, sync healthy\n")
file(READ "${STATE}" saved)
if(NOT saved MATCHES "^service-runtime-state 2\nsynced true\nlast_success [-0-9T:.]+Z\ninterval 255s\nconsecutive_failures 0\nactivity_count 3\njitter_previous_delay 15s\nchecksum [0-9a-f]+\n$")
  message(FATAL_ERROR "unexpected state file:\n${saved}")
endif()

# The restart resumes synced at 255 s, and its first failure widens from there.
run_and_expect(2
  "state: restored from ${STATE}: last synced "
  ", interval 255s, 0 consecutive failures, 3 rounds before\n"
  "round 1: waiting 255s (health ok, sync healthy)\n  sync failed\n"
  "round 2: waiting 270s (health ok, sync healthy)\n"
  "2 rounds; next wait 240s, health ok, sync healthy\n")

# A damaged file is reported and set aside, kept as it was, and the service starts afresh.
set(damaged "service-runtime-state 1\nsynced maybe\n")
file(WRITE "${STATE}" "${damaged}")
run_and_expect(1
  "state: not restored, starting afresh: ${STATE}:2: synced: expected true or false, got 'maybe'\n"
  "state: the unreadable file is kept as ${STATE}.unreadable-"
  "round 1: waiting 300s (health starting, sync degraded)\n")
file(GLOB kept "${STATE}.unreadable-*")
list(LENGTH kept count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one file set aside, found: ${kept}")
endif()
string(FIND "${last_out}" "\nstate: the unreadable file is kept as ${kept}\n" named)
file(READ "${kept}" kept_text)
if(named EQUAL -1 OR NOT kept_text STREQUAL damaged)
  message(FATAL_ERROR "the damaged file was not kept as named: ${kept}\n${kept_text}\n--- stdout ---\n${last_out}")
endif()
file(READ "${STATE}" replaced)
if(NOT replaced MATCHES "^service-runtime-state 2\nsynced false\n")
  message(FATAL_ERROR "no new state was saved:\n${replaced}")
endif()
file(REMOVE "${STATE}" ${kept})
