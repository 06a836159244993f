# The documents that a Debian package needs besides the README: the
# copyright file in the machine-readable format (the licence inside),
# the changelog, and the manual pages, the last two compressed with
# gzip -9n (no name, no time: the same bytes from every build).
find_program(KX_GZIP gzip REQUIRED)

set(KX_DEB_MAINTAINER "the kxtools authors <authors@kxtools.invalid>" CACHE STRING
  "Maintainer field of the Debian package and its changelog, \"Name <address>\"")
# The default of earlier builds, without an address, in a cache made then.
if(KX_DEB_MAINTAINER STREQUAL "the kxtools authors")
  set(KX_DEB_MAINTAINER "the kxtools authors <authors@kxtools.invalid>" CACHE STRING
    "Maintainer field of the Debian package and its changelog, \"Name <address>\"" FORCE)
endif()
if(NOT KX_DEB_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "KX_DEB_MAINTAINER must be \"Name <address>\", not \"${KX_DEB_MAINTAINER}\"")
endif()

# The latest changelog entry is this version's.
file(STRINGS cmake/deb/changelog.in kx_latest LIMIT_COUNT 1)
if(NOT kx_latest MATCHES "^kxtools \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/deb/changelog.in: its first entry is not for version "
    "${PROJECT_VERSION} (${kx_latest}); add one")
endif()

# The licence as a paragraph of the copyright file: each line indented
# by a space, an empty line as " .".
file(READ LICENSE kx_license)
string(REGEX REPLACE "\n+$" "" kx_license "${kx_license}")
string(REPLACE "\n\n" "\n.\n" kx_license "${kx_license}")
string(REPLACE "\n" "\n " KX_LICENSE_PARAGRAPH " ${kx_license}")

set(kx_doc_dir ${PROJECT_BINARY_DIR}/doc)
configure_file(cmake/deb/copyright.in ${kx_doc_dir}/copyright @ONLY)
configure_file(cmake/deb/changelog.in ${kx_doc_dir}/plain/changelog @ONLY)

# kx_gzip(SRC OUT): OUT, at build time, is SRC compressed.
set(kx_gzipped)
function(kx_gzip src out)
  string(REGEX REPLACE "\\.gz$" "" plain ${out})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${src} ${plain}
    COMMAND ${KX_GZIP} -9nf ${plain}
    DEPENDS ${src} VERBATIM)
  set(kx_gzipped ${kx_gzipped} ${out} PARENT_SCOPE)
endfunction()

kx_gzip(${kx_doc_dir}/plain/changelog ${kx_doc_dir}/changelog.gz)
foreach(page kxexport.1 kximport.1)
  kx_gzip(${PROJECT_SOURCE_DIR}/man/${page} ${kx_doc_dir}/man1/${page}.gz)
endforeach()
add_custom_target(kx_docs ALL DEPENDS ${kx_gzipped})

set(KX_DEB_DOCS ${kx_doc_dir}/copyright ${kx_doc_dir}/changelog.gz)
set(KX_MAN_PAGES ${kx_doc_dir}/man1/kxexport.1.gz ${kx_doc_dir}/man1/kximport.1.gz)
