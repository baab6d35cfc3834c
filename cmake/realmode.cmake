# The real-mode build: the core compiled with the real-mode flags (so that
# nothing in it can lean on a hosted library: a stray include of a standard
# header fails the build), and, linked with the real-mode platform,
# DVXKU.COM, a tiny-model DOS program made with the system compiler and
# binutils alone.
#
# DVXKU.COM needs no coprocessor: its numbers are computed in software
# (DVXKU_SOFT_FLOAT), and -mno-80387 keeps the compiler from using the x87.
# A float that slips into the code then becomes a call to a libgcc helper
# that -nostdlib leaves out, so the link fails.
set(DVXKU_REALMODE_FLAGS
    -std=c++20 -m16 -march=i386 -Os -mpreferred-stack-boundary=2 -ffreestanding -fno-exceptions
    -fno-rtti -fno-pie
    -fno-asynchronous-unwind-tables -fno-threadsafe-statics -fno-stack-protector
    -ffunction-sections -fdata-sections -nostdlib -nostdinc -mno-80387 -DDVXKU_SOFT_FLOAT=1
    ${DVXKU_WARNINGS})
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE DVXKU_COMPILER_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -m16 -march=i386 -ffreestanding -x c++ -c
                        -o /dev/null -
                INPUT_FILE /dev/null RESULT_VARIABLE DVXKU_M16_RESULT
                OUTPUT_QUIET ERROR_QUIET)
if(DVXKU_M16_RESULT EQUAL 0)
  set(DVXKU_REALMODE ON)
else()
  set(DVXKU_REALMODE OFF)
  message(STATUS "dvxku: the compiler cannot target real mode; no freestanding check, no DVXKU.COM")
endif()

set(DVXKU_COM ${CMAKE_BINARY_DIR}/DVXKU.COM)
set(DVXKU_REALMODE_DIR ${CMAKE_SOURCE_DIR}/src/platform/realmode)

# Compiles one source for real mode into build/realmode/; gives the object.
function(dvxku_realmode_object source out_var)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
  string(REPLACE "/" "_" object ${rel})
  set(object ${CMAKE_BINARY_DIR}/realmode/${object}.o)
  get_filename_component(ext ${source} EXT)
  if(ext STREQUAL ".S")
    set(flags -m16 -march=i386 -c)
    set(depends)
  else()
    set(flags ${DVXKU_REALMODE_FLAGS} -isystem ${DVXKU_COMPILER_INCLUDE}
              -I${CMAKE_SOURCE_DIR}/src -I${CMAKE_BINARY_DIR}/generated -c)
    set(depends IMPLICIT_DEPENDS CXX ${source})
  endif()
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/realmode
    COMMAND ${CMAKE_CXX_COMPILER} ${flags} ${source} -o ${object}
    DEPENDS ${source} ${CMAKE_BINARY_DIR}/generated/dvxku_config.hpp
    ${depends}
    COMMENT "Compiling ${rel} for real mode"
    VERBATIM)
  set(${out_var} ${object} PARENT_SCOPE)
endfunction()

if(DVXKU_REALMODE)
  set(DVXKU_REALMODE_OBJECTS)
  foreach(source ${DVXKU_CORE_SOURCES})
    dvxku_realmode_object(${source} object)
    list(APPEND DVXKU_REALMODE_OBJECTS ${object})
  endforeach()
  add_custom_target(core_freestanding ALL DEPENDS ${DVXKU_REALMODE_OBJECTS})

  # The start-up code comes first in the file: DOS enters at its first byte.
  set(DVXKU_PLATFORM_OBJECTS)
  foreach(source startup.S dos_gate.S realmode_dos.cpp memory.cpp)
    dvxku_realmode_object(${DVXKU_REALMODE_DIR}/${source} object)
    list(APPEND DVXKU_PLATFORM_OBJECTS ${object})
  endforeach()
  dvxku_realmode_object(${DVXKU_REALMODE_DIR}/main.cpp DVXKU_ENTRY_OBJECT)

  set(DVXKU_LINKER_SCRIPT ${DVXKU_REALMODE_DIR}/dvxku.ld)
  # The stack size is a setting of the config header.
  file(STRINGS ${CMAKE_SOURCE_DIR}/src/dvxku_config.hpp.in stack_line
       REGEX "realmode_stack_bytes = ")
  string(REGEX MATCH "= *(0x[0-9A-Fa-f]+|[0-9]+)" stack_match "${stack_line}")
  set(DVXKU_REALMODE_STACK ${CMAKE_MATCH_1})
  if(NOT DVXKU_REALMODE_STACK)
    message(FATAL_ERROR "dvxku: no realmode_stack_bytes in src/dvxku_config.hpp.in")
  endif()
  # Links a .COM from objects, the start-up code's first.
  function(dvxku_link_com com)
    get_filename_component(stem ${com} NAME_WE)
    add_custom_command(
      OUTPUT ${com}
      COMMAND ${CMAKE_CXX_COMPILER} -m16 -nostdlib -static -no-pie -Wl,--gc-sections
              -Wl,--defsym,STACK_RESERVE=${DVXKU_REALMODE_STACK}
              -Wl,-T,${DVXKU_LINKER_SCRIPT} -Wl,-Map,${CMAKE_BINARY_DIR}/realmode/${stem}.map
              -o ${com} ${ARGN}
      DEPENDS ${ARGN} ${DVXKU_LINKER_SCRIPT}
      COMMENT "Linking ${stem}.COM"
      VERBATIM)
  endfunction()

  dvxku_link_com(${DVXKU_COM} ${DVXKU_PLATFORM_OBJECTS} ${DVXKU_ENTRY_OBJECT}
                 ${DVXKU_REALMODE_OBJECTS})
  add_custom_target(dvxku_com ALL DEPENDS ${DVXKU_COM})
  message(STATUS "dvxku: building ${DVXKU_COM}")

endif()
