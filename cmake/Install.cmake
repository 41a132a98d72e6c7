# What cmake --install lays out under the install prefix, and the Debian
# package CPack makes of it (scripts/package; the package's prefix is /usr):
#   bin/kel3-tray, bin/kel3-admin, bin/kel3-autostart   the commands
#   lib/kel3/                 the suite folder, laid out as the build tree's
#                             (suite/generic/CMakeLists.txt): seed.reg,
#                             kel3-status, kel3-tray (a link to the one in
#                             bin), generic/ (the generic driver)
#   bin/kel3-status           a link to lib/kel3/kel3-status, so the
#                             status window a manual page describes is a
#                             command too
#   share/applications/kel3-tray.desktop   starts the installed tray icons
#   share/icons/hicolor/*/apps/kel3-tray.*  the icon both desktop entries
#                             name: the generic driver's "ready" picture at
#                             16, 24, 32 and 48 px, and drawn as SVG
#   share/man/man1/*.1.gz     every page in docs/man
#   share/doc/kel3-tray/      copyright (machine-readable) and changelog.gz
#   /etc/xdg/autostart/kel3-autostart.desktop   for the /usr prefix; under
#                             any other prefix PREFIX/etc/xdg/autostart
#                             (for a per-user install kel3-admin install
#                             writes the user's ~/.config/autostart entry)
# The programs take lib/kel3 beside their bin folder as the suite folder
# (platform/prefix), so a prefix that an installed kel3-admin makes links
# the installed generic driver.

# Installing (and so packaging) builds nothing more: not every test and
# benchmark of the tree, only what is installed (kel3_programs, which
# scripts/package builds first).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

install(TARGETS kel3-tray kel3-admin kel3-autostart RUNTIME DESTINATION bin)
install(TARGETS kel3-status RUNTIME DESTINATION lib/kel3)
install(FILES ${CMAKE_SOURCE_DIR}/suite/generic/seed.reg DESTINATION lib/kel3)
install(FILES ${CMAKE_SOURCE_DIR}/suite/generic/GENERIC.INI DESTINATION lib/kel3/generic)
install(TARGETS kel3_generic_driver kel3_generic_en kel3_generic_ja
        LIBRARY DESTINATION lib/kel3/generic)
install(TARGETS kel3-generic-tool RUNTIME DESTINATION lib/kel3/generic)
install(CODE "file(CREATE_LINK ../../bin/kel3-tray
              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/kel3/kel3-tray\" SYMBOLIC)")

install(CODE "file(CREATE_LINK ../lib/kel3/kel3-status
              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/kel3-status\" SYMBOLIC)")

install(FILES ${CMAKE_SOURCE_DIR}/suite/autostart/kel3-tray.desktop
        DESTINATION share/applications)
foreach(size 16 24 32 48)
  install(FILES ${CMAKE_SOURCE_DIR}/suite/generic/png/ready_${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME kel3-tray.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/suite/autostart/kel3-tray.svg
        DESTINATION share/icons/hicolor/scalable/apps)
# The desktop reads autostart entries from /etc/xdg/autostart, not from
# /usr/etc: decided when installing, since CPack installs with its own
# prefix.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(kel3_autostart_dir /etc/xdg/autostart)
  else()
    set(kel3_autostart_dir \"\${CMAKE_INSTALL_PREFIX}/etc/xdg/autostart\")
  endif()
  file(INSTALL \"${CMAKE_SOURCE_DIR}/suite/autostart/kel3-autostart.desktop\"
       DESTINATION \"\${kel3_autostart_dir}\")")

# The manual pages, compressed as Debian keeps them (man reads both forms),
# with the project's version for @PROJECT_VERSION@ in their title lines.
# Every page in docs/man, found again at each build.
file(GLOB kel3_man_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.1)
set(kel3_man_pages)
foreach(page IN LISTS kel3_man_sources)
  get_filename_component(name ${page} NAME)
  set(compressed ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND sh -c "sed \"s/@PROJECT_VERSION@/$2/g\" \"$0\" | gzip -9nc > \"$1\""
                             ${page} ${compressed} ${PROJECT_VERSION}
                     DEPENDS ${page}
                     VERBATIM)
  list(APPEND kel3_man_pages ${compressed})
endforeach()
add_custom_target(kel3_man_pages ALL DEPENDS ${kel3_man_pages})
add_dependencies(kel3_programs kel3_man_pages)
install(FILES ${kel3_man_pages} DESTINATION share/man/man1)

# The package's documentation folder: the copyright file in the
# machine-readable form, and the changelog compressed as a native package
# keeps it (changelog.gz). Its top entry's version is the project's: a
# release adds an entry there first.
set(kel3_changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${kel3_changelog}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
                   COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${CMAKE_SOURCE_DIR}/cmake/debian/changelog
                           ${kel3_changelog}
                   DEPENDS ${CMAKE_SOURCE_DIR}/cmake/debian/changelog
                   VERBATIM)
add_custom_target(kel3_changelog ALL DEPENDS ${kel3_changelog})
add_dependencies(kel3_programs kel3_changelog)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${kel3_changelog}
        DESTINATION share/doc/kel3-tray)
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/debian/changelog kel3_changelog_top LIMIT_COUNT 1)
if(NOT kel3_changelog_top MATCHES "^kel3-tray \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog starts with '${kel3_changelog_top}', "
                      "not an entry for ${PROJECT_VERSION}")
endif()

# The Debian package: kel3-tray_VERSION_ARCH.deb, its dependencies found
# by dpkg-shlibdeps from the libraries the programs link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kel3-tray)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The project's own address (cmake/debian/copyright and changelog name it
# too).
set(CPACK_PACKAGE_CONTACT "kel3-tray developers <maintainers@kel3-tray.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "printer icons in the desktop's system tray")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "kel3-tray gives one printer a presence in the system tray: an icon with the
printer's name, a menu with the printer's status window, its monitoring
preferences and the driver's tools. kel3-admin manages printers and the
suite's registry, and kel3-admin install makes a printer's icon come back at
every log-in (kel3-autostart, started by the desktop).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tray program opens Xft and fontconfig by name at its first text (an
# idle icon maps neither), and libsystemd (sd-bus) when a session bus is
# there: dpkg-shlibdeps sees only linked libraries. 246 is the first with
# every call it binds (sd_bus_emit_signalv, sd_bus_reply_method_returnv).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libxft2, libfontconfig1, libsystemd0 (>= 246)")
# Xft draws the menu's text with whatever font fontconfig finds; the CUPS
# backend loads libcups when it is chosen.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, libcups2")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The autostart entry is a configuration file: an administrator's edit
# survives an upgrade.
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/xdg/autostart/kel3-autostart.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
