# Release packages of tarnpkg (make dist): a Linux tarball and a Debian package from the host
# tree, each holding tarnpkg, the launcher and the installer engine from the Win32 tree, and
# the documentation. tarnpkg finds the launcher and the engine through its own location
# (tools/tarnpkg/shipped_files.h), so an unpacked release needs no build tree and no
# environment variable.
#   bin/tarnpkg   share/tarn/launcher.exe   share/tarn/installer.dll   share/doc/tarn/
# There is no licence file in the tree yet: the packages carry README.md in its place.
install(TARGETS tarnpkg RUNTIME DESTINATION bin)
install(FILES ${TARN_WIN32_DIR}/launcher.exe ${TARN_WIN32_DIR}/engines/installer.dll
        DESTINATION share/tarn)
file(GLOB TARN_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${TARN_DOCS} DESTINATION share/doc/tarn)
# cpack installs tarnpkg only; it need not build the tests and benchmarks first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_NAME tarn)
set(CPACK_PACKAGE_VENDOR "Tarn")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Self-extracting installation packages for 32-bit Windows: tarnpkg, launcher and engine")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/dist)
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME tarn-${PROJECT_VERSION}-linux-x86_64)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarn developers")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The .deb installs under /usr (/usr/bin/tarnpkg, /usr/share/tarn/); the tarball unpacks
# into a folder of its own, anywhere.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackOptions.cmake)
include(CPack)
