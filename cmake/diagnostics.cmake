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

# dvxku_tsv_lines(PATH OUT): the rows of a table file, comments and empty
# lines left out, as a CMake list. Each character that would need quoting
# in CMake's lists or in a C++ string is refused; the rows promise none of
# them (comments may hold them: they are dropped first).
function(dvxku_tsv_lines path out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  file(READ ${path} content)
  string(REGEX REPLACE "(^|\n)#[^\n]*" "" content "${content}")
  foreach(forbidden ";" "\"" "\\" "[" "]" "\r")
    string(FIND "${content}" "${forbidden}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${path}: a row holds \"${forbidden}\"")
    endif()
  endforeach()
  string(REPLACE "\n" ";" lines "${content}")
  list(REMOVE_ITEM lines "")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# dvxku_write_table(PATH ROWS SOURCE): the generated file, written only when
# it changes, so that a new configure remakes nothing.
function(dvxku_write_table target rows source)
  set(generated "// Made by cmake/diagnostics.cmake from ${source}.\n${rows}")
  set(old "")
  if(EXISTS ${target})
    file(READ ${target} old)
  endif()
  if(NOT old STREQUAL generated)
    file(WRITE ${target} "${generated}")
  endif()
endfunction()

set(DVXKU_DIAGNOSTICS_TSV ${CMAKE_SOURCE_DIR}/src/platform/hosted/diagnostics.tsv)
dvxku_tsv_lines(${DVXKU_DIAGNOSTICS_TSV} lines)
set(rows "")
foreach(line IN LISTS lines)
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
dvxku_write_table(${CMAKE_BINARY_DIR}/generated/diagnostics_table.inc "${rows}"
                  src/platform/hosted/diagnostics.tsv)

# The same for the warnings, from src/platform/hosted/warnings.tsv: one row
#   {NUMBER, "CAUSE", "REMEDY"},
# per line, into ${CMAKE_BINARY_DIR}/generated/warnings_table.inc.
set(DVXKU_WARNINGS_TSV ${CMAKE_SOURCE_DIR}/src/platform/hosted/warnings.tsv)
dvxku_tsv_lines(${DVXKU_WARNINGS_TSV} lines)
set(rows "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([0-9]+)\t([^\t]+)\t([^\t]+)$")
    message(FATAL_ERROR "${DVXKU_WARNINGS_TSV}: \"${line}\" is not NUMBER<tab>CAUSE<tab>REMEDY")
  endif()
  string(APPEND rows "    {${CMAKE_MATCH_1}, \"${CMAKE_MATCH_2}\", \"${CMAKE_MATCH_3}\"},\n")
endforeach()
dvxku_write_table(${CMAKE_BINARY_DIR}/generated/warnings_table.inc "${rows}"
                  src/platform/hosted/warnings.tsv)
