# The Windows build: dvxku.exe (64-bit) and dvxku32.exe (32-bit), made with
# the MinGW-w64 cross compilers where they are found.
#
# Each is a sub-build (cmake/cross.cmake): this project configured once more
# with cmake/toolchains/windows-x64.cmake (windows-x86.cmake) as its
# toolchain, in build/windows/x64 (x86), so the core and the hosted layer
# are compiled from the same sources by the same rules as the native tool,
# with the Win32 platform in place of the POSIX one. Inside a sub-build (WIN32 is set) this file defines the tool and the
# programs that the Wine lane of the tests runs. The host build copies the
# tool to build/ and packs build/dvxku-win64.zip and build/dvxku-win32.zip.

if(WIN32)
  add_library(dvxku_win32 STATIC src/platform/win32/win32_dos.cpp)
  target_compile_definitions(dvxku_win32 PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(dvxku_win32 PUBLIC dvxku_hosted)
  add_executable(dvxku src/platform/win32/main.cpp)
  target_link_libraries(dvxku PRIVATE dvxku_win32)
  if(MINGW)
    # One file that needs nothing but Windows: the C++ and GCC runtimes are
    # linked in, so the only DLLs it asks for are the system's own. No link
    # time in the header, so that the same sources give the same bytes.
    set(DVXKU_WINDOWS_LINK_OPTIONS -static -Wl,--no-insert-timestamp
                                   $<$<CONFIG:Release,MinSizeRel>:-s>)
    target_link_options(dvxku PRIVATE ${DVXKU_WINDOWS_LINK_OPTIONS})
  endif()
  if(DVXKU_TESTS)
    add_subdirectory(tests/platform/win32)
    add_subdirectory(tests/win32)
  endif()
  return()
endif()

# --- The host build: the sub-builds --------------------------------------

set(DVXKU_WINDOWS_BUILDS)
if(NOT DVXKU_WINDOWS)
  message(STATUS "dvxku: no Windows build (DVXKU_WINDOWS=OFF)")
  return()
endif()
if(DVXKU_SANITIZE)
  message(STATUS "dvxku: no Windows build with the sanitizers (they cannot see into dvxku.exe)")
  return()
endif()

# One sub-build: ARCH names it (x64, x86) and its toolchain, TRIPLE is the
# compiler's prefix, EXE the name of the tool in build/, PACKAGE the Debian
# package that has the compiler. The Wine lane of the tests finds the
# program at DVXKU_WINDOWS_<ARCH>_EXE, the sub-build's tree at
# DVXKU_WINDOWS_<ARCH>_DIR, or the reason there is none at
# DVXKU_WINDOWS_<ARCH>_MISSING (and shows the lane skipped for it).
function(dvxku_windows_build arch triple exe package)
  dvxku_cross_build(windows-${arch}
    TOOLCHAIN cmake/toolchains/windows-${arch}.cmake
    COMPILER ${triple}-g++
    PACKAGE ${package}
    TARGET dvxku_windows_${arch}
    BINARY_DIR ${CMAKE_BINARY_DIR}/windows/${arch}
    PRODUCTS dvxku.exe
    COPY dvxku.exe=${exe}
    CACHE_ARGS -DDVXKU_TESTS:BOOL=${DVXKU_TESTS})
  string(TOUPPER "windows_${arch}" id)
  if(DVXKU_CROSS_${id}_MISSING)
    set(DVXKU_WINDOWS_${arch}_MISSING "${DVXKU_CROSS_${id}_MISSING}" PARENT_SCOPE)
    return()
  endif()
  set(DVXKU_WINDOWS_${arch}_EXE ${CMAKE_BINARY_DIR}/${exe} PARENT_SCOPE)
  set(DVXKU_WINDOWS_${arch}_DIR ${DVXKU_CROSS_${id}_DIR} PARENT_SCOPE)
  set(DVXKU_WINDOWS_BUILDS ${DVXKU_WINDOWS_BUILDS} ${arch} PARENT_SCOPE)
  set(DVXKU_CROSS_BUILDS ${DVXKU_CROSS_BUILDS} PARENT_SCOPE)
endfunction()

dvxku_windows_build(x64 x86_64-w64-mingw32 dvxku.exe g++-mingw-w64-x86-64-win32)
dvxku_windows_build(x86 i686-w64-mingw32 dvxku32.exe g++-mingw-w64-i686-win32)

# The archives a Windows sysop takes: dvxku-win64.zip and dvxku-win32.zip,
# each with its program as dvxku.exe (so that the one guide, the batch file
# and every command in them work as printed with either; the archive's name
# says which width it holds), the guide for Windows users
# (README.TXT, plain ASCII with CR LF, which Notepad and a console of any
# code page show alike), the batch file that tests %ERRORLEVEL%, the
# example mailbox, DVXKU.TXT and the licence. tools/pack.py packs them as
# it packs every archive of the project, dated as CHANGELOG.md's release.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "dvxku: no Windows archives (no Python 3 to pack them)")
  return()
endif()
function(dvxku_windows_zip arch zip_name)
  if(NOT TARGET dvxku_windows_${arch})
    return()
  endif()
  set(zip ${CMAKE_BINARY_DIR}/${zip_name})
  # The sub-build's own program: a dependency written build/dvxku.exe
  # would be taken for the native target dvxku.
  set(exe ${DVXKU_WINDOWS_${arch}_DIR}/dvxku.exe)
  set(src ${CMAKE_SOURCE_DIR})
  # DVXKU.TXT is made by docs/ (target dos_text), which comes later.
  set(dos_text ${CMAKE_BINARY_DIR}/DVXKU.TXT)
  set(members
      dvxku.exe=${exe}
      README.TXT=${src}/docs/windows-readme.txt:crlf
      DVXKU-RUN.BAT=${src}/examples/windows/dvxku-run.bat:crlf
      mailbox/init.dvx=${src}/examples/mailbox/init.dvx
      mailbox/users.dvx=${src}/examples/mailbox/users.dvx
      DVXKU.TXT=${dos_text}
      LICENSE.TXT=${src}/LICENSE:crlf)
  add_custom_command(
    OUTPUT ${zip}
    COMMAND ${Python3_EXECUTABLE} ${src}/tools/pack.py --changelog ${src}/CHANGELOG.md ${zip}
            ${members}
    DEPENDS ${exe} ${src}/tools/pack.py ${src}/CHANGELOG.md ${src}/docs/windows-readme.txt
            ${src}/examples/windows/dvxku-run.bat ${src}/examples/mailbox/init.dvx
            ${src}/examples/mailbox/users.dvx ${src}/LICENSE ${dos_text}
    COMMENT "Packing ${zip_name}"
    VERBATIM)
  string(REPLACE "-" "_" target ${zip_name})
  string(REPLACE "." "_" target ${target})
  add_custom_target(${target} ALL DEPENDS ${zip})
  add_dependencies(${target} dvxku_windows_${arch}_subbuild dos_text)
  set(DVXKU_WINDOWS_${arch}_ZIP ${zip} PARENT_SCOPE)
endfunction()
dvxku_windows_zip(x64 dvxku-win64.zip)
dvxku_windows_zip(x86 dvxku-win32.zip)
