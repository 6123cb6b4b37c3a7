# Installation as a desktop application, and its Debian package (cpack -G DEB).
#
# The program, kinetape-cli, the platform library and the stylesheets live together in
# lib/kinetape, where the program finds "xsl" beside itself; the engine and the components in
# lib/kinetape/servers, registered into the user's store when the program first starts. bin holds
# links to the two programs; share the menu entry, the icon and the D-Bus service file.
include(GNUInstallDirs)
set(KT_INSTALL_DIR lib/kinetape)

set(KT_INSTALLED_PROGRAMS kinetape kinetape-cli kt-regsvr)
set_target_properties(${KT_INSTALLED_PROGRAMS} platform PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ${KT_INSTALLED_PROGRAMS} platform
  RUNTIME DESTINATION ${KT_INSTALL_DIR}
  LIBRARY DESTINATION ${KT_INSTALL_DIR})

get_property(_kt_servers GLOBAL PROPERTY KT_SERVER_TARGETS)
get_property(_kt_api_servers GLOBAL PROPERTY KT_API_SERVER_TARGETS)
set_target_properties(${_kt_servers} ${_kt_api_servers} PROPERTIES INSTALL_RPATH "$ORIGIN/..")
install(TARGETS ${_kt_servers} ${_kt_api_servers} LIBRARY DESTINATION ${KT_INSTALL_DIR}/servers)
# The FFmpeg module, beside the components that load it.
install(TARGETS kt_ffmpeg LIBRARY DESTINATION ${KT_INSTALL_DIR}/servers)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/xsl/ DESTINATION ${KT_INSTALL_DIR}/xsl)
install(FILES ${CMAKE_SOURCE_DIR}/data/kinetape.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/kinetape.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Made at install time, so that the links and the service file name the prefix installed to.
install(CODE "
  set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${_root}/${CMAKE_INSTALL_BINDIR}\")
  foreach(_program kinetape kinetape-cli)
    file(CREATE_LINK ../${KT_INSTALL_DIR}/\${_program} \"\${_root}/${CMAKE_INSTALL_BINDIR}/\${_program}\"
      SYMBOLIC)
  endforeach()
  set(KT_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kinetape\")
  configure_file(\"${CMAKE_SOURCE_DIR}/data/Tapetrove.Camdesk.service.in\"
    \"\${_root}/${CMAKE_INSTALL_DATADIR}/dbus-1/services/Tapetrove.Camdesk.service\" @ONLY)
  message(STATUS \"Installing: \${_root}/${CMAKE_INSTALL_DATADIR}/dbus-1/services/Tapetrove.Camdesk.service\")
")

# The Debian package.
set(CPACK_PACKAGE_NAME kinetape)
set(CPACK_PACKAGE_VERSION 3.3.2)
set(CPACK_PACKAGE_VENDOR Voskari)
set(CPACK_PACKAGE_CONTACT "Kinetape developers <kinetape@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DV tape capture with recording-date names and thumbnail catalogues")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Kinetape captures MiniDV and DVCAM tapes from a camcorder or deck (IEEE 1394) into DV AVI\n"
  "files, Type 1 or Type 2, names each capture after the recording date and time stored in\n"
  "the DV frames, finds scenes, controls the tape transport, captures between IN and OUT\n"
  "points and makes a thumbnail catalogue of each capture. Its interface is in Japanese.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${KT_INSTALL_DIR})
# Beyond the libraries: the session bus for automation, Japanese glyphs, the menu's tools.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "default-dbus-session-bus | dbus-session-bus, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

# The package made from this build, unpacked into a scratch root and started from there.
if(KT_TESTS)
  add_test(NAME package_deb
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/package_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package_deb PROPERTIES TIMEOUT 300)
endif()
