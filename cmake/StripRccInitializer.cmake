# cmake -DINPUT=<rcc output> -DOUTPUT=<file> -P StripRccInitializer.cmake
#
# Copies the resource compiler's C++ output without the namespace-scope object
# that registers the tree when the library loads. Fails when the object is not
# found, so that a resource compiler of another form is noticed.
file(READ ${INPUT} text)
set(initializer "namespace {\n   struct initializer {\n[^}]*}\n[^}]*}\n   } dummy;\n}\n")
string(REGEX MATCH "${initializer}" found "${text}")
if(NOT found)
  message(FATAL_ERROR "${INPUT}: the resource compiler's load-time registration was not found")
endif()
string(REGEX REPLACE "${initializer}" "" text "${text}")
file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
