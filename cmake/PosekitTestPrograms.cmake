# GoogleTest programs: how they are compiled and how CTest runs them.
#
# pk_test_program(<target> [ONE_PROCESS] [NO_UNITY] [PROPERTIES <name> <value>...])
#
# Call it once for every GoogleTest program after add_executable (pk_add_tests
# does for the programs it makes). It
#   - compiles the program's sources in unity batches, with the test frameworks'
#     precompiled header (see pk_test_program_compile below);
#   - links the case time limit (testing/CaseTimeLimit.cpp) and the program's
#     temporary folder (testing/ProgramFolder.h);
#   - registers the program with CTest: after each build the program's
#     --gtest_list_tests is read, and every test suite becomes one CTest test
#     <target>.<Suite>, one process running all the suite's cases
#     (--gtest_filter=<Suite>.*). A program whose start-up outweighs its cases
#     (one that starts an X server, say) is one CTest test <target> with
#     ONE_PROCESS. The program's output lists every case it runs and names each
#     failing one; `ctest -R <Suite>` runs a suite, and the program itself with
#     --gtest_filter runs a single case.
#
# PROPERTIES are CTest test properties (ENVIRONMENT, RUN_SERIAL, RESOURCE_LOCK,
# LABELS, COST, ...) given to every CTest test of the program. TIMEOUT is the
# time limit of each case, in seconds (default 120, 600 in a sanitizer build):
# the program ends a case that runs longer and names it, and CTest's own
# time-out is the limit times the number of cases of the test.
include_guard(GLOBAL)

set(POSEKIT_TEST_CASE_TIME_LIMIT 120)
if(POSEKIT_SANITIZE OR POSEKIT_TSAN)
  # A sanitizer build runs the whole-model tests several times slower.
  set(POSEKIT_TEST_CASE_TIME_LIMIT 600)
endif()

