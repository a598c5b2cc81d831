# Release packages of tarnpkg (make dist), each holding tarnpkg, the launcher and the
# installer engine from the Win32 tree, and the documentation. tarnpkg finds the launcher
# and the engine through its own location (tools/tarnpkg/shipped_files.h), so an unpacked
# release needs no build tree and no environment variable.
#   host tree:  a Linux tarball and a Debian package
#               bin/tarnpkg   share/tarn/launcher.exe   share/tarn/installer.dll   share/doc/tarn/
#   win64 tree: a Windows x64 zip, flat
#               tarnpkg.exe   launcher.exe              installer.dll              docs/
# There is no licence file in the tree yet: the packages carry README.md in its place.
file(GLOB TARN_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
set(TARN_SHIPPED ${TARN_WIN32_DIR}/launcher.exe ${TARN_WIN32_DIR}/engines/installer.dll)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  install(TARGETS tarnpkg RUNTIME DESTINATION .)
  install(FILES ${TARN_SHIPPED} ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${TARN_DOCS} DESTINATION docs)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tarn-${PROJECT_VERSION}-windows-x64)
else()
  install(TARGETS tarnpkg RUNTIME DESTINATION bin)
  install(FILES ${TARN_SHIPPED} DESTINATION share/tarn)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${TARN_DOCS} DESTINATION share/doc/tarn)
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME tarn-${PROJECT_VERSION}-linux-x86_64)
  set(CPACK_STRIP_FILES ON)
endif()
# cpack installs tarnpkg only; it need not build the tests and benchmarks first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_NAME tarn)
set(CPACK_PACKAGE_VENDOR "Tarn")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Self-extracting installation packages for 32-bit Windows: tarnpkg, launcher and engine")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/dist)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarn developers")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The .deb installs under /usr (/usr/bin/tarnpkg, /usr/share/tarn/); the archives unpack
# into a folder of their own, anywhere.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackOptions.cmake)
include(CPack)
