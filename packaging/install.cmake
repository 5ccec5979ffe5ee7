include(GNUInstallDirs)

# The server without a window is the program `tarnhold`; a build with the
# window installs that one as `tarnhold-desktop`, so the two can be packaged
# apart (debian/: tarnhold needs no Qt, tarnhold-desktop does).
if(TARGET tarnhold-headless)
  install(PROGRAMS $<TARGET_FILE:tarnhold-headless> DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME tarnhold)
  install(PROGRAMS $<TARGET_FILE:tarnhold> DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME tarnhold-desktop)
else()
  install(TARGETS tarnhold RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# Lodestar and vantor likewise: with a window program path set, the one
# without Qt is the program in bin and the window program goes to that
# path (debian/: lodestar and lodestar-desktop, vantor and vantor-desktop).
foreach(program lodestar vantor)
  string(TOUPPER ${program} _upper)
  if(NOT TARGET ${program})
    continue()
  elseif(${_upper}_WINDOW_PROGRAM AND TARGET ${program}-noqt)
    if(NOT IS_ABSOLUTE "${${_upper}_WINDOW_PROGRAM}")
      message(FATAL_ERROR "${_upper}_WINDOW_PROGRAM must be an absolute path: ${${_upper}_WINDOW_PROGRAM}")
    endif()
    cmake_path(GET ${_upper}_WINDOW_PROGRAM PARENT_PATH _folder)
    cmake_path(GET ${_upper}_WINDOW_PROGRAM FILENAME _name)
    install(PROGRAMS $<TARGET_FILE:${program}-noqt> DESTINATION ${CMAKE_INSTALL_BINDIR}
            RENAME ${program})
    install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION ${_folder} RENAME ${_name})
  else()
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The units name the installed program, so they are written when the prefix
# is known: at install time (a package installs under its own prefix). They
# go where this system's systemd looks (/lib/systemd/system on Debian 12).
if(TARNHOLD_SYSTEMD)
  set(TARNHOLD_UNIT_TYPE notify)
else()
  set(TARNHOLD_UNIT_TYPE exec)
endif()
pkg_get_variable(TARNHOLD_UNIT_DIR systemd systemdsystemunitdir)
if(NOT TARNHOLD_UNIT_DIR)
  set(TARNHOLD_UNIT_DIR lib/systemd/system)
endif()
foreach(unit tarnhold.service tarnhold@.service)
  install(CODE "
    set(TARNHOLD_UNIT_TYPE ${TARNHOLD_UNIT_TYPE})
    set(CMAKE_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(TARNHOLD_CONFIG_DIR \"${CMAKE_INSTALL_FULL_SYSCONFDIR}/tarnhold\")
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/${unit}.in\" \"${CMAKE_BINARY_DIR}/packaging/${unit}\" @ONLY)
  ")
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${unit} DESTINATION ${TARNHOLD_UNIT_DIR})
endforeach()

# The service's config file (a conffile in the package) and its log rotation.
install(FILES packaging/tarnhold.conf DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/tarnhold)
install(FILES packaging/tarnhold.logrotate DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d
        RENAME tarnhold)

if(TARNHOLD_GUI)
  install(FILES packaging/tarnhold.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES packaging/tarnhold.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# The manual pages, written by hand (packaging/man/); the package compresses
# them.
install(FILES packaging/man/tarnhold.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/man/tarnhold.conf.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
if(TARGET lodestar)
  install(FILES packaging/man/lodestar.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(TARGET vantor)
  install(FILES packaging/man/vantor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The packages' version is the project's: debian/changelog must name it.
file(STRINGS ${CMAKE_SOURCE_DIR}/debian/changelog _changelog LIMIT_COUNT 1)
if(NOT _changelog MATCHES "^tarnhold \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog starts with '${_changelog}', "
                      "but the project's version is ${PROJECT_VERSION}: add a changelog entry")
endif()