function(pk_test_program target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "ONE_PROCESS;NO_UNITY" "" "PROPERTIES")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pk_test_program(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_NO_UNITY)
    pk_test_program_compile(${target})
  endif()
  pk_test_program_optimization(${target})
  target_link_libraries(${target} PRIVATE pk_test_case_time_limit pk_test_program_folder)

  set(case_time_limit ${POSEKIT_TEST_CASE_TIME_LIMIT})
  set(properties)
  set(name)
  foreach(item IN LISTS ARG_PROPERTIES)
    if(NOT DEFINED name)
      set(name "${item}")
      continue()
    endif()
    if(name STREQUAL "TIMEOUT")
      # A longer limit for a program's heavy cases grows with the sanitizers as the default does.
      if((POSEKIT_SANITIZE OR POSEKIT_TSAN) AND item LESS POSEKIT_TEST_CASE_TIME_LIMIT)
        set(item ${POSEKIT_TEST_CASE_TIME_LIMIT})
      endif()
      set(case_time_limit ${item})
    else()
      string(REPLACE ";" "\\;" item "${item}")
      list(APPEND properties "${name}" "${item}")
    endif()
    unset(name)
  endforeach()
  if(DEFINED name)
    message(FATAL_ERROR "pk_test_program(${target}): the property ${name} has no value")
  endif()

  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(settings ${base}_ctest_settings.cmake)
  set(output ${base}_ctest_tests.cmake)
  set(one_process OFF)
  if(ARG_ONE_PROCESS)
    set(one_process ON)
  endif()
  file(GENERATE OUTPUT ${settings} CONTENT
"set(PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(NAME [==[${target}]==])
set(WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(ONE_PROCESS ${one_process})
set(CASE_TIME_LIMIT ${case_time_limit})
set(PROPERTIES [==[${properties}]==])
set(LISTING_TIMEOUT 60)
set(OUTPUT [==[${output}]==])
")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D SETTINGS=${settings}
      -P ${PROJECT_SOURCE_DIR}/cmake/PosekitListTestSuites.cmake
    BYPRODUCTS ${output}
    VERBATIM)

  set(include_file ${base}_ctest_include.cmake)
  file(WRITE ${include_file}
"if(EXISTS [==[${output}]==])
  include([==[${output}]==])
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# pk_test_program_compile(<target>)
#
# Unity batches: the program's sources are compiled POSEKIT_TEST_UNITY_BATCH at
# a time, each batch one compile unit that includes them one after another,
# so the headers they share are read once a batch. New files in a tests/ folder
# join a batch on their own. The files of a batch share one anonymous
# namespace, and a `using namespace` in it reaches every later file of the
# batch; so a test file keeps its cases, helpers and using-directives in a
# namespace named after the file (CopySetTest.cpp: `namespace copy_set_test {`
# ... `} // namespace copy_set_test`), never in an anonymous one or at global
# scope, and #undef's a macro it defines. A file that cannot follow that (a
# generated source, one that must see a header's macros in a state of its own)
# opts out beside the target:
#   set_source_files_properties(tests/Foo.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# POSEKIT_UNITY_TESTS=OFF compiles every file alone, which is how an editor or
# clang-tidy sees them; POSEKIT_TEST_UNITY_BATCH=0 puts each program in one
# batch, the hardest test that every test program's files get along.
#
# The precompiled header testing/TestFrameworks.h holds GoogleTest, GoogleMock
# and the Qt and standard headers that most tests include; it is built once
# and reused by every test program whose compile flags are those it was made
# with, that is every program that compiles with Qt Core (whose -fPIC it takes)
# and OpenMP (whose -pthread defines _REENTRANT). GCC would refuse it to any
# other program, with a warning that -Werror makes an error, and fall back to
# reading the header, which a program without Qt cannot: so a program that
# gets neither from what it links (a C client of the library, a library test
# without Qt) compiles without it. Which program gets it is decided once every
# target's links are known, at the end of the configure step.
#
# The header is off by default: with GCC 12, code of the standard library
# inlined into a test through it is no longer treated as a system header's, so
# the compiler's false -Warray-bounds reports on std::string's inlined copies,
# which it keeps quiet without the header, reach the test files (in one unity
# batch of five), and -Werror fails the build on them. Nor does a unity batch
# of eight compile faster with it (measured: the same, within the noise).
option(POSEKIT_UNITY_TESTS "Compile test programs in unity batches" ON)
set(POSEKIT_TEST_UNITY_BATCH 16 CACHE STRING "Test sources per unity batch (0: one batch a program)")
option(POSEKIT_TEST_PCH "Precompile the test frameworks' headers for the test programs" OFF)

# The test programs' own code compiles at POSEKIT_TEST_OPTIMIZATION (-O1) in a
# RelWithDebInfo build, where the libraries it tests keep -O2: a test file is
# GoogleTest's and GoogleMock's templates and the cases' set-up, which -O2
# optimises at a high price in compile time (the 19 files of
# pk_headtracker_tests: 71 CPU-s at -O2, 52 at -O1, in batches of eight) for
# programs that spend their time in the libraries. The checks are the same:
# without -ffast-math no optimisation level changes a floating-point result,
# and the libraries' objects are the ones every other program links. Empty
# keeps the build type's level; Debug, and so the sanitizer builds, is
# untouched.
set(POSEKIT_TEST_OPTIMIZATION "-O1" CACHE STRING
  "Optimisation of the test programs' own code in RelWithDebInfo builds (empty: the build type's)")

function(pk_test_program_optimization target)
  if(POSEKIT_TEST_OPTIMIZATION)
    target_compile_options(${target} PRIVATE
      "$<$<AND:$<CONFIG:RelWithDebInfo>,$<COMPILE_LANGUAGE:C,CXX>>:${POSEKIT_TEST_OPTIMIZATION}>")
  endif()
endfunction()

function(pk_test_program_compile target)
  if(POSEKIT_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${POSEKIT_TEST_UNITY_BATCH})
  endif()
  if(POSEKIT_TEST_PCH AND TARGET pk_test_frameworks)
    set_property(GLOBAL APPEND PROPERTY PK_TEST_PCH_PROGRAMS ${target})
    get_property(deferred GLOBAL PROPERTY PK_TEST_PCH_DEFERRED)
    if(NOT deferred)
      set_property(GLOBAL PROPERTY PK_TEST_PCH_DEFERRED ON)
      cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL pk_test_programs_reuse_pch)
    endif()
  endif()
endfunction()

# The targets whose usage requirements (include folders, definitions, compile
# options) reach <target>'s compile: what it links, and what those pass on through
# their interface, but not what they only link ($<LINK_ONLY:...>).
function(pk_compile_requirements_of target out)
  get_target_property(queue ${target} LINK_LIBRARIES)
  set(seen)
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^\\$<LINK_ONLY:" OR item MATCHES "^::@")
      continue()
    endif()
    if(NOT TARGET "${item}" OR item IN_LIST seen)
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    list(APPEND seen ${item})
    get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
    if(next)
      list(APPEND queue ${next})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(pk_test_programs_reuse_pch)
  get_property(programs GLOBAL PROPERTY PK_TEST_PCH_PROGRAMS)
  foreach(target IN LISTS programs)
    pk_compile_requirements_of(${target} requirements)
    set(suits ON)
    foreach(needed Qt5::Core OpenMP::OpenMP_CXX)
      if(NOT needed IN_LIST requirements)
        set(suits OFF)
      endif()
    endforeach()
    if(suits)
      set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM pk_test_frameworks)
      pk_cache_precompiled_header_compiles(${target})
    endif()
  endforeach()
endfunction()

# The compiler cache (ccache) passes by every compile that uses a precompiled
# header unless it is told that the header's macros and the time macros may be
# taken as they are; the test frameworks' header has neither of concern. Then a
# warm cache serves the test programs' compiles as it serves the others.
function(pk_cache_precompiled_header_compiles target)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "(^|/|;)ccache(;|$)")
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
      ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endfunction()

# CTest runs the test programs a suite at a time (pk_test_program above), not a
# process per case as GoogleTest's module would.
function(gtest_discover_tests target)
  message(FATAL_ERROR "gtest_discover_tests(${target}): register test programs with "
    "pk_test_program(${target} [PROPERTIES ...]) (cmake/PosekitTestPrograms.cmake)")
endfunction()
