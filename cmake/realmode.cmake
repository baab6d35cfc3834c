# The real-mode build: the core compiled with the real-mode flags (so that
# nothing in it can lean on a hosted library: a stray include of a standard
# header fails the build), and, linked with the real-mode platform,
# DVXKU.COM, a tiny-model DOS program made with a GNU g++ and binutils alone.
#
# DVXKU.COM needs no coprocessor: its numbers are computed in software
# (DVXKU_SOFT_FLOAT), and -mno-80387 keeps the compiler from using the x87.
# A float that slips into the code then becomes a call to a libgcc helper
# that -nostdlib leaves out, so the link fails.
#
# Code and text share the one segment, and DOSBox at fixed cycles (like a
# 386SX) pays for every instruction: -Oz, no frame pointer and the first
# three arguments in registers (-mregparm=3; dos_gate.S takes them so)
# make DVXKU.COM both smaller and faster than -Os alone.
set(DVXKU_REALMODE_FLAGS
    -std=c++20 -m16 -march=i386 -Oz -fomit-frame-pointer -mregparm=3 -mpreferred-stack-boundary=2
    -ffreestanding -fno-exceptions
    -fno-rtti -fno-pie
    -fno-asynchronous-unwind-tables -fno-threadsafe-statics -fno-stack-protector
    -ffunction-sections -fdata-sections -nostdlib -nostdinc -mno-80387 -DDVXKU_SOFT_FLOAT=1
    ${DVXKU_WARNINGS})

# Which compiler makes DVXKU.COM. Only GNU g++ has all of -m16,
# -mpreferred-stack-boundary=2 and -ffloat-store, so with clang++ (or any
# other) as the native compiler the real-mode build still needs a g++.
set(DVXKU_REALMODE_CXX "" CACHE FILEPATH
    "GNU g++ that builds DVXKU.COM (empty: the native compiler if it is g++, else g++ on the PATH)")

