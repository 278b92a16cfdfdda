# Install rules and the Debian package. Included last from the top-level
# CMakeLists.txt so that every program target is known.
include(GNUInstallDirs)

set(VANTREL_PACKAGE_NAME vantrel)
set(VANTREL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${VANTREL_PACKAGE_NAME})

install(TARGETS Vantrel
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    BUNDLE DESTINATION .)
install(TARGETS vantrel-board vantrel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# An example service unit for vantrel-cli (documentation only: the package
# enables nothing). The programs' manual pages come with the others below.
install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/vantrel-cli-listen.service
    DESTINATION ${VANTREL_DOC_DIR}/examples)
# The bridge's unit and Node-RED flow.
install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/vantrel-cli-bridge.service
    ${PROJECT_SOURCE_DIR}/docs/examples/vantrel-bridge-node-red.json
    DESTINATION ${VANTREL_DOC_DIR}/examples)

# Named after the AppStream id, as AppStream and the desktop entry rules ask.
install(FILES ${PROJECT_SOURCE_DIR}/src/app/vantrel.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
    RENAME ${VANTREL_APP_ID}.desktop)
install(FILES ${PROJECT_SOURCE_DIR}/src/app/vantrel.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# What software centres list: AppStream metadata named after its id, with
# the release and the screenshot's address taken from project().
configure_file(${PROJECT_SOURCE_DIR}/src/app/vantrel.metainfo.xml.in
    ${PROJECT_BINARY_DIR}/${VANTREL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${VANTREL_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${VANTREL_DOC_DIR})
# The pages the README links to, with their pictures, so no link is dead.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${VANTREL_DOC_DIR}/docs
    FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# Manual pages: every docs/man/NAME.SECTION, with the version filled in and
# compressed as Debian keeps them (gzip -9n: no name or time stamp inside).
find_program(VANTREL_GZIP gzip)
if(VANTREL_GZIP AND NOT WIN32)
    file(GLOB manual_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.[1-8])
    set(compressed_pages "")
    foreach(page ${manual_pages})
        get_filename_component(page_name ${page} NAME)
        string(REGEX MATCH "[1-8]$" section ${page_name})
        configure_file(${page} ${PROJECT_BINARY_DIR}/man/${page_name} @ONLY)
        add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page_name}.gz
            COMMAND ${VANTREL_GZIP} -9nkf ${page_name}
            DEPENDS ${PROJECT_BINARY_DIR}/man/${page_name}
            WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/man
            VERBATIM)
        install(FILES ${PROJECT_BINARY_DIR}/man/${page_name}.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
        list(APPEND compressed_pages ${PROJECT_BINARY_DIR}/man/${page_name}.gz)
    endforeach()
    add_custom_target(manual_pages ALL DEPENDS ${compressed_pages})
endif()

# Wireshark loads every .lua file in its global Lua plugin folder,
# LIBDIR/wireshark/plugins (tshark -G folders: "Global Lua Plugins"), where
# Debian's LIBDIR is lib/ and the multiarch triplet. The .deb installs under
# /usr whatever the build's prefix, and GNUInstallDirs adds the triplet only
# for a /usr prefix, so the triplet comes from the compiler here.
if(NOT WIN32)
    if(CMAKE_LIBRARY_ARCHITECTURE)
        set(wireshark_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
    else()
        set(wireshark_libdir ${CMAKE_INSTALL_LIBDIR})
    endif()
    set(VANTREL_WIRESHARK_PLUGIN_DIR ${wireshark_libdir}/wireshark/plugins CACHE STRING
        "Where the Wireshark dissector is installed, relative to the prefix")
    install(FILES ${PROJECT_SOURCE_DIR}/src/wireshark/vantrel.lua
        DESTINATION ${VANTREL_WIRESHARK_PLUGIN_DIR})
endif()

set(VANTREL_PACKAGE_MAINTAINER "The Vantrel developers <vantrel@example.org>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")

set(CPACK_PACKAGE_NAME ${VANTREL_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vantrel developers")
set(CPACK_PACKAGE_CONTACT ${VANTREL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop tool that commands a network board over UDP")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Vantrel sends command datagrams to a network board on the local network,"
    "waits for the board's reply, shows it and mirrors the board's LED in its"
    "window. At the same time it listens on UDP port 33333 for the commands the"
    "board sends of its own accord and answers each of them at once. The traffic"
    "in both directions is listed in the window's four logs.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# shlibdeps sees only linked libraries. Qt loads the window-system plugins
# and the SVG icon engine at run time, and a Debian install without
# Recommends would leave them out. The icon engine is in libqt6svg6 up to
# Debian 12 and Ubuntu 22.04 and in qt6-svg-plugins after them, where
# libqt6svg6 still exists without it: depend on the package that holds it on
# the release the package is built on.
set(VANTREL_SVG_ICON_ENGINE ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/iconengines/libqsvgicon.so)
find_program(VANTREL_DPKG_QUERY dpkg-query)
set(VANTREL_SVG_ICON_PACKAGE "")
if(VANTREL_DPKG_QUERY AND EXISTS ${VANTREL_SVG_ICON_ENGINE})
    execute_process(COMMAND ${VANTREL_DPKG_QUERY} -S ${VANTREL_SVG_ICON_ENGINE}
                    OUTPUT_VARIABLE svg_icon_owner ERROR_QUIET)
    # "libqt6svg6:amd64: /usr/lib/..."
    string(REGEX MATCH "^[a-z0-9.+-]+" VANTREL_SVG_ICON_PACKAGE "${svg_icon_owner}")
endif()
if(NOT VANTREL_SVG_ICON_PACKAGE)
    set(VANTREL_SVG_ICON_PACKAGE "qt6-svg-plugins | libqt6svg6")
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        message(STATUS "No installed package holds ${VANTREL_SVG_ICON_ENGINE}; "
                       "the .deb depends on '${VANTREL_SVG_ICON_PACKAGE}'")
    endif()
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, ${VANTREL_SVG_ICON_PACKAGE}")
# GNOME and KDE sessions are Wayland; Qt draws there natively only with its
# Wayland plugin, and falls back to XWayland without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
# vantrel-cli bridge talks to an MQTT broker, on this machine or another.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mosquitto, mosquitto-clients")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(CPACK_GENERATOR DEB)
endif()

include(CPack)
