# The tests of the installed tree (cmake/tests/install-tree.sh). They install the finished
# build once into a prefix outside the build folder (the fixture posekit_installed), so that
# a path into the build folder cannot pass for one into the prefix, then check its files,
# build the examples against it, run its programs and its D-Bus activation; the package
# test makes the Debian package. None builds the project again.
if(NOT POSEKIT_TESTS)
  return()
endif()

# The files that an install must hold, relative to the prefix: one list for the install and
# the package tests.
set(pk_installed_files
  ${CMAKE_INSTALL_INCLUDEDIR}/posekit/ov_api.h
  ${CMAKE_INSTALL_INCLUDEDIR}/parallaxa/Parallaxa.h
  ${CMAKE_INSTALL_INCLUDEDIR}/irlink/irlink.h
  ${CMAKE_INSTALL_INCLUDEDIR}/presenceprobe/PresenceProbe.h
  ${pk_pkgconfig_folder}/posekit40.pc
  ${pk_cmake_folder}/posekit40Config.cmake
  ${pk_cmake_folder}/posekit40ConfigVersion.cmake
  ${pk_cmake_folder}/posekit40Targets.cmake
  ${CMAKE_INSTALL_DATADIR}/dbus-1/services/ViewHub.VXManifoldsEntry.service
  ${pk_doc_folder}/models/level0/LICENSE
  ${pk_doc_folder}/models/level1/LICENSE
  ${pk_doc_folder}/meshes/LICENSE)
foreach(library ${pk_shared_libraries})
  list(APPEND pk_installed_files
    ${CMAKE_INSTALL_LIBDIR}/$<TARGET_LINKER_FILE_NAME:${library}>
    ${CMAKE_INSTALL_LIBDIR}/$<TARGET_SONAME_FILE_NAME:${library}>
    ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${library}>)
endforeach()
foreach(library ${pk_model_libraries})
  list(APPEND pk_installed_files ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${library}>)
endforeach()
foreach(program ${pk_programs})
  list(APPEND pk_installed_files ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>)
endforeach()
list(JOIN pk_installed_files "\n" pk_installed_text)
set(pk_installed_list ${PROJECT_BINARY_DIR}/install-test/installed-files.txt)
file(GENERATE OUTPUT ${pk_installed_list} CONTENT "${pk_installed_text}\n")

set(pk_install_script ${CMAKE_CURRENT_LIST_DIR}/tests/install-tree.sh)
string(SHA1 pk_build_hash "${PROJECT_BINARY_DIR}")
string(SUBSTRING "${pk_build_hash}" 0 12 pk_build_hash)
set(pk_install_prefix /tmp/posekit-install-test-${pk_build_hash})
add_test(NAME InstallTree.install
  COMMAND bash ${pk_install_script} install ${PROJECT_BINARY_DIR} ${pk_install_prefix})
set_tests_properties(InstallTree.install PROPERTIES FIXTURES_SETUP posekit_installed TIMEOUT 300)
add_test(NAME InstallTree.removePrefix COMMAND ${CMAKE_COMMAND} -E rm -rf ${pk_install_prefix})
set_tests_properties(InstallTree.removePrefix PROPERTIES FIXTURES_CLEANUP posekit_installed)
add_test(NAME InstallTree.holdsEveryFileAndNamesNoBuildFolder
  COMMAND bash ${pk_install_script} layout ${PROJECT_BINARY_DIR} ${pk_install_prefix} ${pk_installed_list})
add_test(NAME InstallTree.examplesBuildOutOfTreeAndTrack
  COMMAND bash ${pk_install_script} examples ${PROJECT_BINARY_DIR} ${pk_install_prefix} ${PROJECT_SOURCE_DIR})
add_test(NAME InstallTree.programsRunFromThePrefix
  COMMAND bash ${pk_install_script} programs ${PROJECT_BINARY_DIR} ${pk_install_prefix})
add_test(NAME InstallTree.busStartsTheInstalledServerAtTheFirstCall
  COMMAND bash ${pk_install_script} service ${PROJECT_BINARY_DIR} ${pk_install_prefix})
set_tests_properties(InstallTree.holdsEveryFileAndNamesNoBuildFolder InstallTree.examplesBuildOutOfTreeAndTrack
  InstallTree.programsRunFromThePrefix InstallTree.busStartsTheInstalledServerAtTheFirstCall
  PROPERTIES FIXTURES_REQUIRED posekit_installed SKIP_RETURN_CODE 77 TIMEOUT 300)
add_test(NAME DebianPackage.holdsTheInstallAndRuns
  COMMAND bash ${pk_install_script} package ${PROJECT_BINARY_DIR} - ${pk_installed_list})
set_tests_properties(DebianPackage.holdsTheInstallAndRuns PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
