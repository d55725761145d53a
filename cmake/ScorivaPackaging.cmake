# SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
# The Debian packages (scripts/package runs CPack with it), one per install component, both of
# the program's version:
# - scoriva-dudu, the desktop program (the install rules without a component, CMake's
#   "Unspecified"): under /usr the program and scoriva_dudu_tool, the menu entry, the icons, the
#   licence texts; its runtime dependencies are the shared libraries found by dpkg-shlibdeps, plus
#   the QML modules the screens import (packaging/cpack_project_config.cmake, run by CPack, lists
#   them from the QML files with qmlimportscanner), which no linker sees.
# - scoriva-dudu-bridge, the headless service (component "bridge", src/bridge/CMakeLists.txt):
#   scoriva_dudu_bridge, its systemd unit and its licence text, with the maintainer scripts of
#   packaging/bridge/ (the service's user, the unit enabled, stopped, purged); its dependencies are
#   the shared libraries found by dpkg-shlibdeps and what those scripts run. scripts/package
#   refuses it when its dependencies reach a graphical or keychain package
#   (packaging/check-headless-depends).
include(GNUInstallDirs)

set(SCORIVA_PACKAGE_NAME "scoriva-dudu")
set(SCORIVA_BRIDGE_PACKAGE_NAME "scoriva-dudu-bridge")

# The licence texts: the program's, and the Oxanium font's (compiled into the program); the
# bridge's (no font in it).
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${PROJECT_SOURCE_DIR}/assets/fonts/OFL.txt"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${SCORIVA_PACKAGE_NAME}")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/bridge/copyright"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${SCORIVA_BRIDGE_PACKAGE_NAME}" COMPONENT bridge)

# The installed programs find their libraries where the system keeps them: no run path (the
# standard project set-up gives them $ORIGIN and $ORIGIN/../lib).
set_target_properties(scoriva_dudu scoriva_dudu_tool scoriva_dudu_bridge PROPERTIES INSTALL_RPATH "")

# Installing (and so packaging) takes what is built; it does not build every target of the tree
# first. scripts/package builds the three programs it packages.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${SCORIVA_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "Brenvoll")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}+${SCORIVA_BUILD_NUMBER}")
# One package per component; the desktop's install rules name none.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified bridge)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME "${SCORIVA_PACKAGE_NAME}")
set(CPACK_DEBIAN_BRIDGE_PACKAGE_NAME "${SCORIVA_BRIDGE_PACKAGE_NAME}")
# Each description's first line is its own summary; the common summary is left empty, since CPack
# would put it (by default the project's description) above both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION
    "Live cricket score companion for Lumora club scoreboards
Scoriva Dudu takes the live score of the match being scored, from PCS Pro's scoreboard file or \
from the Play-Cricket Scorer phone app over Bluetooth LE, and publishes it to the club's live feed, \
from which the club's Lumora scoreboard displays read it. It also assigns displays to the feed and \
sets the logos and the display appearance.")
set(CPACK_DEBIAN_BRIDGE_DESCRIPTION
    "Headless live cricket score bridge for Lumora club scoreboards (systemd service)
The Scoriva Dudu bridge runs without a screen, for instance on a Raspberry Pi in the pavilion: it \
takes the live score from the Play-Cricket Scorer phone app over Bluetooth LE, or from a PCS Pro \
scoreboard file, and publishes it to the club's live feed, from which the club's Lumora scoreboard \
displays read it. It runs as the systemd service scoriva-dudu-bridge under a system user of its \
own; sudo scoriva_dudu_bridge setup signs it in and configures it.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brenvoll")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Bluetooth source needs bluetoothd; the credential store that keeps the sign-in across starts
# is reached through libsecret, which the keychain library loads only when it is there.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_RECOMMENDS "bluez, libsecret-1-0")
# Logos in WebP, TIFF and the other formats beyond Qt's own PNG, JPEG and GIF readers.
set(SCORIVA_PACKAGE_DEPENDS "qt6-image-formats-plugins")

# The bridge: the maintainer scripts make the service's user (adduser; useradd and its kin from
# passwd when dpkg installs into another root without a chroot) and enable the unit
# (deb-systemd-helper and deb-systemd-invoke, from init-system-helpers). A PCS Pro bridge runs
# without bluetoothd.
set(CPACK_DEBIAN_BRIDGE_PACKAGE_DEPENDS "adduser, init-system-helpers, passwd")
set(CPACK_DEBIAN_BRIDGE_PACKAGE_RECOMMENDS "bluez")
set(CPACK_DEBIAN_BRIDGE_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/bridge/postinst"
    "${PROJECT_SOURCE_DIR}/packaging/bridge/prerm"
    "${PROJECT_SOURCE_DIR}/packaging/bridge/postrm")
set(CPACK_DEBIAN_BRIDGE_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# A cross build (the arm64 preset) packages against its root of Debian's packages: the package's
# architecture is the root's, and dpkg-shlibdeps and the QML modules' lookup read the root's
# libraries and dpkg database (cpack_project_config.cmake sets that up when CPack runs).
set(SCORIVA_PACKAGE_ROOT "")
if(CMAKE_CROSSCOMPILING)
    if(NOT SCORIVA_ARM64_SYSROOT OR NOT EXISTS "${SCORIVA_ARM64_SYSROOT}/var/lib/dpkg/status")
        message(FATAL_ERROR "A cross build is packaged against the root of scripts/arm64-sysroot")
    endif()
    set(SCORIVA_PACKAGE_ROOT "${SCORIVA_ARM64_SYSROOT}")
    file(STRINGS "${SCORIVA_PACKAGE_ROOT}/var/lib/dpkg/arch" SCORIVA_PACKAGE_ARCHITECTURE LIMIT_COUNT 1)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${SCORIVA_PACKAGE_ARCHITECTURE}")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
        "${SCORIVA_PACKAGE_ROOT}/lib/${CMAKE_LIBRARY_ARCHITECTURE}"
        "${SCORIVA_PACKAGE_ROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}")
    configure_file("${PROJECT_SOURCE_DIR}/packaging/dpkg-query-in-root.in"
                   "${PROJECT_BINARY_DIR}/packaging/bin/dpkg-query" @ONLY FILE_PERMISSIONS
                   OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(SCORIVA_PACKAGE_TOOLS_DIR "${PROJECT_BINARY_DIR}/packaging/bin")
endif()

# Run by CPack when it packages: adds the QML modules of the screens' imports to the desktop
# package's dependencies.
# The scanner is a build tool: the host's, also in a cross build.
if(CMAKE_CROSSCOMPILING)
    find_program(SCORIVA_QMLIMPORTSCANNER qmlimportscanner
                 HINTS "${QT_HOST_PATH}/lib/qt6/libexec"
                 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
else()
    find_program(SCORIVA_QMLIMPORTSCANNER qmlimportscanner
                 HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_LIBEXECS}" NO_DEFAULT_PATH)
endif()
if(NOT SCORIVA_QMLIMPORTSCANNER AND TARGET Qt6::qmlimportscanner)
    get_target_property(SCORIVA_QMLIMPORTSCANNER Qt6::qmlimportscanner IMPORTED_LOCATION)
endif()
set(SCORIVA_QML_SOURCE_DIR "${PROJECT_SOURCE_DIR}/src/app/qml")
set(SCORIVA_QML_IMPORT_DIR "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_QML}")
configure_file("${PROJECT_SOURCE_DIR}/packaging/cpack_project_config.cmake.in"
               "${PROJECT_BINARY_DIR}/packaging/cpack_project_config.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/packaging/cpack_project_config.cmake")

include(CPack)
