# cmake -DLIBRARY=<lib> -DREADELF=<readelf> -DREFUSED=<regex> -P CheckNeeded.cmake
#
# Fails when one of the shared libraries that the library needs at load time
# matches the regular expression REFUSED.
execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${dynamic}")
if(NOT entries)
  message(FATAL_ERROR "No needed library found in ${LIBRARY}")
endif()
set(refused)
foreach(entry ${entries})
  string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" name "${entry}")
  if(name MATCHES "${REFUSED}")
    list(APPEND refused ${name})
  endif()
endforeach()
if(refused)
  message(FATAL_ERROR "${LIBRARY} needs ${refused}")
endif()
message(STATUS "No needed library matches ${REFUSED}")
