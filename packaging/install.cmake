include(GNUInstallDirs)

install(TARGETS tarnhold RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET lodestar)
  install(TARGETS lodestar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET vantor)
  install(TARGETS vantor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The unit names the installed program, so it is written when the prefix is
# known: at install time (a package installs under its own prefix).
if(TARNHOLD_SYSTEMD)
  set(TARNHOLD_UNIT_TYPE notify)
else()
  set(TARNHOLD_UNIT_TYPE exec)
endif()
set(_unit ${CMAKE_BINARY_DIR}/packaging/tarnhold.service)
install(CODE "
  set(TARNHOLD_UNIT_TYPE ${TARNHOLD_UNIT_TYPE})
  set(CMAKE_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/tarnhold.service.in\" \"${_unit}\" @ONLY)
")
install(FILES ${_unit} DESTINATION lib/systemd/system)

if(TARNHOLD_GUI)
  install(FILES packaging/tarnhold.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES packaging/tarnhold.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# The manual page is made from the program's own --help, so the two never
# disagree; compressed, as Debian keeps its manual pages.
find_program(HELP2MAN_PROGRAM help2man)
find_program(GZIP_PROGRAM gzip)
if(HELP2MAN_PROGRAM AND GZIP_PROGRAM)
  set(_man ${CMAKE_BINARY_DIR}/packaging/tarnhold.1)
  add_custom_command(
    OUTPUT ${_man}.gz
    COMMAND ${HELP2MAN_PROGRAM} --no-info --no-discard-stderr --section=1
            "--name=update file server" --output=${_man} $<TARGET_FILE:tarnhold>
    COMMAND ${GZIP_PROGRAM} -9nf ${_man}
    DEPENDS tarnhold
    COMMENT "Manual page of tarnhold")
  add_custom_target(tarnhold-man ALL DEPENDS ${_man}.gz)
  install(FILES ${_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnhold)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "update file server with its updater and test client")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarnhold publishes update files to client programs over a small TCP protocol.
The headless server runs as the system user tarnhold with its files in
/var/lib/tarnhold (systemd unit tarnhold.service).")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarnhold developers <tarnhold@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
