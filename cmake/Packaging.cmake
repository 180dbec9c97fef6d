# The Debian package: `cpack -G DEB` in a build folder packs what `cmake --install` puts under
# /usr into tarnwick_<version>_<arch>.deb (tests/packaging/ builds and checks it).
#
# Dependencies come from dpkg-shlibdeps (dpkg-dev), which reads the programs' shared libraries
# and names the packages of the machine that builds, so a package built on Debian 12 depends on
# Debian 12's package names and versions (libqt6webenginecore6-bin with the web engine's helper
# process included). Without dpkg-shlibdeps the list below names them by hand.
set(TWK_PACKAGE_MAINTAINER "Tarnwick maintainers <maintainers@tarnwick.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR Tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TWK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bookmark manager that explores bookmarked pages for changes")
# The long description: cpack puts each line of it after one blank and a lone "." for an empty
# line, as the control file's Description field wants.
set(CPACK_PACKAGE_DESCRIPTION
    "Tarnwick keeps web bookmarks in a tree of folders inside one collection file and
explores them: it downloads each bookmarked page, decides whether it changed (new
text, new links, new images, changed frames) or died, keeps a snapshot the first
time and on every change, and repeats this on each bookmark's own schedule.
Snapshots can be read offline with the changed text highlighted.

The package holds the Qt desktop program tarnwick, the command-line program
tarnwick-cli for headless machines and scripts, the database inspector udbtool
and the debug log viewer twk-debuglog.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed programs carry no symbols; the build folder keeps them for debugging.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# HTTPS needs the certificate authorities; dialling before exploring needs nmcli.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "network-manager")

find_program(TWK_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(TWK_FILE_PROGRAM file)  # cpack's shlibdeps step picks the ELF files with it
if(TWK_DPKG_SHLIBDEPS AND TWK_FILE_PROGRAM)
  # libqt6svg6 also holds the SVG icon engine plug-in the item icons need; the desktop program
  # links Qt6::Svg, so it is named (tests/packaging/ checks that it stays so).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Debian 12's names of what the programs link (libasan8 and libubsan1 only in sanitizer builds).
  set(_twk_deps libc6 libgcc-s1 "libstdc++6" libcurl4 libssl3 libsqlite3-0)
  if(TWK_BUILD_GUI)
    list(APPEND _twk_deps libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6printsupport6
         libqt6svg6 libqt6multimedia6 libqt6webenginecore6 libqt6webenginewidgets6)
  endif()
  if(TWK_SANITIZE)
    list(APPEND _twk_deps libasan8 libubsan1)
  endif()
  if(TWK_JEMALLOC_LIBRARY)
    list(APPEND _twk_deps libjemalloc2)
  endif()
  list(JOIN _twk_deps ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()

include(CPack)
