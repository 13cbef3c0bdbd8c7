# Model resource libraries: data-only shared objects that hand their model files
# to Qt's resource system through one exported entry (modelres/ModelResourceEntry.c).
#
# Included once from the top-level CMakeLists.txt: it enables the assembler
# (the tables are embedded with .incbin) and sets
#   POSEKIT_LIBRARY_OUTPUT_DIRECTORY  the folder that receives libposekit40.so and
#                                     the model resource libraries beside it
#   POSEKIT_MODEL_LIBRARY_PREFIX      \ the library file name around the bundle name,
#   POSEKIT_MODEL_LIBRARY_SUFFIX      / read from the foundation's constants

enable_language(ASM)

if(NOT DEFINED POSEKIT_LIBRARY_OUTPUT_DIRECTORY)
  set(POSEKIT_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
endif()

# One pair of constants names the libraries everywhere: the registry loads and the
# bundle scan finds exactly the files that this function writes.
set(_pk_naming_header ${PROJECT_SOURCE_DIR}/posekit/foundation/ResourceLibraryNaming.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_pk_naming_header})
file(STRINGS ${_pk_naming_header} _pk_naming REGEX "kModelResourceLibrary(Prefix|Suffix) = \"")
foreach(_pk_part Prefix Suffix)
  string(TOUPPER ${_pk_part} _pk_upper)
  if(NOT _pk_naming MATCHES "kModelResourceLibrary${_pk_part} = \"([^\"]*)\"")
    message(FATAL_ERROR "kModelResourceLibrary${_pk_part} not found in ${_pk_naming_header}")
  endif()
  set(POSEKIT_MODEL_LIBRARY_${_pk_upper} ${CMAKE_MATCH_1})
endforeach()

