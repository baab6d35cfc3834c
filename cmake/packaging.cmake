# The Debian package: `cpack -G DEB` in the build directory makes
# dvxku_VERSION-1_ARCH.deb from what `cmake --install` puts in place, under
# /usr. cmake/deb_layout.cmake then turns that tree into what a .deb is
# judged by (compressed manual page and changelogs, a copyright file).

set(DVXKU_PACKAGE_MAINTAINER "dvxku developers <dvxku@example.org>" CACHE STRING
    "Maintainer of the Debian package, as \"Name <address>\"")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dvxku)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the dvxku developers")
set(CPACK_PACKAGE_CONTACT ${DVXKU_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "import file of a Dravix mailbox's users (Kelbor-Updater)")
# No double quotes in it: CPack's own quoting would mangle them.
set(CPACK_PACKAGE_DESCRIPTION
    "dvxku reads the user database users.dvx of a Dravix packet-radio mailbox and
writes the import file dvxku.imp, a setuser line with the forward mailbox for
every user whose home mailbox is this mailbox, the one named, or any. It
changes nothing but dvxku.imp, asks nothing while it runs and gives the same
bytes as its DOS build, DVXKU.COM, which the package carries (where it was
built) for copying to a DOS machine.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME dvxku)
# The package's own revision of the upstream version.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DVXKU_PACKAGE_MAINTAINER})
# The tool linked statically on purpose (it starts in half the time, see
# DVXKU_STATIC; a Linux build for another processor always is) tells
# lintian so, and depends on no library. A shared one's dependencies are
# those of the binary, as dpkg-shlibdeps finds them.
if((DVXKU_STATIC AND DVXKU_CAN_LINK_STATIC AND NOT DVXKU_SANITIZE) OR CMAKE_CROSSCOMPILING)
  set(CPACK_DVXKU_STATIC_TOOL ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# A Linux build for another processor names Debian's architecture of it
# (the native build takes dpkg's own). The one 32-bit ARM program serves
# both armhf and armel systems: it is packed as armhf here, and as armel
# with -D CPACK_DEBIAN_PACKAGE_ARCHITECTURE=armel (cmake/arch_packages.cmake).
if(CMAKE_CROSSCOMPILING)
  set(debian_architectures aarch64 arm64 arm armhf i686 i386 s390x s390x)
  list(FIND debian_architectures "${CMAKE_SYSTEM_PROCESSOR}" at)
  if(at LESS 0)
    message(FATAL_ERROR "packaging: no Debian architecture for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  math(EXPR at "${at} + 1")
  list(GET debian_architectures ${at} CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
endif()

# The Debian changelog's entry is dated as the top entry of CHANGELOG.md, the
# release of this version; a version without its entry there is a slip.
file(STRINGS ${CMAKE_SOURCE_DIR}/CHANGELOG.md release_line REGEX "^## [0-9]" LIMIT_COUNT 1)
if(NOT release_line MATCHES "^## ([^ ]+) - ([0-9]+-[0-9]+-[0-9]+)")
  message(FATAL_ERROR "CHANGELOG.md: no \"## VERSION - YYYY-MM-DD\" entry at the top")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(WARNING "CHANGELOG.md's top entry is ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()
set(release_date ${CMAKE_MATCH_2})
# The Debian changelog wants it as RFC 2822 gives it, at noon UTC; worked
# out here, since only GNU date reads a date given to it.
include(${CMAKE_CURRENT_LIST_DIR}/rfc2822_date.cmake)
dvxku_rfc2822_date(DVXKU_RELEASE_DATE_RFC2822 ${release_date})

# Read by cmake/deb_layout.cmake when cpack runs it (only CPACK_ variables
# reach it there).
string(CONCAT CPACK_DVXKU_DEB_CHANGELOG
       "dvxku (${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium\n\n"
       "  * Release ${PROJECT_VERSION}; its changes are in changelog.gz.\n\n"
       " -- ${DVXKU_PACKAGE_MAINTAINER}  ${DVXKU_RELEASE_DATE_RFC2822}\n")
set(CPACK_DVXKU_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_DVXKU_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb_layout.cmake)

include(CPack)
