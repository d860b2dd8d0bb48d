# The Debian package: `cpack -G DEB` in a build tree (scripts/package does it all).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane-panel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control panel for the Korvane motor-speed controller board")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "The desktop panel for the Korvane motor-speed controller kit. The board\n"
  "sits on a serial port at 9600 bit/s, 8N1; the panel shows the speed it\n"
  "reports in revolutions per minute, sends the set point you type, resets\n"
  "the board with a pulse on the DTR line, and stops and closes the link.\n"
  "\n"
  "Also included: korvane-demo, the unchanged panel on a virtual board\n"
  "inside the program, and korvane-board, the board played on a\n"
  "pseudo-terminal.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from dpkg-shlibdeps, not by hand
# ...except the font the window is laid out for, which no library link names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-liberation)
# Native windows on a Wayland desktop, instead of XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # korvane-panel_<version>_<arch>.deb
include(CPack)
