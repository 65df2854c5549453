# Builds the fr_FR.UTF-8 locale (a decimal comma) into DIR for the tests that must hold under
# one, once per build tree. Without localedef or its sources the tests skip with the reason.
if(EXISTS "${DIR}/fr_FR.UTF-8/LC_NUMERIC")
  return()
endif()
find_program(LOCALEDEF localedef)
if(NOT LOCALEDEF)
  message(WARNING "localedef not found: the comma-locale tests will skip")
  return()
endif()
string(RANDOM LENGTH 8 suffix)
set(scratch "${DIR}/fr_FR.UTF-8.${suffix}")
file(MAKE_DIRECTORY "${DIR}")
# localedef exits 1 on mere warnings: the locale files are what counts.
execute_process(COMMAND "${LOCALEDEF}" -i fr_FR -f UTF-8 "${scratch}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT EXISTS "${scratch}/LC_NUMERIC")
  file(REMOVE_RECURSE "${scratch}")
  message(WARNING "localedef could not build fr_FR.UTF-8 (${rc}): ${err}; the comma-locale tests will skip")
  return()
endif()
# Another run may have finished first: its result stays.
file(RENAME "${scratch}" "${DIR}/fr_FR.UTF-8" RESULT rename_rc)
file(REMOVE_RECURSE "${scratch}")
