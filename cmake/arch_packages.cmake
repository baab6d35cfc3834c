# The release files for Linux sysops, in build/packages/ (target
# dvxku_packages, not in the default build):
#
#   dvxku_VERSION-1_NATIVE.deb        this build's own tool, NATIVE being what
#                                     dpkg --print-architecture says (amd64
#                                     on a PC); cpack here
#   dvxku_VERSION-1_arm64.deb         from build/linux-aarch64 (cpack there)
#   dvxku_VERSION-1_armhf.deb         from build/linux-arm, the one static
#   dvxku_VERSION-1_armel.deb           32-bit ARM program in both
#   dvxku_VERSION-1_i386.deb          from build/linux-i386
#   dvxku-VERSION-linux-ARCH.tar.gz   ARCH x86_64 (this build's own tool),
#                                     aarch64, arm, i386: for other systems
#
# Each tarball holds one folder, dvxku-VERSION-linux-ARCH/, with the static
# program (stripped), its manual page dvxku.1, README.md, CHANGELOG.md,
# LICENSE and examples/ (the example mailbox, the crontab lines, the script
# dvxku-run.sh with its run bit, the systemd units), packed by tools/pack.py:
# the same bytes from the same sources, dated as the release in
# CHANGELOG.md. The s390x build is a test of byte order, not shipped. A
# Linux build for another processor that is not made here (no cross
# compiler) has no files; the others are made all the same.
if(CMAKE_CROSSCOMPILING OR DVXKU_SANITIZE)
  return()
endif()
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_FOUND)
  message(STATUS "dvxku: no release tarballs (python3 not found, which tools/pack.py needs)")
  return()
endif()

set(DVXKU_PACKAGE_DIR ${CMAKE_BINARY_DIR}/packages)
set(DVXKU_PACKAGE_FILES)
set(docs ${CMAKE_SOURCE_DIR}/docs/dvxku.1 ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
         ${CMAKE_SOURCE_DIR}/CHANGELOG.md)
# The examples as the tarballs hold them, NAME=PATH[:exec] below the folder.
set(examples ${CMAKE_SOURCE_DIR}/examples)
set(example_members
    examples/crontab=${examples}/crontab
    examples/dvxku-run.sh=${examples}/dvxku-run.sh:exec
    examples/mailbox/init.dvx=${examples}/mailbox/init.dvx
    examples/mailbox/users.dvx=${examples}/mailbox/users.dvx
    examples/systemd/dvxku.service=${examples}/systemd/dvxku.service
    examples/systemd/dvxku.timer=${examples}/systemd/dvxku.timer)
set(example_files)
foreach(member IN LISTS example_members)
  string(REGEX REPLACE "^[^=]*=|:exec$" "" path "${member}")
  list(APPEND example_files ${path})
endforeach()

# dvxku_linux_tarball(NAME PROGRAM STRIP DEPENDENCY...): the tarball of the
# program for linux-NAME, stripped with STRIP.
function(dvxku_linux_tarball name program strip)
  set(folder dvxku-${PROJECT_VERSION}-linux-${name})
  set(stripped ${DVXKU_PACKAGE_DIR}/stage/${name}/dvxku)
  set(tarball ${DVXKU_PACKAGE_DIR}/${folder}.tar.gz)
  list(TRANSFORM example_members PREPEND ${folder}/ OUTPUT_VARIABLE examples_here)
  add_custom_command(
    OUTPUT ${stripped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DVXKU_PACKAGE_DIR}/stage/${name}
    COMMAND ${strip} -o ${stripped} ${program}
    DEPENDS ${program} ${ARGN}
    COMMENT "Stripping the ${name} program for its tarball"
    VERBATIM)
  add_custom_command(
    OUTPUT ${tarball}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/pack.py
            --changelog ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${tarball}
            ${folder}/dvxku=${stripped}:exec
            ${folder}/dvxku.1=${CMAKE_SOURCE_DIR}/docs/dvxku.1
            ${folder}/README.md=${CMAKE_SOURCE_DIR}/README.md
            ${folder}/CHANGELOG.md=${CMAKE_SOURCE_DIR}/CHANGELOG.md
            ${folder}/LICENSE=${CMAKE_SOURCE_DIR}/LICENSE
            ${examples_here}
    DEPENDS ${stripped} ${docs} ${example_files} ${CMAKE_SOURCE_DIR}/tools/pack.py
    COMMENT "Packing ${folder}.tar.gz"
    VERBATIM)
  set(DVXKU_PACKAGE_FILES ${DVXKU_PACKAGE_FILES} ${tarball} PARENT_SCOPE)
