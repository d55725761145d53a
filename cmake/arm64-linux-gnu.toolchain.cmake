# SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
# Cross build for arm64 Debian (Raspberry Pi OS 64-bit): clang targeting aarch64-linux-gnu, linked
# by lld against the arm64 root that scripts/arm64-sysroot makes from Debian's arm64 packages.
# Qt's build tools (moc, rcc, qmlcachegen, qmltyperegistrar...) are the host's Qt 6 of the same
# version (QT_HOST_PATH). Programs run under qemu-aarch64-static with the root as their library
# prefix (scripts/qemu-arm64): CTest's tests go through CMAKE_CROSSCOMPILING_EMULATOR.
#
# The root: SCORIVA_ARM64_SYSROOT (cache or environment), else the newest root of the build's
# packages (the "sysroot" link in scripts/arm64-sysroot's cache).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT SCORIVA_ARM64_SYSROOT)
    if(DEFINED ENV{SCORIVA_ARM64_SYSROOT} AND NOT "$ENV{SCORIVA_ARM64_SYSROOT}" STREQUAL "")
        set(SCORIVA_ARM64_SYSROOT "$ENV{SCORIVA_ARM64_SYSROOT}")
    else()
        if(DEFINED ENV{SCORIVA_CACHE_DIR} AND NOT "$ENV{SCORIVA_CACHE_DIR}" STREQUAL "")
            set(cache "$ENV{SCORIVA_CACHE_DIR}")
        elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
            set(cache "$ENV{XDG_CACHE_HOME}/scoriva-dudu")
        else()
            set(cache "$ENV{HOME}/.cache/scoriva-dudu")
        endif()
        # The link's target, so that a later root (a new Debian point release) does not change
        # this build's root under it.
        file(REAL_PATH "${cache}/arm64/sysroot" SCORIVA_ARM64_SYSROOT)
    endif()
    set(SCORIVA_ARM64_SYSROOT "${SCORIVA_ARM64_SYSROOT}" CACHE PATH "The arm64 root (scripts/arm64-sysroot)")
endif()
if(NOT EXISTS "${SCORIVA_ARM64_SYSROOT}/.complete")
    message(FATAL_ERROR "No arm64 root at ${SCORIVA_ARM64_SYSROOT}: run scripts/arm64-sysroot first")
endif()
# Passed on to try_compile's projects.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SCORIVA_ARM64_SYSROOT)

set(CMAKE_SYSROOT "${SCORIVA_ARM64_SYSROOT}")
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld")
endforeach()
find_program(SCORIVA_ARM64_STRIP NAMES aarch64-linux-gnu-strip llvm-strip llvm-strip-14 REQUIRED)
set(CMAKE_STRIP "${SCORIVA_ARM64_STRIP}" CACHE FILEPATH "strip for arm64 objects")

# scripts/qemu-arm64: qemu-aarch64-static with the root as the library prefix.
find_program(SCORIVA_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
get_filename_component(scoriva_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${scoriva_source_dir}/scripts/qemu-arm64;${SCORIVA_ARM64_SYSROOT}")

# Headers, libraries and CMake packages from the root only; programs from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's Qt tools (Debian's qt6-base-dev-tools and qt6-declarative-dev-tools).
set(QT_HOST_PATH "/usr" CACHE PATH "Host Qt installation")
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH
                OUTPUT_VARIABLE build_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QT_HOST_PATH_CMAKE_DIR "/usr/lib/${build_multiarch}/cmake" CACHE PATH "Host Qt CMake packages")

# pkg-config reads the root's .pc files and prefixes their paths with the root.
set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR}
    "${SCORIVA_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${SCORIVA_ARM64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${SCORIVA_ARM64_SYSROOT}")