# Sets ${ok_var} to TRUE when ${cxx} compiles and links a real-mode program
# with the flags DVXKU.COM is made with, else to FALSE and ${why_var} to
# what failed.
function(dvxku_probe_realmode_cxx cxx ok_var why_var)
  set(dir ${CMAKE_BINARY_DIR}/realmode-probe)
  file(MAKE_DIRECTORY ${dir})
  # Only g++ gives float-store rounding; clang++ takes -m16 but not this.
  file(WRITE ${dir}/probe.cpp
       "#if !defined(__GNUC__) || defined(__clang__)\n#error not GNU g++\n#endif\n"
       "extern \"C\" void probe_start() {}\n")
  execute_process(
    COMMAND ${cxx} -std=c++20 -m16 -march=i386 -Os -mpreferred-stack-boundary=2 -ffreestanding
            -fno-exceptions -fno-rtti -fno-pie -ffloat-store -nostdlib -nostdinc -Werror
            -c ${dir}/probe.cpp -o ${dir}/probe.o
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    string(REGEX MATCH "[^\n]*error[^\n]*" first "${out}")
    if(first STREQUAL "")
      set(first "${result}")
    endif()
    set(${ok_var} FALSE PARENT_SCOPE)
    set(${why_var} "${cxx} cannot compile for real mode (${first})" PARENT_SCOPE)
    return()
  endif()
  # The link needs binutils that know 32-bit x86 ELF objects.
  execute_process(
    COMMAND ${cxx} -m16 -nostdlib -static -no-pie -Wl,-e,probe_start ${dir}/probe.o
            -o ${dir}/probe.elf
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    string(REGEX MATCH "[^\n]*error[^\n]*" first "${out}")
    set(${ok_var} FALSE PARENT_SCOPE)
    set(${why_var} "${cxx} cannot link a real-mode program (${first})" PARENT_SCOPE)
    return()
  endif()
  set(${ok_var} TRUE PARENT_SCOPE)
endfunction()

set(DVXKU_REALMODE OFF)
set(candidates)
if(DVXKU_REALMODE_CXX)
  set(candidates ${DVXKU_REALMODE_CXX})
else()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND candidates ${CMAKE_CXX_COMPILER})
  endif()
  find_program(DVXKU_PATH_GXX g++)
  mark_as_advanced(DVXKU_PATH_GXX)
  if(DVXKU_PATH_GXX)
    list(APPEND candidates ${DVXKU_PATH_GXX})
  endif()
  list(REMOVE_DUPLICATES candidates)
endif()
set(reasons)
foreach(cxx ${candidates})
  dvxku_probe_realmode_cxx(${cxx} ok why)
  if(ok)
    set(DVXKU_REALMODE ON)
    set(DVXKU_REALMODE_COMPILER ${cxx})
    break()
  endif()
  list(APPEND reasons "${why}")
endforeach()
if(NOT DVXKU_REALMODE)
  if(NOT candidates)
    set(reasons "no g++ found: the native compiler is ${CMAKE_CXX_COMPILER_ID} and there is no g++ on the PATH")
  endif()
  list(JOIN reasons "; " reasons)
  # A compiler named by hand that does not serve is worth more than a line.
  if(DVXKU_REALMODE_CXX)
    set(level WARNING)
  else()
    set(level STATUS)
  endif()
  message(${level} "dvxku: no DVXKU.COM and no real-mode check of the core: ${reasons}. "
                 "It needs a GNU g++ for x86 with binutils (apt-get install g++ binutils, or "
                 "g++-i686-linux-gnu on a host that is not x86); name it with "
                 "-DDVXKU_REALMODE_CXX=/path/to/g++")
  return()
endif()

# -Oz came with GCC 12; an older g++ makes the same program with -Os, a
# little larger and slower.
execute_process(
  COMMAND ${DVXKU_REALMODE_COMPILER} -std=c++20 -m16 -Oz -ffreestanding -nostdlib -nostdinc -Werror
          -c ${CMAKE_BINARY_DIR}/realmode-probe/probe.cpp -o ${CMAKE_BINARY_DIR}/realmode-probe/oz.o
  RESULT_VARIABLE oz_result OUTPUT_QUIET ERROR_QUIET)
if(NOT oz_result EQUAL 0)
  list(TRANSFORM DVXKU_REALMODE_FLAGS REPLACE "^-Oz$" "-Os")
  message(STATUS "dvxku: ${DVXKU_REALMODE_COMPILER} has no -Oz: DVXKU.COM is made with -Os")
endif()

execute_process(COMMAND ${DVXKU_REALMODE_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE DVXKU_COMPILER_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)

set(DVXKU_COM ${CMAKE_BINARY_DIR}/DVXKU.COM)
set(DVXKU_REALMODE_DIR ${CMAKE_SOURCE_DIR}/src/platform/realmode)

# What runs once for every record of users.dvx, the record loop and the
# trimming of its fields, is compiled for speed: -O2 inlines the field views
# and copies it makes per record, for about 1.2 KB of code (and as much less
# text space) that take a run's time per record down by a third.
set(DVXKU_REALMODE_SPEED_SOURCES ${CMAKE_SOURCE_DIR}/src/run/user_scan.cpp
                                 ${CMAKE_SOURCE_DIR}/src/run/call_sign.cpp)

# Compiles one source for real mode into build/realmode/; gives the object.
# The compiler writes the headers the object was made from into a depfile
# next to it, so that any header's change remakes the object, with every
# generator.
function(dvxku_realmode_object source out_var)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
  string(REPLACE "/" "_" object ${rel})
  set(object ${CMAKE_BINARY_DIR}/realmode/${object}.o)
  get_filename_component(ext ${source} EXT)
  if(ext STREQUAL ".S")
    set(flags -m16 -march=i386 -c)
  else()
    set(flags ${DVXKU_REALMODE_FLAGS} -isystem ${DVXKU_COMPILER_INCLUDE}
              -I${CMAKE_SOURCE_DIR}/src -I${CMAKE_BINARY_DIR}/generated -c)
    if(source IN_LIST DVXKU_REALMODE_SPEED_SOURCES)
      list(TRANSFORM flags REPLACE "^-O[sz]$" "-O2")
    endif()
  endif()
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/realmode
    COMMAND ${DVXKU_REALMODE_COMPILER} ${flags} -MD -MF ${object}.d ${source} -o ${object}
    DEPENDS ${source} ${CMAKE_BINARY_DIR}/generated/dvxku_config.hpp
    DEPFILE ${object}.d
    COMMENT "Compiling ${rel} for real mode"
    VERBATIM)
  set(${out_var} ${object} PARENT_SCOPE)
endfunction()

# Links a .COM from objects, the start-up code's first. The size of the
# stack at the top of the segment is a setting of the config header.
set(DVXKU_LINKER_SCRIPT ${DVXKU_REALMODE_DIR}/dvxku.ld)
file(STRINGS ${CMAKE_SOURCE_DIR}/src/dvxku_config.hpp.in stack_line
     REGEX "realmode_stack_bytes = ")
string(REGEX MATCH "= *(0x[0-9A-Fa-f]+|[0-9]+)" stack_match "${stack_line}")
set(DVXKU_REALMODE_STACK ${CMAKE_MATCH_1})
if(NOT DVXKU_REALMODE_STACK)
  message(FATAL_ERROR "dvxku: no realmode_stack_bytes in src/dvxku_config.hpp.in")
endif()
# The link makes an ELF first and the .COM is its image: ld drops unused
# functions (--gc-sections) only when it writes ELF, not when the linker
# script's binary format is written directly.
find_program(DVXKU_OBJCOPY NAMES objcopy)
mark_as_advanced(DVXKU_OBJCOPY)
if(NOT DVXKU_OBJCOPY)
  message(FATAL_ERROR "dvxku: objcopy (binutils) is needed for DVXKU.COM")
endif()
function(dvxku_link_com com)
  get_filename_component(stem ${com} NAME_WE)
  set(elf ${CMAKE_BINARY_DIR}/realmode/${stem}.elf)
  add_custom_command(
    OUTPUT ${com}
    COMMAND ${DVXKU_REALMODE_COMPILER} -m16 -nostdlib -static -no-pie -Wl,--gc-sections
            -Wl,--defsym,STACK_RESERVE=${DVXKU_REALMODE_STACK}
            -Wl,-T,${DVXKU_LINKER_SCRIPT} -Wl,--oformat=elf32-i386 -Wl,--build-id=none
            -Wl,-z,noexecstack -Wl,--no-warn-rwx-segments
            -Wl,-Map,${CMAKE_BINARY_DIR}/realmode/${stem}.map -o ${elf} ${ARGN}
    COMMAND ${DVXKU_OBJCOPY} -O binary ${elf} ${com}
    DEPENDS ${ARGN} ${DVXKU_LINKER_SCRIPT}
    COMMENT "Linking ${stem}.COM"
    VERBATIM)
endfunction()

set(DVXKU_REALMODE_OBJECTS)
foreach(source ${DVXKU_CORE_SOURCES})
  dvxku_realmode_object(${source} object)
  list(APPEND DVXKU_REALMODE_OBJECTS ${object})
endforeach()

# The start-up code comes first in the file: DOS enters at its first byte.
set(DVXKU_PLATFORM_OBJECTS)
foreach(source startup.S dos_gate.S realmode_dos.cpp memory.cpp)
  dvxku_realmode_object(${DVXKU_REALMODE_DIR}/${source} object)
  list(APPEND DVXKU_PLATFORM_OBJECTS ${object})
endforeach()
dvxku_realmode_object(${DVXKU_REALMODE_DIR}/main.cpp DVXKU_ENTRY_OBJECT)

# One target owns every real-mode object: the Makefile generators run a
# custom command in each target that lists its output, so a second target
# over the same objects (or DVXKU.COM) would compile them twice at once under
# -j and could link a half-written object. Whatever else uses these objects
# (the DOS tests' probe) waits for dvxku_com with add_dependencies.
dvxku_link_com(${DVXKU_COM} ${DVXKU_PLATFORM_OBJECTS} ${DVXKU_ENTRY_OBJECT}
               ${DVXKU_REALMODE_OBJECTS})
add_custom_target(dvxku_com ALL DEPENDS ${DVXKU_COM})
message(STATUS "dvxku: building ${DVXKU_COM} with ${DVXKU_REALMODE_COMPILER}")
