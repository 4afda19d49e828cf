# Installed layout (prefix /usr for the Debian package):
#   lib/taveloconf/taveloconf                  the program
#   lib/taveloconf/{Manual,Handbuch}.pdf       links to the manuals, which the Help menu opens
#                                              beside the program
#   share/taveloconf/{Manual,Handbuch}.pdf     the manuals
#   bin/taveloconf                             link to the program, for the shell and the menu
#   bin/taveloconf-cli                         the command line for scripts
#   share/applications/taveloconf.desktop      menu entry
#   share/icons/hicolor/128x128/apps/taveloconf.png
# Links are relative, so the layout works under any prefix and unpacked into any root.
# The program finds its own folder through /proc/self/exe, which resolves the link in bin/.

set(TAVELO_PROGRAM_DIR lib/taveloconf)
set(TAVELO_DATA_DIR share/taveloconf)
set(link_dir ${CMAKE_BINARY_DIR}/packaging/links)

if(TARGET taveloconf)
  install(TARGETS taveloconf RUNTIME DESTINATION ${TAVELO_PROGRAM_DIR})
  file(MAKE_DIRECTORY ${link_dir}/bin)
  file(CREATE_LINK ../${TAVELO_PROGRAM_DIR}/taveloconf ${link_dir}/bin/taveloconf SYMBOLIC)
  install(FILES ${link_dir}/bin/taveloconf DESTINATION bin)
endif()

if(TARGET taveloconf-cli)
  install(TARGETS taveloconf-cli RUNTIME DESTINATION bin)
endif()

if(TARGET manuals)
  file(MAKE_DIRECTORY ${link_dir}/program)
  foreach(pdf Manual.pdf Handbuch.pdf)
    install(FILES ${CMAKE_BINARY_DIR}/src/main/${pdf} DESTINATION ${TAVELO_DATA_DIR})
    file(CREATE_LINK ../../${TAVELO_DATA_DIR}/${pdf} ${link_dir}/program/${pdf} SYMBOLIC)
    install(FILES ${link_dir}/program/${pdf} DESTINATION ${TAVELO_PROGRAM_DIR})
  endforeach()
endif()

install(FILES ${CMAKE_SOURCE_DIR}/packaging/taveloconf.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/qml/images/icons/icon_desktop_rounded.png
        DESTINATION share/icons/hicolor/128x128/apps RENAME taveloconf.png)
install(FILES ${CMAKE_SOURCE_DIR}/qml/other/licenses/morva.txt DESTINATION share/doc/taveloconf
        RENAME copyright)

# Debian package: cpack in the build folder writes taveloconf_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME taveloconf)
set(CPACK_PACKAGE_VENDOR Morva)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration tool for wireless-to-wired M-Bus gateways")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Morva <support@morva.example>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.morva.example")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION
"TaveloConf configures wireless-to-wired M-Bus gateways (receivers) over a
serial M-Bus line and an M-Bus level converter: it finds the gateways, reads
their radio scan lists and whitelists, whitelists meters, sets their AES keys,
switches reception modes, test-reads meters, spreads the heard meters over the
gateways by signal strength and exports the device list as CSV. Projects are
kept in JSON files together with the imported keys.")
# Shared libraries (Qt, libcxx-serial, libcrypto of libssl3) come from dpkg-shlibdeps; what
# the program loads at run time is listed here: the QML modules it imports, the SVG image
# plug-in for its images, the opener of the manuals and a font with the status symbols of the
# device tree (cross, key, hourglass), which the usual text fonts lack.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml-module-qtquick2, qml-module-qtquick-window2, qml-module-qtquick-controls2, qml-module-qtquick-templates2, qml-module-qtquick-layouts, qml-module-qtquick-controls, qml-module-qt-labs-platform, qml-module-qtqml-models2, libqt5svg5, xdg-utils, fonts-symbola")
include(CPack)
