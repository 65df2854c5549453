# Runs koru-decode once and compares its exit status, standard output (byte for byte) and
# standard error with what the case expects.
string(REPLACE "|" ";" args "${ARGS}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(
  COMMAND "${EXE}" ${args}
  INPUT_FILE "${INPUT}"
  OUTPUT_FILE "${WORK}/stdout"
  ERROR_VARIABLE err
  RESULT_VARIABLE rc)
if(NOT rc STREQUAL "${RC}")
  message(FATAL_ERROR "exit status ${rc}, expected ${RC}; standard error: ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/stdout" "${EXPECTED}" RESULT_VARIABLE differ)
if(differ)
  file(READ "${WORK}/stdout" got)
  message(FATAL_ERROR "standard output differs from ${EXPECTED}:\n${got}")
endif()
if(STDERR)
  string(FIND "${err}" "${STDERR}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "standard error lacks \"${STDERR}\": ${err}")
  endif()
  string(REGEX MATCHALL "\n" breaks "${err}")
  list(LENGTH breaks lines)
  if(NOT lines EQUAL 1)
    message(FATAL_ERROR "standard error is not one line: ${err}")
  endif()
elseif(NOT err STREQUAL "")
  message(FATAL_ERROR "unexpected standard error: ${err}")
endif()
