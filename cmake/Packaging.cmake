# Installation to an FHS prefix and the Debian package (cpack -G DEB).
#   bin/korvan, bin/korvanctl
#   libexec/korvan/korvan-install-update  the privileged step of an application update
#   share/korvan/data                     the data folder (found from the binary, paths.cpp)
#   share/applications/korvan.desktop     share/icons/hicolor/scalable/apps/korvan.svg
#   share/man/man1/korvanctl.1.gz
#   lib/udev/rules.d/70-korvan-adapter.rules
include(GNUInstallDirs)

set(korvan_linux ${CMAKE_SOURCE_DIR}/resources/linux)

install(TARGETS korvan korvanctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The privileged step of an application update, started through pkexec (root-owned, 0755).
install(TARGETS korvan-install-update RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/korvan)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/ DESTINATION ${CMAKE_INSTALL_DATADIR}/korvan/data)
install(FILES ${korvan_linux}/korvan.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${korvan_linux}/korvan.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${korvan_linux}/70-korvan-adapter.rules DESTINATION lib/udev/rules.d)

set(korvan_man ${CMAKE_BINARY_DIR}/man/korvanctl.1.gz)
add_custom_command(OUTPUT ${korvan_man}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND gzip -9nc ${korvan_linux}/korvanctl.1 > ${korvan_man}
  DEPENDS ${korvan_linux}/korvanctl.1
  VERBATIM)
add_custom_target(korvan_man ALL DEPENDS ${korvan_man})
install(FILES ${korvan_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package version follows the program's version text "3.4 (Build 120)": 3.4.120.
file(READ ${CMAKE_SOURCE_DIR}/src/platform/version.h korvan_version_header)
string(REGEX MATCH "\"([0-9]+)\\.([0-9]+) \\(Build ([0-9]+)\\)\"" _ "${korvan_version_header}")
set(CPACK_PACKAGE_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvan)
set(CPACK_PACKAGE_VENDOR "Korvan")
set(CPACK_PACKAGE_CONTACT "Korvan developers <korvan@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Workshop tool for tachograph service centres")
set(CPACK_PACKAGE_DESCRIPTION
  "Identifies, configures and calibrates a tachograph vehicle unit through its interface adapter, saves and prints the calibration and keeps the workshop's database.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Libraries the binaries link come from dpkg-shlibdeps (runtime packages only); the plug-ins
# Qt loads at run time are named here: the SQLite driver, the window-system plug-ins.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-qpa-plugins, libqt6svg6, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pcscd, udev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${korvan_linux}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
