# The real-mode build: DVXKU.COM, a tiny-model DOS program made with a GNU
# g++ and binutils alone, and the DOS test programs (tests/dos, bench).
#
# It is a sub-build (cmake/cross.cmake): this project configured once more
# with cmake/toolchains/realmode.cmake, in build/realmode, where the core is
# compiled with the real-mode flags (so that nothing in it can lean on a
# hosted library: a stray include of a standard header fails the build) and
# linked with the real-mode platform. Inside it (DVXKU_PLATFORM is realmode)
# this file defines the programs; the native build checks the compiler,
# starts the sub-build and copies DVXKU.COM to build/.
#
# DVXKU.COM needs no coprocessor: its numbers are computed in software
# (DVXKU_SOFT_FLOAT), and the toolchain keeps the compiler from the x87.

if(DVXKU_PLATFORM STREQUAL "realmode")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "dvxku: DVXKU.COM needs a GNU g++, not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  enable_language(ASM)
  # DVXKU.COM is made the same whatever the build type.
  foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
    set(CMAKE_CXX_FLAGS_${config} "")
    set(CMAKE_ASM_FLAGS_${config} "")
  endforeach()

  # Code and text share the one segment, and DOSBox at fixed cycles (like a
  # 386SX) pays for every instruction: -Oz and no frame pointer (with the
  # toolchain's -mregparm=3) make DVXKU.COM both smaller and faster than -Os
  # alone. -Oz came with GCC 12; an older g++ makes the same program with
  # -Os, a little larger and slower.
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-Oz DVXKU_HAS_OZ)
  if(DVXKU_HAS_OZ)
    set(size_flag -Oz)
  else()
    set(size_flag -Os)
    message(STATUS "dvxku: ${CMAKE_CXX_COMPILER} has no -Oz: DVXKU.COM is made with -Os")
  endif()
  # Every real-mode C++ object: the core's (dvxku_core, an object library
  # here, links it), the platform's and the test programs'.
  add_library(dvxku_realmode_flags INTERFACE)
  target_compile_options(dvxku_realmode_flags INTERFACE
      $<$<COMPILE_LANGUAGE:CXX>:${size_flag};-fomit-frame-pointer;-fno-exceptions;-fno-rtti;-fno-asynchronous-unwind-tables;-fno-threadsafe-statics;-fno-stack-protector;-ffunction-sections;-fdata-sections>)
  # DOS writes no warnings (its standard error is the screen): the core
  # leaves out what notes them, which keeps their code out of the segment.
  # Its usage text is the German one alone, as its guide and its reports
  # are German.
  target_compile_definitions(dvxku_realmode_flags INTERFACE DVXKU_SOFT_FLOAT=1 DVXKU_NO_WARNINGS=1
                                                            DVXKU_GERMAN_USAGE=1)
  target_link_libraries(dvxku_core PUBLIC dvxku_realmode_flags)

  # What runs once for every record of users.dvx, the record loop with the
  # trimming of its fields inlined, is compiled for speed: -O2 for about
  # 1.2 KB of code (and as much less text space) that take a run's time per
  # record down by a third.
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/run/user_scan.cpp
                              PROPERTIES COMPILE_OPTIONS -O2)

  # Links a .COM, build/realmode/NAME.COM, from object libraries, the first
  # object the start-up code (DOS enters at its first byte), and writes
  # NAME.map beside it. The link makes an ELF first and the .COM is its
  # image: ld drops unused functions (--gc-sections) only when it writes
  # ELF, not when the linker script's binary format is written directly.
  # The size of the stack at the top of the segment is a setting of the
  # config header.
  set(DVXKU_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/src/platform/realmode/dvxku.ld)
  file(STRINGS ${CMAKE_SOURCE_DIR}/src/dvxku_config.hpp.in stack_line
       REGEX "realmode_stack_bytes = ")
  string(REGEX MATCH "= *(0x[0-9A-Fa-f]+|[0-9]+)" stack_match "${stack_line}")
  set(DVXKU_REALMODE_STACK ${CMAKE_MATCH_1})
  if(NOT DVXKU_REALMODE_STACK)
    message(FATAL_ERROR "dvxku: no realmode_stack_bytes in src/dvxku_config.hpp.in")
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "dvxku: objcopy (binutils) is needed for DVXKU.COM")
  endif()
  function(dvxku_link_com name)
    set(com ${CMAKE_BINARY_DIR}/${name}.COM)
    set(elf ${CMAKE_BINARY_DIR}/${name}.elf)
    set(objects)
    foreach(library IN LISTS ARGN)
      list(APPEND objects $<TARGET_OBJECTS:${library}>)
    endforeach()
    add_custom_command(
      OUTPUT ${com}
      COMMAND ${CMAKE_CXX_COMPILER} -m16 -nostdlib -static -no-pie -Wl,--gc-sections
              -Wl,--defsym,STACK_RESERVE=${DVXKU_REALMODE_STACK}
              -Wl,-T,${DVXKU_LINKER_SCRIPT} -Wl,--oformat=elf32-i386 -Wl,--build-id=none
              -Wl,-z,noexecstack -Wl,--no-warn-rwx-segments
              -Wl,-Map,${CMAKE_BINARY_DIR}/${name}.map -o ${elf} ${objects}
      COMMAND ${CMAKE_OBJCOPY} -O binary ${elf} ${com}
      DEPENDS ${objects} ${ARGN} ${DVXKU_LINKER_SCRIPT}
      COMMENT "Linking ${name}.COM"
      VERBATIM COMMAND_EXPAND_LISTS)
    string(TOLOWER "${name}_com" target)
    add_custom_target(${target} ALL DEPENDS ${com})
    add_dependencies(${target} ${ARGN})
    # The objects, one a line, for the tests that look into them.
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/${name}.objects
         CONTENT "$<JOIN:${objects},
