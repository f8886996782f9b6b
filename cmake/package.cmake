# The Debian package: `cpack -G DEB` in the build folder (scripts/package.sh)
# makes veltra_VERSION_ARCH.deb of what `cmake --install` puts under /usr.
include(GNUInstallDirs)

# The package's copyright and changelog, as Debian places them.
set(veltra_doc ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
set(veltra_changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/debian)
execute_process(COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
                OUTPUT_FILE ${veltra_changelog} COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${veltra_changelog} DESTINATION ${veltra_doc})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Veltra developers")
set(CPACK_PACKAGE_CONTACT "Veltra developers <veltra@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "installer and splitter of a legal reference database")
set(CPACK_PACKAGE_DESCRIPTION
    "Veltra installs the sets of a legal reference database from a distribution\n"
    "onto a workstation: vsetup is the installer's window, vinstall installs\n"
    "unattended, vsplit splits a source base into the bases a set orders, and\n"
    "vbase, vfile and vmkdist check, inspect and generate bases.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
