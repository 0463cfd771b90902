# The Debian package that `cpack -G DEB` makes in the build directory: tarnwick_<version>_<arch>.deb.
set(TARNWICK_MAINTAINER "tarnwick maintainers <maintainers@tarnwick.invalid>" CACHE STRING
  "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TARNWICK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line reader of KeePass databases")
# Debian wants the lines of the long description under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "tarnwick opens a KeePass database (KDBX 3.1 and 4) read-only, prints one\n"
  "entry's password and copies it to the clipboard, and serves the rofi\n"
  "launcher as a menu of all entries, keeping the master password in the\n"
  "kernel keyring between calls.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The X library is loaded at run time (dlopen), so shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xclip | xsel | wl-clipboard")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "rofi, keyutils")
# Debian's zsh finds packaged completions in vendor-completions; site-functions is the local
# administrator's, and not searched under /usr. The same script adds the copyright file and the
# changelog that a Debian package carries.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/debian/changelog > ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog)
add_custom_target(tarnwick_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
set(CPACK_TARNWICK_STRIP ${CMAKE_STRIP})
set(CPACK_TARNWICK_COPYRIGHT ${CMAKE_CURRENT_LIST_DIR}/debian/copyright)
set(CPACK_TARNWICK_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/debian/changelog.gz)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianStaging.cmake)

include(CPack)