# pk_add_model_resource_library(<bundle> ENTRIES <entry> <file> [<entry> <file> ...]
#                               [OPTIONAL_ENTRIES <entry> ...]
#                               [TARGET <target>] [OUTPUT_DIRECTORY <folder>] [GENERATED])
#
# Builds the MODULE library POSEKIT_MODEL_LIBRARY_PREFIX + <bundle> +
# POSEKIT_MODEL_LIBRARY_SUFFIX into <folder> (default POSEKIT_LIBRARY_OUTPUT_DIRECTORY).
# Its entry registers one resource table per model file, in the order given, so
# each file opens as ":/<bundle>/<entry>" while the library is registered. Files
# are relative to the calling folder's sources. <target> defaults to
# ov_ks_<bundle>; tests name their own.
#
# When a model file is missing the library is not declared and configure says
# which files it lacks, so the build passes before the models exist. An entry
# named under OPTIONAL_ENTRIES may be missing: the library is built without it,
# registers the tables it has in their order, and configure says which it left
# out (at least one entry must be there). GENERATED
# says that the files are outputs of the build (a custom command in the same
# folder), made before the tables are packed: they are not looked for then.
function(pk_add_model_resource_library bundle)
  cmake_parse_arguments(ARG "GENERATED" "TARGET;OUTPUT_DIRECTORY" "ENTRIES;OPTIONAL_ENTRIES"
    ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pk_add_model_resource_library: unexpected ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  list(LENGTH ARG_ENTRIES count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "pk_add_model_resource_library(${bundle}): ENTRIES takes pairs of "
      "entry name and model file")
  endif()
  if(NOT ARG_TARGET)
    set(ARG_TARGET ov_ks_${bundle})
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${POSEKIT_LIBRARY_OUTPUT_DIRECTORY})
  endif()
  set(library ${POSEKIT_MODEL_LIBRARY_PREFIX}${bundle}${POSEKIT_MODEL_LIBRARY_SUFFIX})

  set(pack_arguments)
  set(model_files)
  set(missing)
  set(left_out)
  set(names)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARG_ENTRIES ${i} entry)
    list(GET ARG_ENTRIES ${j} file)
    list(APPEND names ${entry})
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    if(NOT ARG_GENERATED AND (NOT EXISTS ${file} OR IS_DIRECTORY ${file}))
      if(entry IN_LIST ARG_OPTIONAL_ENTRIES)
        list(APPEND left_out ${entry})
        continue()
      endif()
      cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE shown)
      list(APPEND missing ${shown})
    endif()
    list(APPEND pack_arguments ${entry} ${file})
    list(APPEND model_files ${file})
  endforeach()
  foreach(entry ${ARG_OPTIONAL_ENTRIES})
    if(NOT entry IN_LIST names)
      message(FATAL_ERROR "pk_add_model_resource_library(${bundle}): optional entry ${entry} "
        "is not among its entries")
    endif()
  endforeach()
  if(NOT missing AND NOT model_files)
    message(FATAL_ERROR "pk_add_model_resource_library(${bundle}): no entry is there")
  endif()
  if(missing)
    list(JOIN missing "\n    " missing_text)
    message(STATUS "Model resource library ${library} is not built; its model files are "
      "missing:\n    ${missing_text}")
    return()
  endif()
  if(left_out)
    list(JOIN left_out ", " left_out_text)
    message(STATUS "Model resource library ${library} built without ${left_out_text}")
  endif()

  set(tables ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}-tables)
  set(source ${tables}/ModelResourceTables.s)
  set(table_files)
  list(LENGTH model_files tables_count)
  math(EXPR last_table "${tables_count} - 1")
  foreach(i RANGE 0 ${last_table})
    list(APPEND table_files ${tables}/${i}.tree ${tables}/${i}.names ${tables}/${i}.data)
  endforeach()
  add_custom_command(OUTPUT ${source} ${table_files}
    COMMAND pk-modelpack ${bundle} ${tables} ${pack_arguments}
    DEPENDS pk-modelpack ${model_files}
    COMMENT "Packing the model resource tables of ${bundle}"
    VERBATIM)
  # The assembler reads the tables through .incbin, which no dependency scanner sees.
  # The source is not preprocessed, so clang would warn of the unused definitions.
  set_source_files_properties(${source} PROPERTIES GENERATED TRUE OBJECT_DEPENDS "${table_files}"
    COMPILE_OPTIONS $<$<COMPILE_LANG_AND_ID:ASM,Clang>:-Wno-unused-command-line-argument>)

  add_library(${ARG_TARGET} MODULE ${PROJECT_SOURCE_DIR}/modelres/ModelResourceEntry.c ${source})
  set_target_properties(${ARG_TARGET} PROPERTIES
    PREFIX "" OUTPUT_NAME ${POSEKIT_MODEL_LIBRARY_PREFIX}${bundle}
    SUFFIX ${POSEKIT_MODEL_LIBRARY_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
    C_STANDARD 11 C_VISIBILITY_PRESET hidden)
  # Data and one entry, nothing else: no undefined symbols, no executable stack,
  # and no library recorded that the entry does not use.
  target_link_options(${ARG_TARGET} PRIVATE
    ${PK_NO_UNDEFINED} LINKER:-z,noexecstack LINKER:--as-needed)
endfunction()

# pk_add_face_search_library_dependencies(<target>)
#
# <target> runs with the shipped "cdefault" face search libraries: it is built after the
# level-0 and level-1 libraries that modelres/ declares, which are those whose required model
# files are under data/models/ (modelres/ is read after the folders that call this).
function(pk_add_face_search_library_dependencies target)
  set(models ${PROJECT_SOURCE_DIR}/data/models)
  if(EXISTS ${models}/level0/face_detector_coefficient)
    add_dependencies(${target} ov_ks_resource_facesearchv2_level0_cdefault)
  endif()
  foreach(cascade inner_eye_corner mouth_corner nosetip nostril outer_eye_corner)
    if(NOT EXISTS ${models}/level1/${cascade}_cascade)
      return()
    endif()
  endforeach()
  add_dependencies(${target} ov_ks_resource_facesearchv2_level1_cdefault)
endfunction()
