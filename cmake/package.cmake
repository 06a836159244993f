# What `cmake --install` puts where, and the packages that cpack makes of
# it: a Debian package (cpack -G DEB) on Linux, and a zip
# (cpack -G ZIP) from the Windows cross build.
include(GNUInstallDirs)

if(WIN32)
  # The zip holds one folder: both programs, the README for Windows
  # users and the licence, both with CR LF line ends, as every Windows
  # editor shows them.  The full README is Markdown for the source tree
  # and its commands are for a shell: README.txt says where to find it.
  set(kx_win_docs)
  foreach(doc "win/README.txt;README.txt" "LICENSE;LICENSE.txt")
    list(GET doc 0 src)
    list(GET doc 1 dest)
    configure_file(${src} ${PROJECT_BINARY_DIR}/win-docs/${dest} @ONLY NEWLINE_STYLE CRLF)
    list(APPEND kx_win_docs ${PROJECT_BINARY_DIR}/win-docs/${dest})
  endforeach()
  install(TARGETS kxexport kximport RUNTIME DESTINATION .)
  install(FILES ${kx_win_docs} DESTINATION .)
else()
  include(cmake/debdocs.cmake)
  install(TARGETS kxexport kximport RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${KX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md ${KX_DEB_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME kxtools)
set(CPACK_PACKAGE_VENDOR "the kxtools authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "edit the entity text of .BSP map files as plain text")
set(CPACK_PACKAGE_DESCRIPTION [[
kxexport writes the entity text of a map file in the .BSP map format into
a DOS text file laid out for editing. kximport writes a new map with the
edited text and a corrected header; the old map is only read.]])
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()

# Debian: kxtools_VERSION_ARCH.deb, the architecture from dpkg, the
# dependencies from dpkg-shlibdeps (package dpkg-dev).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KX_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
