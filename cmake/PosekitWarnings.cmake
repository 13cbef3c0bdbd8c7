# Warnings, floating-point determinism, source names and sanitizers for every target.
add_compile_options(-Wall -Wextra)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  add_compile_options(-Werror)
endif()

# Same floating-point results on every x86-64 machine: baseline SSE2, no fused
# multiply-add contraction, never -march=native.
add_compile_options(-ffp-contract=off)

# Source locations in errors and the run log name a file as the repository
# names it ("posekit/foundation/DataStreamIo.cpp"), not by the folder it was
# built in. The second map serves builds through ccache with a base folder,
# which hands the compiler paths relative to the build folder.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=>)
file(RELATIVE_PATH posekit_source_from_build "${CMAKE_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
string(REGEX REPLACE "/$" "" posekit_source_from_build "${posekit_source_from_build}")
if(NOT posekit_source_from_build STREQUAL "")
  add_compile_options(
    $<$<COMPILE_LANGUAGE:C,CXX>:-fmacro-prefix-map=${posekit_source_from_build}/=>)
endif()

# POSEKIT_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer (run the
# suite with scripts/test-sanitize). Every undefined-behaviour report ends the
# program, so a report cannot pass as a green test. The macro of the same name
# lets the few tests that cannot run under the sanitizers skip there alone.
if(POSEKIT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(POSEKIT_SANITIZE=1)
endif()

# POSEKIT_TSAN: ThreadSanitizer (run the threaded suites with
# scripts/test-sanitize --thread). It excludes the other sanitizers. The tests
# that skip under POSEKIT_SANITIZE skip here too: their reasons (the
# sanitizer's own allocator and signal stacks, slower runs) hold for both;
# POSEKIT_TSAN tells the two apart where it matters.
if(POSEKIT_TSAN)
  if(POSEKIT_SANITIZE)
    message(FATAL_ERROR "POSEKIT_TSAN and POSEKIT_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(POSEKIT_SANITIZE=1 POSEKIT_TSAN=1)
endif()

# Shared libraries are linked with every symbol resolved (PK_NO_UNDEFINED in
# their link options), except where their objects are instrumented for
# fuzzing or by clang's sanitizers: clang links those runtimes (and the
# fuzzer's coverage callbacks) only into programs, which resolve them for the
# libraries they load.
set(PK_NO_UNDEFINED "LINKER:--no-undefined")
if(POSEKIT_FUZZ OR (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (POSEKIT_SANITIZE OR POSEKIT_TSAN)))
  set(PK_NO_UNDEFINED "")
endif()
