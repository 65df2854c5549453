# Writes the manual page of a program from its --help: the first line after the usage (and its
# indented continuation lines) is the one-line description for the NAME section; help2man turns
# the rest into sections.
# -DEXE=program -DHELP2MAN=help2man -DOUT=dir/prog.1.gz [-DEPOCH=seconds]
cmake_minimum_required(VERSION 3.25)
get_filename_component(name "${EXE}" NAME)
execute_process(COMMAND "${EXE}" --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${name} --help failed: ${rc}")
endif()
if(NOT help MATCHES "^Usage: [^\n]*\n([ \t][^\n]*\n)*([^ \t\n][^\n]*)")
  message(FATAL_ERROR "${name} --help: the line after the usage must be the one-line description")
endif()
set(description "${CMAKE_MATCH_2}")
string(REGEX REPLACE "\\.$" "" description "${description}")
# The description starts the NAME line after "name -": lower case as manual pages write it.
if(description MATCHES "^[A-Z][a-z ]")
  string(SUBSTRING "${description}" 0 1 first)
  string(SUBSTRING "${description}" 1 -1 rest)
  string(TOLOWER "${first}" first)
  set(description "${first}${rest}")
endif()
string(REGEX REPLACE "\\.gz$" "" page "${OUT}")
if(DEFINED EPOCH AND NOT EPOCH STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${EPOCH}")  # the page's date: the source's, not the build's
endif()
execute_process(
  COMMAND "${HELP2MAN}" --no-info --section=1 "--name=${description}" --output=${page} "${EXE}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${name}")
endif()
execute_process(COMMAND gzip -9 -n -f "${page}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${page}")
endif()
