# The Debian package: `cpack -G DEB` in the build folder makes posekit_<version>_amd64.deb
# of everything `cmake --install` installs, under /usr, with the dependencies that
# dpkg-shlibdeps finds for its programs and libraries.
set(CPACK_PACKAGE_NAME posekit)
set(CPACK_PACKAGE_VENDOR "The posekit developers")
set(CPACK_PACKAGE_CONTACT "The posekit developers <posekit@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Face and head tracking library with a C interface, and a 3D display stack on it")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "libposekit40.so finds faces, tracks the head in 3D and places facial landmarks in camera "
  "images, movies and photographs, through a C interface (posekit/ov_api.h), with its own "
  "models. The package also holds the tracking server ViewHub (started by the session bus), "
  "the stereo display, 3D camera control and offset tuning libraries, Calibrix, the "
  "pkg-config file posekit40.pc and the CMake package posekit40.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed with DESTDIR, so that what is written at install time (the D-Bus service file)
# names /usr, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
# Debug information stays in the build folder; the package carries stripped binaries.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libraries, which its programs and the other libraries need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${CMAKE_BINARY_DIR}/lib ${CMAKE_BINARY_DIR}/irlink ${CMAKE_BINARY_DIR}/parallaxa
  ${CMAKE_BINARY_DIR}/presenceprobe ${CMAKE_BINARY_DIR}/viewhub/vxcontrolic)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)

include(CPack)
