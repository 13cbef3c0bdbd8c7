# What a cold build costs on a small machine, and how the build keeps it down:
# the linker and the amount of debug information. (The test programs' unity
# batches and precompiled header are in PosekitTestPrograms.cmake.) scripts/
# time-build measures a cold CI run on two cores.

# The linker: mold where it is installed (scripts/install-deps installs it), else
# lld, else the compiler's default GNU ld. A test program links in about a third of
# GNU ld's processor time with either, and the build links some 180 programs and
# libraries. POSEKIT_LINKER names one (mold, lld, gold, bfd) or "default".
include(CheckLinkerFlag)
set(POSEKIT_LINKER "" CACHE STRING
  "Linker for every program and library (mold, lld, gold, bfd, default; empty: mold or lld where installed)")
if(POSEKIT_LINKER STREQUAL "")
  set(_pk_linker_candidates mold lld)
elseif(POSEKIT_LINKER STREQUAL "default")
  set(_pk_linker_candidates)
else()
  set(_pk_linker_candidates ${POSEKIT_LINKER})
endif()
set(_pk_linker "")
foreach(candidate IN LISTS _pk_linker_candidates)
  check_linker_flag(CXX "-fuse-ld=${candidate}" PK_LINKER_${candidate}_WORKS)
  if(PK_LINKER_${candidate}_WORKS)
    set(_pk_linker ${candidate})
    break()
  endif()
endforeach()
if(_pk_linker)
  add_link_options(-fuse-ld=${_pk_linker})
  message(STATUS "Linker: ${_pk_linker}")
elseif(POSEKIT_LINKER AND NOT POSEKIT_LINKER STREQUAL "default")
  message(FATAL_ERROR "POSEKIT_LINKER is ${POSEKIT_LINKER}, which the compiler cannot use")
else()
  message(STATUS "Linker: the compiler's default (install mold or lld for faster links)")
endif()

# Debug information: the default build (RelWithDebInfo) keeps line tables and
# function names (-g1), which is what backtraces, profilers and a debugger's
# stack need; the full information (variables, types) makes an object four times
# as large (a test program some 250 MB), for a few per cent of compile time, and
# every link reads and writes it. Debug builds, and with them
# scripts/test-sanitize, keep the full information, as does
# -DPOSEKIT_FULL_DEBUG_INFO=ON for a RelWithDebInfo build.
option(POSEKIT_FULL_DEBUG_INFO "Full debug information (-g) in RelWithDebInfo builds" OFF)
if(NOT POSEKIT_FULL_DEBUG_INFO)
  add_compile_options("$<$<AND:$<CONFIG:RelWithDebInfo>,$<COMPILE_LANGUAGE:C,CXX>>:-g1>")
endif()

# Unity batches of the libraries: a subsystem library compiles its sources
# POSEKIT_LIBRARY_UNITY_BATCH at a time, each batch one compile unit that
# includes them one after another (in the order of the file names), so the
# headers they share (Qt, Boost, the standard library, the subsystem's own) are
# read and instantiated once a batch rather than once a file. Files with compile
# options of their own (the image primitives) compile alone, as CMake does.
# The files of a batch share one anonymous namespace per enclosing namespace,
# and a `using` at namespace scope or a macro reaches every later file of the
# batch. So in a library source:
#   - helpers of an anonymous namespace have names that say what they are
#     (a plain `warn` or `kSource` meets its twin in the next file);
#   - a type of an anonymous namespace never becomes a member of a class of
#     external linkage (-Wsubobject-linkage): it goes in a namespace named after
#     the file (PreciseClock.cpp: `namespace precise_clock {`);
#   - inside namespace ov, the platform layer is `::platform::...`: ov::platform
#     exists, and hides it once a batch has seen it;
#   - a macro has a name of its own, and a file that needs a header's macros in
#     a state of its own (GL's prototypes, an instruction-set region) either
#     gets the macro for the whole target or opts out beside its target, with
#     the reason:
#       set_source_files_properties(Foo.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# Generated sources (rcc's trees) opt out where they are made. A new file joins
# a batch on its own, and may meet a twin there: the compiler names both.
# POSEKIT_UNITY_LIBRARIES=OFF compiles every file alone, which is how an editor
# or clang-tidy sees them.
option(POSEKIT_UNITY_LIBRARIES "Compile the subsystem libraries in unity batches" ON)
set(POSEKIT_LIBRARY_UNITY_BATCH 12 CACHE STRING "Library sources per unity batch")

function(pk_library_compile target)
  if(POSEKIT_UNITY_LIBRARIES)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${POSEKIT_LIBRARY_UNITY_BATCH})
  endif()
endfunction()
