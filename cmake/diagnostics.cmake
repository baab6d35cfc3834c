# The table of the line a hosted build writes to standard error after a
# report, made at configure time from src/platform/hosted/diagnostics.tsv
# (which the documents test and the end-to-end runners read as well), so
# that the program and its manual page cannot tell two stories. CMake
# alone does it: the tool still builds with nothing but cmake and a
# compiler.
#
# Gives ${CMAKE_BINARY_DIR}/generated/diagnostics_table.inc, one row
#   {NUMBER, 0xSTEP, ANY_STEP, "CAUSE", "REMEDY"},
# per step of each line of the file (ANY_STEP true for the step *).

set(DVXKU_DIAGNOSTICS_TSV ${CMAKE_SOURCE_DIR}/src/platform/hosted/diagnostics.tsv)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DVXKU_DIAGNOSTICS_TSV})

file(READ ${DVXKU_DIAGNOSTICS_TSV} content)
# Each of these would need quoting in CMake's lists or in a C++ string;
# the rows promise none of them (comments may hold them: they are dropped
# first).
string(REGEX REPLACE "(^|\n)#[^\n]*" "" content "${content}")
foreach(forbidden ";" "\"" "\\" "[" "]" "\r")
  string(FIND "${content}" "${forbidden}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${DVXKU_DIAGNOSTICS_TSV}: a row holds \"${forbidden}\"")
  endif()
endforeach()

string(REPLACE "\n" ";" lines "${content}")
set(rows "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([0-9]+)\t([0-9A-F,*]+)\t([^\t]+)\t([^\t]+)$")
    message(FATAL_ERROR "${DVXKU_DIAGNOSTICS_TSV}: \"${line}\" is not NUMBER<tab>STEPS<tab>CAUSE<tab>REMEDY")
  endif()
  set(number ${CMAKE_MATCH_1})
  set(steps ${CMAKE_MATCH_2})
  set(cause ${CMAKE_MATCH_3})
  set(remedy ${CMAKE_MATCH_4})
  if(steps STREQUAL "*")
    string(APPEND rows "    {${number}, 0x0000, true, \"${cause}\", \"${remedy}\"},\n")
    continue()
  endif()
  string(REPLACE "," ";" step_list "${steps}")
  foreach(step IN LISTS step_list)
    if(NOT step MATCHES "^[0-9A-F][0-9A-F][0-9A-F][0-9A-F]$")
      message(FATAL_ERROR "${DVXKU_DIAGNOSTICS_TSV}: step \"${step}\" is not four hex digits")
    endif()
    string(APPEND rows "    {${number}, 0x${step}, false, \"${cause}\", \"${remedy}\"},\n")
  endforeach()
endforeach()

set(generated "// Made by cmake/diagnostics.cmake from src/platform/hosted/diagnostics.tsv.\n${rows}")
set(target ${CMAKE_BINARY_DIR}/generated/diagnostics_table.inc)
# Written only when it changes, so that a new configure remakes nothing.
if(EXISTS ${target})
  file(READ ${target} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL generated)
  file(WRITE ${target} "${generated}")
endif()

# The same for the warnings, from src/platform/hosted/warnings.tsv: one row
#   {NUMBER, "CAUSE", "REMEDY"},
# per line, into ${CMAKE_BINARY_DIR}/generated/warnings_table.inc.
set(DVXKU_WARNINGS_TSV ${CMAKE_SOURCE_DIR}/src/platform/hosted/warnings.tsv)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DVXKU_WARNINGS_TSV})

file(READ ${DVXKU_WARNINGS_TSV} content)
string(REGEX REPLACE "(^|\n)#[^\n]*" "" content "${content}")
foreach(forbidden ";" "\"" "\\" "[" "]" "\r")
  string(FIND "${content}" "${forbidden}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${DVXKU_WARNINGS_TSV}: a row holds \"${forbidden}\"")
  endif()
endforeach()

string(REPLACE "\n" ";" lines "${content}")
set(rows "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([0-9]+)\t([^\t]+)\t([^\t]+)$")
    message(FATAL_ERROR "${DVXKU_WARNINGS_TSV}: \"${line}\" is not NUMBER<tab>CAUSE<tab>REMEDY")
  endif()
  string(APPEND rows "    {${CMAKE_MATCH_1}, \"${CMAKE_MATCH_2}\", \"${CMAKE_MATCH_3}\"},\n")
endforeach()

set(generated "// Made by cmake/diagnostics.cmake from src/platform/hosted/warnings.tsv.\n${rows}")
set(target ${CMAKE_BINARY_DIR}/generated/warnings_table.inc)
if(EXISTS ${target})
  file(READ ${target} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL generated)
  file(WRITE ${target} "${generated}")
endif()
