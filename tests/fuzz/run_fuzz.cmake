# Runs one fuzz target: a fresh corpus folder, the seeds copied beside it,
# a fixed number of runs from a fixed seed. A seed given as P=FILE is the
# file's text behind the prefix P. Any crash or failed check makes
# the fuzzer exit non-zero and leaves its input in WORK (crash-*).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/seeds)
string(REPLACE "|" ";" SEEDS "${SEEDS}")
set(n 0)
foreach(seed IN LISTS SEEDS)
  set(prefix "")
  if(seed MATCHES "^([^=/]+)=(.*)$")
    set(prefix ${CMAKE_MATCH_1})
    set(seed ${CMAKE_MATCH_2})
  endif()
  if(NOT EXISTS ${seed})
    message(FATAL_ERROR "missing seed ${seed}")
  endif()
  math(EXPR n "${n} + 1")
  if(prefix STREQUAL "")
    file(COPY_FILE ${seed} ${WORK}/seeds/seed${n})
  else()
    file(READ ${seed} text)
    file(WRITE ${WORK}/seeds/seed${n} "${prefix}${text}")
  endif()
endforeach()
separate_arguments(extra UNIX_COMMAND "${EXTRA}")
execute_process(
  COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -print_final_stats=1 ${extra} ${WORK}/corpus ${WORK}/seeds
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${rc}); the failing input is in ${WORK}")
endif()
