# Install rules for everything that is not a compiled program: the session
# scripts, the desktop entry, the systemd units, the manual pages and the
# packages' documentation. The scripts, the desktop entry and the units name
# the driver programs by the absolute path they are installed under, because
# neither a desktop session's PATH nor systemd's search path need to hold the
# prefix.
#
# Two install components, one Debian package each (cmake/DrvvztPackage.cmake):
#   driver  the driver without a window (drvvzt), the tools, the system unit
#           and its account, the udev example, the example drvvzt.ini, their
#           manual pages; no Qt
#   window  the window program (drvvzt-window), the desktop entry and icon,
#           the user unit, drvvzt-session, drvvzt-autostart and its entry,
#           their manual pages; only with DRVVZT_BUILD_SHELL

set(DRVVZT_INSTALLED_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(DRVVZT_INSTALLED_DATADIR ${CMAKE_INSTALL_FULL_DATADIR})

# Debian 12 keeps system units under /lib (not the /usr/lib alias) so that
# dpkg's file ownership stays exact; any other prefix keeps them below itself,
# where systemd looks as well for /usr/local.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(drvvzt_system_unit_default /lib/systemd/system)
else()
  set(drvvzt_system_unit_default ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
# A directory follows the prefix when a build directory is configured again
# with another one (scripts/package.sh sets /usr on a test build), unless it
# was set by hand: then it keeps that value.
function(drvvzt_prefix_dir var default doc)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "${DRVVZT_DEFAULT_${var}}")
    set(${var} ${default} CACHE PATH "${doc}" FORCE)
  endif()
  set(DRVVZT_DEFAULT_${var} ${default} CACHE INTERNAL "the default ${var} last configured")
endfunction()
drvvzt_prefix_dir(DRVVZT_SYSTEMD_SYSTEM_UNIT_DIR ${drvvzt_system_unit_default}
                  "Where drvvzt@.service is installed")
drvvzt_prefix_dir(DRVVZT_SYSTEMD_USER_UNIT_DIR ${CMAKE_INSTALL_PREFIX}/lib/systemd/user
                  "Where the user unit drvvzt.service is installed")
drvvzt_prefix_dir(DRVVZT_SYSUSERS_DIR ${CMAKE_INSTALL_PREFIX}/lib/sysusers.d
                  "Where the drvvzt account's sysusers.d entry is installed")

set(drvvzt_data_out ${PROJECT_BINARY_DIR}/data)
foreach(template drvvzt-session drvvzt-autostart drvvzt.desktop drvvzt-autostart.desktop
                 drvvzt.service drvvzt@.service)
  configure_file(${PROJECT_SOURCE_DIR}/data/${template}.in ${drvvzt_data_out}/${template} @ONLY)
endforeach()

# --- driver ---------------------------------------------------------------------
install(FILES ${PROJECT_SOURCE_DIR}/data/99-drvvzt-station.rules DESTINATION ${CMAKE_INSTALL_DATADIR}/drvvzt
        COMPONENT driver)
install(FILES ${drvvzt_data_out}/drvvzt@.service DESTINATION ${DRVVZT_SYSTEMD_SYSTEM_UNIT_DIR} COMPONENT driver)
install(FILES ${PROJECT_SOURCE_DIR}/data/drvvzt.sysusers DESTINATION ${DRVVZT_SYSUSERS_DIR}
        RENAME drvvzt.conf COMPONENT driver)
install(FILES ${PROJECT_SOURCE_DIR}/data/drvvzt.ini DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT driver)

# --- window -----------------------------------------------------------------------
if(DRVVZT_BUILD_SHELL)
  install(PROGRAMS ${drvvzt_data_out}/drvvzt-session ${drvvzt_data_out}/drvvzt-autostart
          DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
  install(FILES ${drvvzt_data_out}/drvvzt.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT window)
  # The XDG autostart entry that drvvzt-autostart copies into ~/.config/autostart.
  install(FILES ${drvvzt_data_out}/drvvzt-autostart.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/drvvzt
          COMPONENT window)
  install(FILES ${PROJECT_SOURCE_DIR}/data/drvvzt.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT window)
  install(FILES ${drvvzt_data_out}/drvvzt.service DESTINATION ${DRVVZT_SYSTEMD_USER_UNIT_DIR} COMPONENT window)
endif()

# --- manual pages and the packages' documentation ------------------------------------
# Compressed the way Debian ships them (-n: no name or time stamp inside, so
# two builds give the same bytes).
function(drvvzt_gzip_file source output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()

# The pages of the programs the window package installs go with it.
set(drvvzt_window_pages drvvzt-window.1 drvvzt-session.1 drvvzt-autostart.1)
# The Windows installer's tool has no Linux build; its page goes with the
# installer (scripts/package-windows.sh).
set(drvvzt_windows_only_pages drvvzt-setup.1)
file(GLOB drvvzt_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/man/*.1)
set(drvvzt_compressed_docs)
foreach(page IN LISTS drvvzt_man_pages)
  get_filename_component(page_name ${page} NAME)
  if(page_name IN_LIST drvvzt_windows_only_pages)
    continue()
  endif()
  set(component driver)
  if(page_name IN_LIST drvvzt_window_pages)
    if(NOT DRVVZT_BUILD_SHELL)
      continue()
    endif()
    set(component window)
  endif()
  drvvzt_gzip_file(${page} ${drvvzt_data_out}/man/${page_name}.gz)
  install(FILES ${drvvzt_data_out}/man/${page_name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT ${component})
  list(APPEND drvvzt_compressed_docs ${drvvzt_data_out}/man/${page_name}.gz)
endforeach()
file(MAKE_DIRECTORY ${drvvzt_data_out}/man)

drvvzt_gzip_file(${PROJECT_SOURCE_DIR}/data/debian/changelog ${drvvzt_data_out}/changelog.Debian.gz)
list(APPEND drvvzt_compressed_docs ${drvvzt_data_out}/changelog.Debian.gz)
add_custom_target(drvvzt_compressed_docs ALL DEPENDS ${drvvzt_compressed_docs})

# Every Debian package carries its own copyright and changelog.
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright ${drvvzt_data_out}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT driver)
if(DRVVZT_BUILD_SHELL)
  install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright ${drvvzt_data_out}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/drvvzt-window COMPONENT window)
endif()
