# cmake -DLIBRARY=<lib> -DHEADER=<header> -DNM=<nm> -P CheckExports.cmake
#
# Fails unless the library's defined dynamic symbols are exactly the functions
# that the header declares with OV_API_EXPORT.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" lines "${symbols}")
set(exported)
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${line}")
  list(APPEND exported ${name})
endforeach()

file(READ ${HEADER} header)
# Comments out, then every "OV_API_EXPORT <type> name(".
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" header "${header}")
string(REGEX MATCHALL "OV_API_EXPORT[^;(]*[ *][A-Za-z_][A-Za-z0-9_]*[ ]*\\(" declarations "${header}")
set(declared)
foreach(declaration ${declarations})
  string(REGEX REPLACE ".*[ *]([A-Za-z_][A-Za-z0-9_]*)[ ]*\\($" "\\1" name "${declaration}")
  list(APPEND declared ${name})
endforeach()
# The macro's own definition is no declaration.
list(REMOVE_ITEM declared __attribute__)

list(SORT exported)
list(SORT declared)
list(REMOVE_DUPLICATES declared)
if(NOT declared)
  message(FATAL_ERROR "No declaration found in ${HEADER}")
endif()
set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${declared})
if(missing OR extra)
  message(FATAL_ERROR "Exports differ from ${HEADER}\n  declared, not exported: ${missing}\n  exported, not declared: ${extra}")
endif()
message(STATUS "The exports are the functions that the header declares")
