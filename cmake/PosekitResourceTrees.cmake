# Resource trees compiled into the tracking library.
#
# pk_add_resource_tree(<target> <qrc> [OPTIONS <rcc options>...])
#
# Compiles <qrc> with Qt's resource compiler into <target>, without the
# load-time object that the compiler adds to register the tree: the tree is
# registered by its owner's ov::io::EmbeddedResourceRoot and by the library's
# start-up, in the start-up's order, through the generated functions
#   int qInitResources_<qrc name>();  int qCleanupResources_<qrc name>();
set(PK_STRIP_RCC_INITIALIZER ${CMAKE_CURRENT_LIST_DIR}/StripRccInitializer.cmake)

function(pk_add_resource_tree target qrc)
  cmake_parse_arguments(ARG "" "" "OPTIONS" ${ARGN})
  qt5_add_resources(generated ${qrc} OPTIONS ${ARG_OPTIONS})
  get_filename_component(name ${generated} NAME_WE)
  set(tree ${CMAKE_CURRENT_BINARY_DIR}/${name}_tree.cpp)
  add_custom_command(OUTPUT ${tree}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${generated} -DOUTPUT=${tree} -P ${PK_STRIP_RCC_INITIALIZER}
    DEPENDS ${generated} ${PK_STRIP_RCC_INITIALIZER}
    COMMENT "Resource tree ${name} without its load-time registration"
    VERBATIM)
  # Every tree defines rcc's data arrays under the same names: it compiles alone, never in a
  # unity batch with another.
  set_source_files_properties(${tree} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${target} PRIVATE ${tree})
endfunction()
