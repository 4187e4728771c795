# `cpack -G DEB` in a build folder makes stashwell_VERSION_ARCH.deb, installed below /usr. The
# libraries it needs are found by dpkg-shlibdeps; what it needs at run time without linking to it
# is listed.
set(CPACK_PACKAGE_NAME stashwell)
set(CPACK_PACKAGE_VENDOR "The Stashwell developers")
set(CPACK_PACKAGE_CONTACT "The Stashwell developers <stashwell@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Web browser with a markup toolbar and a collection panel")
set(CPACK_PACKAGE_DESCRIPTION "Stashwell marks up the web page in front of you (bold, highlight, \
notes) and keeps pages and links in a personal collection shown in a side panel. It imports and \
exports bookmarks.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The modules live in lib/stashwell/; they link only system libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adwaita-icon-theme, fonts-dejavu-core")
include(CPack)
