# Where `cmake --install` puts Kestrel, and the Debian package CPack builds from that layout.
#
#   <prefix>/bin/kestrel, <prefix>/bin/kestrel-headless (kestrel --headless), <prefix>/bin/kestrel-upssim
#   <prefix>/share/kestrel/help/index.html
#   <prefix>/share/applications/org.example.kestrel.desktop
#   <prefix>/share/icons/hicolor/{scalable,48x48,256x256}/apps/org.example.kestrel.{svg,png}
#   <prefix>/share/metainfo/org.example.kestrel.metainfo.xml
#   <prefix>/lib/systemd/system/kestrel.service (the service without a window; installed disabled)
#   <prefix>/share/kestrel/avahi/kestrel-nut.service (the NUT server's announcement; inactive)
#   <prefix>/lib/systemd/system-shutdown/kestrel-kill-power (the power-down at the end of a shutdown;
#     systemd runs it from /usr/lib only, so it acts for the package's prefix /usr)
include(GNUInstallDirs)

set(KESTREL_APP_ID org.example.kestrel)
set(KESTREL_RESOURCES ${PROJECT_SOURCE_DIR}/resources)

install(TARGETS kestrel kestrel-headless kestrel-upssim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${KESTREL_RESOURCES}/help DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrel)
install(FILES ${KESTREL_RESOURCES}/desktop/${KESTREL_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KESTREL_RESOURCES}/desktop/${KESTREL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${KESTREL_RESOURCES}/icons/kestrel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${KESTREL_APP_ID}.svg)
install(FILES ${KESTREL_RESOURCES}/systemd/kestrel.service DESTINATION lib/systemd/system)
# The network announcement of the NUT server, inactive until copied to /etc/avahi/services.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/avahi/kestrel-nut.service DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrel/avahi)
# The hook names the program by the prefix it is installed under, known only when installing
# (CPack installs under /usr whatever the build was configured with).
install(CODE "
  set(KESTREL_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestrel\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/systemd-shutdown/kestrel-kill-power.in\"
                 \"${PROJECT_BINARY_DIR}/install-hook/kestrel-kill-power\" @ONLY)")
install(PROGRAMS ${PROJECT_BINARY_DIR}/install-hook/kestrel-kill-power DESTINATION lib/systemd/system-shutdown)
foreach(size 48 256)
  install(FILES ${KESTREL_RESOURCES}/icons/kestrel-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${KESTREL_APP_ID}.png)
endforeach()

# The program looks for its help in the share folder of the prefix it runs from (found relative
# to the executable, so a copy installed under any prefix works) and in the configured one.
file(RELATIVE_PATH KESTREL_BIN_TO_DATA ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/kestrel)
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/common/FilePlaces.cpp TARGET_DIRECTORY kestrel_core
  PROPERTIES COMPILE_DEFINITIONS
  "KESTREL_BIN_TO_DATA=\"${KESTREL_BIN_TO_DATA}\";KESTREL_FULL_DATADIR=\"${CMAKE_INSTALL_FULL_DATADIR}/kestrel\"")

# The Debian package. Its dependencies come from the shared libraries the programs link
# (dpkg-shlibdeps, package dpkg-dev; CPack also needs the `file` utility).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VENDOR "Kestrel")
set(CPACK_PACKAGE_CONTACT "Kestrel maintainers <maintainers@kestrel.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor and service a UPS speaking the Smart serial protocol")
set(CPACK_PACKAGE_DESCRIPTION "Kestrel finds a UPS on a serial port, identifies its model and polls it:
voltages, load, battery charge, temperature, alerts and a day history of
readings. It runs the unit's own tests, battery calibration and EEPROM
settings. The interface is in Russian. The package also holds kestrel-upssim,
a simulated UPS on a pseudo-terminal for trying the program without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kestrel.example.org")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Besides the libraries: the service's reload (ExecReload=/bin/kill -HUP $MAINPID) runs /bin/kill,
# which procps brings (a minimal Debian has none).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "procps")
# The window needs a platform plugin (X11 or Wayland) from Qt's plugin packages.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins")
# The service's system user and data folder are made at installation and the folder goes at purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/debian/postinst;${PROJECT_SOURCE_DIR}/packaging/debian/prerm;${PROJECT_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
