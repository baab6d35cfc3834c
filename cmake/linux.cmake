# The tool for the other Linux processors: a static dvxku for each, made
# with Debian's cross compilers where they are found, each a sub-build
# (cmake/cross.cmake) with its toolchain of cmake/toolchains/:
#
#   build/linux-aarch64/dvxku  64-bit ARM (Raspberry Pi 3, 4, 5, Zero 2 with
#                              a 64-bit system)      g++-aarch64-linux-gnu
#   build/linux-arm/dvxku      32-bit ARM, ARMv5TE soft-float: every
#                              Raspberry Pi with a 32-bit system, armhf or
#                              armel, the Zero and 1 included
#                                                    g++-arm-linux-gnueabi
#   build/linux-i386/dvxku     32-bit x86 (i686), software arithmetic
#                                                    g++-i686-linux-gnu
#   build/linux-s390x/dvxku    IBM Z, big-endian: the proof that no byte
#                              order is assumed; not shipped
#                                                    g++-s390x-linux-gnu
#
# Each is in the default build (target dvxku_linux_ARCH) and statically
# linked, so it runs on any system of its processor whatever its libraries.
# For each one built, DVXKU_CROSS_LINUX_<ARCH>_DIR is its tree (ARCH in
# upper case: AARCH64, ARM, I386, S390X), and DVXKU_LINUX_ARCHES lists the
# ARCH of each; for one left out, DVXKU_CROSS_LINUX_<ARCH>_MISSING says why
# (the configure line says the same). With DVXKU_CROSS_UNIT_TESTS=ON each
# tree also holds the unit test programs, static, GoogleTest compiled there
# from DVXKU_GOOGLETEST_SOURCE: tests/core/dvxku_core_tests,
# tests/platform/hosted/dvxku_hosted_tests and
# tests/platform/posix/dvxku_posix_tests, for an emulator such as qemu-user
# to run.
#
# Inside such a sub-build (CMAKE_CROSSCOMPILING, not Windows) this file makes
# those unit test programs when asked.

if(CMAKE_CROSSCOMPILING)
  if(NOT DVXKU_UNIT_TEST_PROGRAMS)
    return()
  endif()
  if(NOT EXISTS ${DVXKU_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "dvxku: no GoogleTest sources at '${DVXKU_GOOGLETEST_SOURCE}' "
                        "(DVXKU_GOOGLETEST_SOURCE; apt-get install googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${DVXKU_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  include(GoogleTest)
  set(DVXKU_UNIT_TIMEOUT 20)
  set(DVXKU_UNIT_DISCOVERY_TIMEOUT 5)
  add_subdirectory(tests/support)
  add_subdirectory(tests/core)
  add_subdirectory(tests/platform/hosted)
  add_subdirectory(tests/platform/posix)
  foreach(program dvxku_core_tests dvxku_hosted_tests dvxku_posix_tests)
    target_link_options(${program} PRIVATE -static)
    dvxku_quiet_restrict_false_positive(${program})
  endforeach()
  return()
endif()

# --- The native build: the sub-builds --------------------------------------

set(DVXKU_LINUX_ARCHES)
if(NOT DVXKU_LINUX_CROSS)
  message(STATUS "dvxku: no Linux build for other processors (DVXKU_LINUX_CROSS=OFF)")
  return()
endif()
if(DVXKU_SANITIZE)
  message(STATUS "dvxku: no Linux build for other processors with the sanitizers "
                 "(the native build is the one they check)")
  return()
endif()
option(DVXKU_CROSS_UNIT_TESTS
       "Linux builds for other processors: also build the unit test programs, for qemu-user" OFF)
set(DVXKU_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest's sources, which the Linux builds for other processors compile for their unit tests")
# Without GoogleTest's sources those unit tests are left out (and shown
# skipped), never a failed configure.
set(DVXKU_CROSS_UNIT_TESTS_MISSING "")
if(DVXKU_CROSS_UNIT_TESTS AND NOT EXISTS ${DVXKU_GOOGLETEST_SOURCE}/CMakeLists.txt)
  set(DVXKU_CROSS_UNIT_TESTS_MISSING
      "no GoogleTest sources at ${DVXKU_GOOGLETEST_SOURCE} (apt-get install googletest)")
  message(STATUS "dvxku: no unit tests of the Linux builds for other processors "
                 "(${DVXKU_CROSS_UNIT_TESTS_MISSING})")
  set(DVXKU_CROSS_UNIT_TESTS OFF)
endif()

# dvxku_linux_build(ARCH TRIPLE): build/linux-ARCH/dvxku with the toolchain
# cmake/toolchains/linux-ARCH.cmake and TRIPLE-g++ (Debian's package
# g++-TRIPLE).
function(dvxku_linux_build arch triple)
  set(products dvxku)
  if(DVXKU_CROSS_UNIT_TESTS)
    list(APPEND products tests/core/dvxku_core_tests tests/platform/hosted/dvxku_hosted_tests
                tests/platform/posix/dvxku_posix_tests)
  endif()
  dvxku_cross_build(linux-${arch}
    TOOLCHAIN cmake/toolchains/linux-${arch}.cmake
    COMPILER ${triple}-g++
    PACKAGE g++-${triple}
    PRODUCTS ${products}
    CACHE_ARGS -DDVXKU_UNIT_TEST_PROGRAMS:BOOL=${DVXKU_CROSS_UNIT_TESTS}
               -DDVXKU_GOOGLETEST_SOURCE:PATH=${DVXKU_GOOGLETEST_SOURCE})
  string(TOUPPER "${arch}" id)
  if(DVXKU_CROSS_LINUX_${id}_MISSING)
    set(DVXKU_CROSS_LINUX_${id}_MISSING "${DVXKU_CROSS_LINUX_${id}_MISSING}" PARENT_SCOPE)
    return()
  endif()
  set(DVXKU_CROSS_LINUX_${id}_DIR ${DVXKU_CROSS_LINUX_${id}_DIR} PARENT_SCOPE)
  set(DVXKU_CROSS_LINUX_${id}_COMPILER ${DVXKU_CROSS_LINUX_${id}_COMPILER} PARENT_SCOPE)
  set(DVXKU_CROSS_BUILDS ${DVXKU_CROSS_BUILDS} PARENT_SCOPE)
  set(DVXKU_LINUX_ARCHES ${DVXKU_LINUX_ARCHES} ${arch} PARENT_SCOPE)
endfunction()

dvxku_linux_build(aarch64 aarch64-linux-gnu)
dvxku_linux_build(arm arm-linux-gnueabi)
dvxku_linux_build(i386 i686-linux-gnu)
dvxku_linux_build(s390x s390x-linux-gnu)
