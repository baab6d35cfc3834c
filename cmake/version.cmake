# The version a build says (dvxku --version): the project's own for the
# release (DVXKU_RELEASE), else that with "+g" and the commit checked out,
# so that a build between releases never passes for one; "+dev" where git
# or the source's history is missing (a source tarball, say).
#
#   cmake -DVERSION=1.1.0 -DRELEASE=ON|OFF -DSOURCE_DIR=DIR -DOUTPUT=FILE -P cmake/version.cmake
#
# CMakeLists.txt runs it at configure and at every build; the header is
# written only when its text changes, so a build without a new commit
# compiles nothing again.
if(RELEASE)
  set(version "${VERSION}")
else()
  set(version "${VERSION}+dev")
  find_program(git_program git)
  if(git_program)
    # Only the source's own history counts, not that of a repository the
    # unpacked source happens to lie in.
    execute_process(COMMAND ${git_program} -C ${SOURCE_DIR} rev-parse --show-toplevel
                    OUTPUT_VARIABLE top RESULT_VARIABLE failed
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT failed)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${SOURCE_DIR}" source)
    endif()
    if(NOT failed AND top STREQUAL source)
      execute_process(COMMAND ${git_program} -C ${SOURCE_DIR} rev-parse --short=7 HEAD
                      OUTPUT_VARIABLE commit RESULT_VARIABLE failed
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT failed AND commit MATCHES "^[0-9a-f]+$")
        set(version "${VERSION}+g${commit}")
      endif()
    endif()
  endif()
endif()
set(text "// Written by cmake/version.cmake: the version this build says.\n#pragma once\n\n#define DVXKU_VERSION \"${version}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