endfunction()

# dvxku_linux_deb(ARCHITECTURE DIR PROGRAM DEPENDENCY...): cpack in the
# build DIR, whose tool is PROGRAM, the package named for that Debian
# architecture.
function(dvxku_linux_deb architecture dir program)
  set(deb ${DVXKU_PACKAGE_DIR}/dvxku_${PROJECT_VERSION}-1_${architecture}.deb)
  add_custom_command(
    OUTPUT ${deb}
    COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${dir}/CPackConfig.cmake
            -B ${DVXKU_PACKAGE_DIR}/cpack-${architecture}
            -D CPACK_DEBIAN_PACKAGE_ARCHITECTURE=${architecture}
    COMMAND ${CMAKE_COMMAND} -E copy
            ${DVXKU_PACKAGE_DIR}/cpack-${architecture}/dvxku_${PROJECT_VERSION}-1_${architecture}.deb
            ${deb}
    WORKING_DIRECTORY ${dir}
    DEPENDS ${program} ${docs} ${example_files} ${CMAKE_SOURCE_DIR}/cmake/deb_layout.cmake
            ${ARGN}
    COMMENT "Packing dvxku_${PROJECT_VERSION}-1_${architecture}.deb"
    VERBATIM)
  set(DVXKU_PACKAGE_FILES ${DVXKU_PACKAGE_FILES} ${deb} PARENT_SCOPE)
endfunction()

set(dependencies dvxku)
if(CMAKE_STRIP)
  dvxku_linux_tarball(${CMAKE_SYSTEM_PROCESSOR} $<TARGET_FILE:dvxku> ${CMAKE_STRIP} dvxku)
endif()
set(debian_names aarch64 arm64 arm armhf i386 i386)
set(debs)
foreach(arch aarch64 arm i386)
  string(TOUPPER "${arch}" id)
  if(NOT DVXKU_CROSS_LINUX_${id}_DIR)
    continue()
  endif()
  set(dir ${DVXKU_CROSS_LINUX_${id}_DIR})
  # The cross binutils beside the cross compiler: TRIPLE-strip for TRIPLE-g++.
  string(REGEX REPLACE "g\\+\\+[^/]*$" "strip" strip "${DVXKU_CROSS_LINUX_${id}_COMPILER}")
  dvxku_linux_tarball(${arch} ${dir}/dvxku ${strip} dvxku_linux_${arch})
  list(FIND debian_names ${arch} at)
  math(EXPR at "${at} + 1")
  list(GET debian_names ${at} debian)
  dvxku_linux_deb(${debian} ${dir} ${dir}/dvxku dvxku_linux_${arch})
  list(APPEND debs ${debian})
  if(arch STREQUAL "arm")
    dvxku_linux_deb(armel ${dir} ${dir}/dvxku dvxku_linux_${arch})
    list(APPEND debs armel)
  endif()
  list(APPEND dependencies dvxku_linux_${arch})
endforeach()
# This build's own package, by the same step as the others, with the DOS
# files it installs; not where a build for another processor already made
# one of that name, nor without dpkg to name the architecture.
find_program(DVXKU_DPKG dpkg)
if(DVXKU_DPKG)
  execute_process(COMMAND ${DVXKU_DPKG} --print-architecture
                  OUTPUT_VARIABLE native_debian OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE dpkg_result ERROR_QUIET)
endif()
if(NOT DVXKU_DPKG OR NOT dpkg_result EQUAL 0 OR native_debian STREQUAL "")
  message(STATUS "dvxku: no Debian package of the native tool in packages/ (no dpkg to name "
                 "its architecture)")
elseif(NOT native_debian IN_LIST debs)
  dvxku_linux_deb(${native_debian} ${CMAKE_BINARY_DIR} $<TARGET_FILE:dvxku> dvxku)
  if(TARGET dvxku_dos_files)
    list(APPEND dependencies dvxku_dos_files)
  endif()
endif()
add_custom_target(dvxku_packages DEPENDS ${DVXKU_PACKAGE_FILES})
add_dependencies(dvxku_packages ${dependencies})
