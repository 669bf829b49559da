# The Debian package (cpack in the build folder): haulmark-build in /usr/bin, the stub it
# brands in /usr/lib/haulmark, the docs/ pages in /usr/share/doc/haulmark and the manual pages
# haulmark-build(1) and haulmark(1).
set(HM_MAN_PAGES haulmark-build.1 haulmark.1)
set(HM_MAN_GZ)
foreach(page ${HM_MAN_PAGES})
  set(gz ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/man/${page} > ${gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND HM_MAN_GZ ${gz})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${HM_MAN_GZ})

install(TARGETS haulmark-build RUNTIME DESTINATION bin)
install(TARGETS haulmark RUNTIME DESTINATION lib/haulmark)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION share/doc/haulmark)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/haulmark)
install(FILES ${HM_MAN_GZ} DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME haulmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Haulmark developers <haulmark@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "branded downloader: the branding tool and its stub")
set(CPACK_PACKAGE_DESCRIPTION
    "haulmark-build brands a copy of the Haulmark downloader with the files to download,\n"
    "their mirrors and checksums, and the names it shows. The branded program fetches them\n"
    "over HTTP, HTTPS and FTP with several connections, checks every piece and resumes.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # haulmark_<version>_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)   # the libraries the two programs link, from dpkg
set(CPACK_STRIP_FILES ON)  # no debugging data in what publishers install
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
