# The Debian packages, built by CPack from the install rules (scripts/package.sh),
# one per install component (cmake/DrvvztInstallData.cmake):
#   drvvzt         the driver without a window and its tools: all a headless
#                  station PC needs, and no Qt
#   drvvzt-window  the operator window, the desktop entry and the session
#                  units; depends on drvvzt of the same version
# Configure with -DCMAKE_INSTALL_PREFIX=/usr: the scripts and units carry the
# configured prefix, so the packages install under the same one.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME drvvzt)
# All four parts: the fourth is the build the message server is told about.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
if(DRVVZT_BUILD_SHELL)
  set(CPACK_COMPONENTS_ALL driver window)
else()
  set(CPACK_COMPONENTS_ALL driver)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_CONTACT "drvvzt developers <drvvzt@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The build machine's umask must not leak into the package's directories.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)

# Each description's first line is its summary.
set(drvvzt_purpose
"drvvzt connects the radio receiving station of an alarm-monitoring suite to
the suite's message server. It acknowledges every 38-byte event packet the
station sends on its serial line, decodes it and forwards the event to the
message server over TCP. While the server cannot be reached, events are kept
in spool files and forwarded, oldest first, once the link is back.")

# --- drvvzt ------------------------------------------------------------------------
set(CPACK_DEBIAN_DRIVER_PACKAGE_NAME drvvzt)
set(CPACK_DEBIAN_DRIVER_DESCRIPTION
"protocol driver between a radio receiving station and a message server
${drvvzt_purpose}

This package holds the driver without a window (drvvzt), which reports on
standard error and needs no desktop, a system template unit
(drvvzt@.service) that runs it on headless station PCs, and tools that play
the station and the message server, inspect spool files and packet logs and
check a running driver. The operator window is in drvvzt-window.")
# The maintainer script falls back to adduser where systemd-sysusers is missing.
set(CPACK_DEBIAN_DRIVER_PACKAGE_DEPENDS adduser)
# The maintainer scripts do what dh_installsystemd would: stop the drivers
# before removal, restart them after an upgrade, forget their enable links on
# purge (data/debian/).
set(CPACK_DEBIAN_DRIVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/data/debian/drvvzt/postinst ${PROJECT_SOURCE_DIR}/data/debian/drvvzt/prerm
    ${PROJECT_SOURCE_DIR}/data/debian/drvvzt/postrm)

# --- drvvzt-window -----------------------------------------------------------------
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME drvvzt-window)
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
"protocol driver with its operator window (Qt)
${drvvzt_purpose}

This package holds the driver with its operator window (drvvzt-window),
which shows the state of the station and of the server link, the close code
and a log, and chooses, starts and stops the serial port; a desktop entry, a
systemd user unit for the operator's session and drvvzt-autostart, which
starts the driver with the desktop session.")
# drvvzt (= the same version): the window program runs the same driver and
# shares its manual, tools and system unit.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_WINDOW_DEPENDS driver)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "")
set(CPACK_DEBIAN_WINDOW_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/data/debian/drvvzt-window/prerm ${PROJECT_SOURCE_DIR}/data/debian/drvvzt-window/postrm)

include(CPack)
