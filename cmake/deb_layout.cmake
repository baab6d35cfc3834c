# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the installed tree before it is
# packed: what `cmake --install` leaves is made into the layout a Debian
# package is expected to have. The plain install stays as it is.
#
#   share/man/man1/dvxku.1          -> dvxku.1.gz
#   share/doc/dvxku/CHANGELOG.md    -> changelog.gz (the upstream changelog)
#   share/doc/dvxku/LICENSE         -> copyright
#   (new) share/doc/dvxku/changelog.Debian.gz, the package's own changelog
#   (new) share/lintian/overrides/dvxku, when the tool is linked statically
#
# Everything compressed with gzip -9n: the best compression, and no name or
# time stamp in the file, so that the same tree packs to the same bytes.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/${CPACK_DVXKU_DOCDIR})
set(man1 ${root}/${CPACK_DVXKU_MANDIR}/man1)
if(NOT EXISTS ${doc}/LICENSE OR NOT EXISTS ${man1}/dvxku.1)
  message(FATAL_ERROR "deb_layout: the installed tree under ${root} lacks ${doc}/LICENSE or ${man1}/dvxku.1")
endif()

function(gzip_best file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "deb_layout: gzip ${file} failed")
  endif()
endfunction()

gzip_best(${man1}/dvxku.1)
file(RENAME ${doc}/CHANGELOG.md ${doc}/changelog)
gzip_best(${doc}/changelog)
file(RENAME ${doc}/LICENSE ${doc}/copyright)
file(WRITE ${doc}/changelog.Debian "${CPACK_DVXKU_DEB_CHANGELOG}")
gzip_best(${doc}/changelog.Debian)

if(CPACK_DVXKU_STATIC_TOOL)
  file(WRITE ${root}/share/lintian/overrides/dvxku
       "# Linked statically on purpose: a run starts in half the time.\n"
       "dvxku: statically-linked-binary [usr/bin/dvxku]\n")
endif()

# rw-r--r-- for every file but the tool and the example script, which keep
# their run bit (rwxr-xr-x), whatever the umask was.
file(GLOB_RECURSE files LIST_DIRECTORIES false ${root}/*)
foreach(file ${files})
  if(file MATCHES "/bin/[^/]+$|/examples/dvxku-run\\.sh$")
    file(CHMOD ${file} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                   WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD ${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
