# SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
# The Debian package of the program (scripts/package runs CPack with it): what the install rules
# put under /usr (the program and scoriva_dudu_tool, the menu entry, the icons, the licence texts),
# the version of the program, and the runtime dependencies: the shared libraries found by
# dpkg-shlibdeps, plus the QML modules the screens import (packaging/cpack_project_config.cmake,
# run by CPack, lists them from the QML files with qmlimportscanner), which no linker sees.
include(GNUInstallDirs)

set(SCORIVA_PACKAGE_NAME "scoriva-dudu")

# The licence texts: the program's, and the Oxanium font's (compiled into the program).
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${PROJECT_SOURCE_DIR}/assets/fonts/OFL.txt"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${SCORIVA_PACKAGE_NAME}")

# The installed programs find their libraries where the system keeps them: no run path (the
# standard project set-up gives them $ORIGIN and $ORIGIN/../lib).
set_target_properties(scoriva_dudu scoriva_dudu_tool PROPERTIES INSTALL_RPATH "")

# Installing (and so packaging) takes what is built; it does not build every target of the tree
# first. scripts/package builds the two programs it packages.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${SCORIVA_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "Brenvoll")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}+${SCORIVA_BUILD_NUMBER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live cricket score companion for Lumora club scoreboards")
set(CPACK_PACKAGE_DESCRIPTION
    "Scoriva Dudu takes the live score of the match being scored, from PCS Pro's scoreboard file or \
from the Play-Cricket Scorer phone app over Bluetooth LE, and publishes it to the club's live feed, \
from which the club's Lumora scoreboard displays read it. It also assigns displays to the feed and \
sets the logos and the display appearance.")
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
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bluez, libsecret-1-0")
# Logos in WebP, TIFF and the other formats beyond Qt's own PNG, JPEG and GIF readers.
set(SCORIVA_PACKAGE_DEPENDS "qt6-image-formats-plugins")

# Run by CPack when it packages: adds the QML modules of the screens' imports to the dependencies.
find_program(SCORIVA_QMLIMPORTSCANNER qmlimportscanner
             HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_LIBEXECS}" NO_DEFAULT_PATH)
if(NOT SCORIVA_QMLIMPORTSCANNER AND TARGET Qt6::qmlimportscanner)
    get_target_property(SCORIVA_QMLIMPORTSCANNER Qt6::qmlimportscanner IMPORTED_LOCATION)
endif()
set(SCORIVA_QML_SOURCE_DIR "${PROJECT_SOURCE_DIR}/src/app/qml")
set(SCORIVA_QML_IMPORT_DIR "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_QML}")
configure_file("${PROJECT_SOURCE_DIR}/packaging/cpack_project_config.cmake.in"
               "${PROJECT_BINARY_DIR}/packaging/cpack_project_config.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/packaging/cpack_project_config.cmake")

include(CPack)
