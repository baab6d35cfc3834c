# Every cross-build of the tool (DVXKU.COM, dvxku.exe and dvxku32.exe, the
# Linux programs for other processors) is made one way: this project
# configured once more, as a sub-build (an ExternalProject), with a
# toolchain file of cmake/toolchains/ that names the target's compiler and
# machine. The sub-build compiles the same sources by the same rules as the
# native tool; which platform layer and which programs it makes, it decides
# from its own toolchain (CMakeLists.txt). The host build only starts it,
# says on one configure line whether it is built (and why not), and copies
# what a user takes into build/.
#
#   dvxku_cross_build(NAME
#     TOOLCHAIN file        the toolchain file, relative to the source root
#     COMPILER program      the cross compiler: a name looked for on the PATH
#                           (the cache's DVXKU_CROSS_CXX_<ID>, which may be
#                           set to another), or an absolute path, already
#                           checked; the toolchain gets it as DVXKU_CROSS_CXX
#     [PACKAGE package]     the Debian package that has the compiler, named
#                           in the line when it is missing
#     [WHAT text]           what is built, for the configure line (default:
#                           the first COPY, else BINARY_DIR/the first product)
#     [TARGET target]       the host target that stands for the build
#                           (default dvxku_NAME, "-" made "_"); the sub-build
#                           itself is the target TARGET_subbuild
#     [BINARY_DIR dir]      the sub-build's tree (default build/NAME)
#     [PRODUCTS file...]    what the sub-build makes, relative to its tree
#     [COPY product=file]   a product copied into the host build, relative
#                           to it, whenever the product changes
#     [CACHE_ARGS -DVAR:TYPE=value...]  settings of the sub-build besides
#                           those every sub-build gets)
#
# Every sub-build gets the build type Release (where the toolchain does not
# fix its own flags), the author's address, DVXKU_WERROR, DVXKU_RELEASE and
# DVXKU_TESTS=OFF unless CACHE_ARGS says otherwise. After the call, with ID the NAME in
# upper case and "-" made "_":
#
#   DVXKU_CROSS_<ID>_DIR       the sub-build's tree (only when it is built)
#   DVXKU_CROSS_<ID>_COMPILER  its compiler (only when it is built)
#   DVXKU_CROSS_<ID>_MISSING   why it is not built (only when it is not)
#   DVXKU_CROSS_BUILDS         the NAME of every sub-build made, in order
#
# and the target TARGET exists, in the default build, when it is built.
include(ExternalProject)

