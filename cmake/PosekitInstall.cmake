# What `cmake --install build --prefix P` puts under P, laid out by GNUInstallDirs:
#
#   lib/<arch>/libposekit40.so.4.0 (soname libposekit40.so.4, and the libposekit40.so link),
#              the model resource libraries libov_ks_resource_*_6.2.so beside it,
#              libirlink, libParallaxa, libPresenceProbe and libvxcontrolic the same way,
#              pkgconfig/posekit40.pc and cmake/posekit40/ (find_package(posekit40) gives
#              the imported target posekit::posekit40)
#   include/posekit/ov_api.h, include/parallaxa/Parallaxa.h (+ EffectDevice.h),
#              include/irlink/irlink.h, include/presenceprobe/PresenceProbe.h
#   bin/       ViewHub, Calibrix, posekit-trackmovie, posekit-findfaces, posekit-contactsheet,
#              posekit-info
#   share/dbus-1/services/ViewHub.VXManifoldsEntry.service (Exec: P/bin/ViewHub)
#   share/doc/posekit/ the licences of the shipped models and meshes
#
# libposekit40.so finds its model resource libraries in its own folder (ovAPIInit sets the
# library's resource folder to the folder it was loaded from), so they are installed beside
# it. posekit-findfaces, which links the face search statically, looks beside itself first
# (the build folder's layout) and then in the installed library folder, the relative path
# POSEKIT_PROGRAM_TO_LIBRARY_FOLDER below.
#
# Nothing installed names the build folder or the prefix it was built for: libraries find
# each other through RUNPATH $ORIGIN, programs through $ORIGIN/../lib/<arch>, and the
# pkg-config and CMake files find the prefix from their own place. Only the D-Bus service
# file holds an absolute path (the bus needs one), written at install time for the prefix
# installed to.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  message(FATAL_ERROR "The install folders must be relative to the prefix "
    "(CMAKE_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}, CMAKE_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})")
endif()
file(RELATIVE_PATH POSEKIT_PROGRAM_TO_LIBRARY_FOLDER
  /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})

set(pk_shared_libraries posekit40 irlink Parallaxa PresenceProbe vxcontrolic)
set(pk_programs ViewHub Calibrix posekit-trackmovie posekit-findfaces posekit-contactsheet
  posekit-info)
set(pk_model_libraries)
foreach(level level0 level1)
  foreach(variant cdefault ir)
    if(TARGET ov_ks_resource_facesearchv2_${level}_${variant})
      list(APPEND pk_model_libraries ov_ks_resource_facesearchv2_${level}_${variant})
    endif()
  endforeach()
endforeach()

foreach(library ${pk_shared_libraries})
  set_target_properties(${library} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
endforeach()
foreach(program ${pk_programs})
  set_target_properties(${program} PROPERTIES
    INSTALL_RPATH "$ORIGIN/${POSEKIT_PROGRAM_TO_LIBRARY_FOLDER}")
endforeach()
target_compile_definitions(pk_findfaces PRIVATE
  POSEKIT_PROGRAM_TO_LIBRARY_FOLDER="${POSEKIT_PROGRAM_TO_LIBRARY_FOLDER}")

install(TARGETS posekit40 EXPORT posekit40Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS irlink Parallaxa PresenceProbe vxcontrolic
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
if(pk_model_libraries)
  install(TARGETS ${pk_model_libraries}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
endif()
install(TARGETS ${pk_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

install(FILES ${PROJECT_SOURCE_DIR}/posekit/api/include/posekit/ov_api.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/posekit COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/irlink/include/irlink/irlink.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/irlink COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/parallaxa/include/parallaxa/Parallaxa.h
  ${PROJECT_SOURCE_DIR}/parallaxa/include/parallaxa/EffectDevice.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/parallaxa COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/presenceprobe/include/presenceprobe/PresenceProbe.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/presenceprobe COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own folder.
set(pk_pkgconfig_folder ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pk_pkgconfig_to_prefix /prefix/${pk_pkgconfig_folder} /prefix)
string(REGEX REPLACE "/$" "" pk_pkgconfig_to_prefix "${pk_pkgconfig_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/posekit40.pc.in ${PROJECT_BINARY_DIR}/install/posekit40.pc
  @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/install/posekit40.pc
  DESTINATION ${pk_pkgconfig_folder} COMPONENT development)

# The CMake package posekit40 with the imported target posekit::posekit40.
set(pk_cmake_folder ${CMAKE_INSTALL_LIBDIR}/cmake/posekit40)
install(EXPORT posekit40Targets NAMESPACE posekit:: DESTINATION ${pk_cmake_folder}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/posekit40Config.cmake.in
  ${PROJECT_BINARY_DIR}/install/posekit40Config.cmake INSTALL_DESTINATION ${pk_cmake_folder})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/posekit40ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install/posekit40Config.cmake
  ${PROJECT_BINARY_DIR}/install/posekit40ConfigVersion.cmake
  DESTINATION ${pk_cmake_folder} COMPONENT development)

# The tracking server's session service file: the bus starts the installed ViewHub at a
# client's first call. Written at install time, so that Exec names the prefix installed to
# (`cmake --install --prefix P`, or the package's /usr).
install(CODE "
  set(pk_service_folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services\")
  file(MAKE_DIRECTORY \"\${pk_service_folder}\")
  message(STATUS \"Installing: \${pk_service_folder}/ViewHub.VXManifoldsEntry.service\")
  file(WRITE \"\${pk_service_folder}/ViewHub.VXManifoldsEntry.service\"
    \"[D-BUS Service]\\nName=ViewHub.VXManifoldsEntry\\nExec=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/ViewHub\\n\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pk_service_folder}/ViewHub.VXManifoldsEntry.service\")
  " COMPONENT runtime)

# The licences and notices of what ships built in: the face detector model, the landmark
# models and their annotations, the face and head meshes, the logo.
set(pk_doc_folder ${CMAKE_INSTALL_DATADIR}/doc/posekit)
install(FILES ${PROJECT_SOURCE_DIR}/data/models/level0/LICENSE
  DESTINATION ${pk_doc_folder}/models/level0 COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/data/models/level1/LICENSE
  DESTINATION ${pk_doc_folder}/models/level1 COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/data/models/level1/annotations/LICENSE
  DESTINATION ${pk_doc_folder}/models/level1/annotations COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/data/meshes/LICENSE ${PROJECT_SOURCE_DIR}/data/meshes/NOTICE
  DESTINATION ${pk_doc_folder}/meshes COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/data/meshes/source/LICENSE
  DESTINATION ${pk_doc_folder}/meshes/source COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/data/logo/NOTICE
  DESTINATION ${pk_doc_folder}/logo COMPONENT runtime)

include(${CMAKE_CURRENT_LIST_DIR}/PosekitInstallTests.cmake)
