# What `cmake --install build --prefix P` puts under P:
#
#   bin/dvxku                           the tool
#   share/man/man1/dvxku.1              its manual page
#   share/doc/dvxku/                    README.md, CHANGELOG.md, LICENSE
#   share/doc/dvxku/examples/mailbox/   the example mailbox (init.dvx, users.dvx)
#   share/doc/dvxku/examples/           the crontab line, the script dvxku-run.sh
#                                       and systemd/ (service and timer), for the
#                                       sysop to copy: nothing is enabled
#   share/dvxku/dos/                    where the DOS build was made: DVXKU.COM
#                                       and its text DVXKU.TXT, to be copied to
#                                       a DOS machine
#   share/doc/dvxku/DVXKU.ZIP           the same two as the DOS release archive
#
# The DOS files are data for another machine, not programs for this one, so
# they go below share/ rather than bin/; the archive, which is how the DOS
# release is handed on, is part of the documentation.
include(GNUInstallDirs)

# Directories the install creates are rwxr-xr-x whatever the umask, as a
# package expects.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS dvxku RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/dvxku.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/CHANGELOG.md
              ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/mailbox ${CMAKE_SOURCE_DIR}/examples/systemd
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${CMAKE_SOURCE_DIR}/examples/crontab DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/examples/dvxku-run.sh
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(DVXKU_DOS_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/dvxku/dos)
set(dos_files)
if(TARGET dvxku_com)
  install(FILES ${DVXKU_COM} DESTINATION ${DVXKU_DOS_INSTALL_DIR})
endif()
if(TARGET dos_text)
  install(FILES ${CMAKE_BINARY_DIR}/DVXKU.TXT DESTINATION ${DVXKU_DOS_INSTALL_DIR})
  list(APPEND dos_files dos_text)
endif()
if(TARGET dos_zip)
  install(FILES ${CMAKE_BINARY_DIR}/DVXKU.ZIP DESTINATION ${CMAKE_INSTALL_DOCDIR})
  list(APPEND dos_files dos_zip)
endif()
# What is installed must be there after a plain build.
if(dos_files)
  add_custom_target(dvxku_dos_files ALL)
  add_dependencies(dvxku_dos_files ${dos_files})
endif()