function(dvxku_cross_build name)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
                        "TOOLCHAIN;COMPILER;PACKAGE;WHAT;TARGET;BINARY_DIR"
                        "PRODUCTS;COPY;CACHE_ARGS")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_TOOLCHAIN OR NOT arg_COMPILER)
    message(FATAL_ERROR "dvxku_cross_build(${name}): TOOLCHAIN and COMPILER are needed "
                        "(unknown: ${arg_UNPARSED_ARGUMENTS})")
  endif()
  string(TOUPPER "${name}" id)
  string(REPLACE "-" "_" id "${id}")
  string(REPLACE "-" "_" default_target "dvxku_${name}")
  if(NOT arg_TARGET)
    set(arg_TARGET ${default_target})
  endif()
  if(NOT arg_BINARY_DIR)
    set(arg_BINARY_DIR ${CMAKE_BINARY_DIR}/${name})
  endif()
  set(copies)
  set(copied)
  foreach(pair IN LISTS arg_COPY)
    if(NOT pair MATCHES "^([^=]+)=(.+)$")
      message(FATAL_ERROR "dvxku_cross_build(${name}): COPY ${pair} is not product=file")
    endif()
    list(APPEND copies ${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    list(APPEND copied ${CMAKE_BINARY_DIR}/${CMAKE_MATCH_2})
  endforeach()
  if(NOT arg_WHAT)
    if(copied)
      list(GET copied 0 arg_WHAT)
    elseif(arg_PRODUCTS)
      list(GET arg_PRODUCTS 0 first)
      set(arg_WHAT ${arg_BINARY_DIR}/${first})
    else()
      set(arg_WHAT "the ${name} build")
    endif()
  endif()

  # Found, or the one line that says why not.
  set(why "")
  if(IS_ABSOLUTE "${arg_COMPILER}")
    set(compiler ${arg_COMPILER})
  else()
    find_program(DVXKU_CROSS_CXX_${id} ${arg_COMPILER})
    mark_as_advanced(DVXKU_CROSS_CXX_${id})
    set(compiler ${DVXKU_CROSS_CXX_${id}})
    if(NOT compiler)
      set(why "${arg_COMPILER} not found")
      if(arg_PACKAGE)
        string(APPEND why "; apt-get install ${arg_PACKAGE}")
      endif()
    endif()
  endif()
  if(NOT why STREQUAL "")
    message(STATUS "dvxku: no ${arg_WHAT} (${why})")
    set(DVXKU_CROSS_${id}_MISSING "no ${arg_WHAT}: ${why}" PARENT_SCOPE)
    return()
  endif()

  # A tree configured with another toolchain file (one since moved, say)
  # keeps it: CMake reads a toolchain only at a tree's first configure and
  # includes it from then on as CMakeSystem.cmake names it. Such a tree is
  # configured anew.
  set(toolchain ${CMAKE_SOURCE_DIR}/${arg_TOOLCHAIN})
  file(GLOB systems ${arg_BINARY_DIR}/CMakeFiles/*/CMakeSystem.cmake)
  foreach(system IN LISTS systems)
    file(STRINGS ${system} kept REGEX "^include\\(")
    if(NOT kept STREQUAL "include(\"${toolchain}\")")
      message(STATUS "dvxku: ${arg_BINARY_DIR} was configured with another toolchain; configured anew")
      file(REMOVE_RECURSE ${arg_BINARY_DIR}/CMakeCache.txt ${arg_BINARY_DIR}/CMakeFiles
           ${CMAKE_BINARY_DIR}/cross/${name})
      break()
    endif()
  endforeach()

  set(products)
  foreach(product IN LISTS arg_PRODUCTS)
    list(APPEND products ${arg_BINARY_DIR}/${product})
  endforeach()
  ExternalProject_Add(${arg_TARGET}_subbuild
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    PREFIX ${CMAKE_BINARY_DIR}/cross/${name}
    BINARY_DIR ${arg_BINARY_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${toolchain}
    CMAKE_CACHE_ARGS
      -DDVXKU_CROSS_CXX:FILEPATH=${compiler}
      -DCMAKE_BUILD_TYPE:STRING=Release
      -DDVXKU_AUTHOR_ADDRESS:STRING=${DVXKU_AUTHOR_ADDRESS}
      -DDVXKU_WERROR:BOOL=${DVXKU_WERROR}
      -DDVXKU_RELEASE:BOOL=${DVXKU_RELEASE}
      -DDVXKU_TESTS:BOOL=OFF
      ${arg_CACHE_ARGS}
    # The sub-build knows best what its sources need: it is asked every time.
    BUILD_ALWAYS TRUE
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${products}
    LOG_CONFIGURE TRUE
    LOG_OUTPUT_ON_FAILURE TRUE)
  # A product is copied only when it changed, so that what depends on the
  # copy is made again only then. The rule's output is a stamp: a copy
  # named NAME.exe would be taken for the native target NAME.
  set(outputs)
  set(stamps ${CMAKE_BINARY_DIR}/cross/${name}/copied)
  while(copies)
    list(POP_FRONT copies product file)
    string(MAKE_C_IDENTIFIER "${file}" stamp)
    set(stamp ${stamps}/${stamp}.stamp)
    add_custom_command(
      OUTPUT ${stamp}
      BYPRODUCTS ${CMAKE_BINARY_DIR}/${file}
      COMMAND ${CMAKE_COMMAND} -E copy ${arg_BINARY_DIR}/${product} ${CMAKE_BINARY_DIR}/${file}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${stamps}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${arg_BINARY_DIR}/${product}
      COMMENT "Copying ${name}'s ${product} to ${file}"
      VERBATIM)
    list(APPEND outputs ${stamp})
  endwhile()
  add_custom_target(${arg_TARGET} ALL DEPENDS ${outputs})
  add_dependencies(${arg_TARGET} ${arg_TARGET}_subbuild)
  message(STATUS "dvxku: building ${arg_WHAT} with ${compiler}")
  set(DVXKU_CROSS_${id}_DIR ${arg_BINARY_DIR} PARENT_SCOPE)
  set(DVXKU_CROSS_${id}_COMPILER ${compiler} PARENT_SCOPE)
  set(DVXKU_CROSS_BUILDS ${DVXKU_CROSS_BUILDS} ${name} PARENT_SCOPE)
endfunction()
