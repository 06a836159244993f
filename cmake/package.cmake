# What `cmake --install` puts where, and the packages that cpack makes of
# it: a Debian package (cpack -G DEB) on Linux, and a zip
# (cpack -G ZIP) from the Windows cross build.
include(GNUInstallDirs)

if(WIN32)
  # The zip holds one folder: both programs, the README and the licence
  # (named so that Windows opens it as text).
  install(TARGETS kxexport kximport RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  install(TARGETS kxexport kximport RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES man/kxexport.1 man/kximport.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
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
set(KX_DEB_MAINTAINER "the kxtools authors" CACHE STRING
  "Maintainer field of the Debian package, \"Name <address>\"")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KX_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
