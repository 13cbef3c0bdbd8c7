# pk_add_subsystem(<folder> [DEPS <targets>...] [PRIVATE_DEPS <targets>...]
#                  [EXCLUDE <regex>])
#
# Builds the folder's sources (*.cpp at its root and in detail/) as the static
# library pk_<folder>; sources whose path matches EXCLUDE are left out.
# Headers are included as "posekit/<folder>/X.h" (or "platform/<facility>/X.h"),
# so the repository root is the include root.
function(pk_add_subsystem name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/detail/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  file(GLOB headers CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/detail/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*/*.h)
  list(FILTER headers EXCLUDE REGEX "/tests/")
  add_library(pk_${name} STATIC ${sources} ${headers})
  target_include_directories(pk_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  set_target_properties(pk_${name} PROPERTIES AUTOMOC ON)
  pk_library_compile(pk_${name})
  target_link_libraries(pk_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY PK_SUBSYSTEMS pk_${name})
endfunction()

# pk_add_tests(<folder> [DEPS <targets>...] [FOLDER <tests folder>] [PROGRAM <name>]
#              [ONE_PROCESS] [PROPERTIES <name> <value>...])
#
# Builds tests/*.cpp of the folder (or the *.cpp of FOLDER) into one GoogleTest
# program pk_<folder>_tests (or PROGRAM) and registers it with CTest, one test
# per test suite (or the whole program with ONE_PROCESS), with the CTest
# properties given; see pk_test_program in PosekitTestPrograms.cmake. A
# TestMain.cpp among them replaces gtest's main.
function(pk_add_tests name)
  if(NOT POSEKIT_TESTS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 ARG "ONE_PROCESS" "FOLDER;PROGRAM" "DEPS;PROPERTIES")
  if(NOT ARG_FOLDER)
    set(ARG_FOLDER tests)
  endif()
  if(NOT ARG_PROGRAM)
    set(ARG_PROGRAM pk_${name}_tests)
  endif()
  set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FOLDER})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${ARG_PROGRAM} ${sources})
  set_target_properties(${ARG_PROGRAM} PROPERTIES AUTOMOC ON)
  if(EXISTS ${folder}/TestMain.cpp)
    set(gtest_main_target GTest::gtest)
  else()
    set(gtest_main_target GTest::gtest_main)
  endif()
  target_link_libraries(${ARG_PROGRAM} PRIVATE pk_${name} ${ARG_DEPS}
    ${gtest_main_target} GTest::gmock Threads::Threads)
  target_compile_definitions(${ARG_PROGRAM} PRIVATE
    PK_TEST_SOURCE_DIR="${folder}"
    PK_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  set(one_process)
  if(ARG_ONE_PROCESS)
    set(one_process ONE_PROCESS)
  endif()
  pk_test_program(${ARG_PROGRAM} ${one_process} PROPERTIES ${ARG_PROPERTIES})
endfunction()

# The link feature PK_AS_NEEDED: "$<LINK_LIBRARY:PK_AS_NEEDED,lib1,lib2>" links
# the libraries only into programs that call them. For libraries that are
# costly to load (FFmpeg's pull in some 130 others, about 60 ms at every start
# of a program) behind code that few programs use.
set(CMAKE_LINK_LIBRARY_USING_PK_AS_NEEDED
  "LINKER:--push-state,--as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_PK_AS_NEEDED_SUPPORTED TRUE)