>
")
  endfunction()

  # The start-up code comes first in the file: DOS enters at its first byte.
  set(dir ${CMAKE_SOURCE_DIR}/src/platform/realmode)
  add_library(dvxku_realmode_platform OBJECT ${dir}/startup.S ${dir}/dos_gate.S
              ${dir}/realmode_dos.cpp ${dir}/memory.cpp)
  target_link_libraries(dvxku_realmode_platform PRIVATE dvxku_core)
  add_library(dvxku_realmode_main OBJECT ${dir}/main.cpp)
  target_link_libraries(dvxku_realmode_main PRIVATE dvxku_core)
  dvxku_link_com(DVXKU dvxku_realmode_platform dvxku_realmode_main dvxku_core)
  if(DVXKU_TESTS)
    add_subdirectory(tests/dos)
    add_subdirectory(bench)
  endif()
  return()
endif()

# --- The native build: the sub-build -------------------------------------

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
  # The Wine lane's skip names the reason too.
  set(DVXKU_CROSS_REALMODE_MISSING "no DVXKU.COM: ${reasons}")
  message(${level} "dvxku: no DVXKU.COM and no real-mode check of the core: ${reasons}. "
                 "It needs a GNU g++ for x86 with binutils (apt-get install g++ binutils, or "
                 "g++-i686-linux-gnu on a host that is not x86); name it with "
                 "-DDVXKU_REALMODE_CXX=/path/to/g++")
  return()
endif()


# The DOS test programs are made in the sub-build's tree, where the tests
# find them (build/realmode/RUNTAIL.COM ...), and DVXKU.COM is copied to
# build/.
dvxku_cross_build(realmode
  TOOLCHAIN cmake/toolchains/realmode.cmake
  COMPILER ${DVXKU_REALMODE_COMPILER}
  TARGET dvxku_com
  PRODUCTS DVXKU.COM DVXKU.map DVXKU.objects CRITPROB.COM RUNTAIL.COM LOWMEM.COM BARELOOP.COM
           SCRDUMP.COM BARE32K.COM READSPY.COM TIGHTMEM.COM
  COPY DVXKU.COM=DVXKU.COM
  CACHE_ARGS -DDVXKU_TESTS:BOOL=${DVXKU_TESTS})
set(DVXKU_COM ${CMAKE_BINARY_DIR}/DVXKU.COM)
set(DVXKU_REALMODE_DIR ${DVXKU_CROSS_REALMODE_DIR})
