# The core compiled with the real-mode flags, so that nothing in it can lean on
# a hosted library: a stray include of a standard header fails the build.
include(CheckCXXSourceCompiles)

set(DVXKU_REALMODE_FLAGS
    -std=c++20 -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -fno-pie
    -fno-asynchronous-unwind-tables -fno-threadsafe-statics -nostdlib -nostdinc
    -ffloat-store -Wall -Wextra -Werror)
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

if(DVXKU_REALMODE)
  set(DVXKU_REALMODE_OBJECTS)
  foreach(source ${DVXKU_CORE_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
    string(REPLACE "/" "_" object ${rel})
    set(object ${CMAKE_BINARY_DIR}/realmode/${object}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/realmode
      COMMAND ${CMAKE_CXX_COMPILER} ${DVXKU_REALMODE_FLAGS} -isystem ${DVXKU_COMPILER_INCLUDE}
              -I${CMAKE_SOURCE_DIR}/src -I${CMAKE_BINARY_DIR}/generated
              -c ${source} -o ${object}
      DEPENDS ${source}
      IMPLICIT_DEPENDS CXX ${source}
      COMMENT "Compiling ${rel} for real mode"
      VERBATIM)
    list(APPEND DVXKU_REALMODE_OBJECTS ${object})
  endforeach()
  add_custom_target(core_freestanding ALL DEPENDS ${DVXKU_REALMODE_OBJECTS})
endif()
