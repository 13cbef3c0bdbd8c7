# pk_add_subsystem(<folder> [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
#
# Builds the folder's sources (*.cpp at its root and in detail/) as the static
# library pk_<folder>. Headers are included as "posekit/<folder>/X.h" (or
# "platform/<facility>/X.h"), so the repository root is the include root.
function(pk_add_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/detail/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  file(GLOB headers CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/detail/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*/*.h)
  list(FILTER headers EXCLUDE REGEX "/tests/")
  add_library(pk_${name} STATIC ${sources} ${headers})
  target_include_directories(pk_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  set_target_properties(pk_${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(pk_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY PK_SUBSYSTEMS pk_${name})
endfunction()

# pk_add_tests(<folder> [DEPS <targets>...])
#
# Builds tests/*.cpp of the folder into one GoogleTest program pk_<folder>_tests
# and registers each test with CTest. A tests/TestMain.cpp replaces gtest's main.
function(pk_add_tests name)
  if(NOT POSEKIT_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(pk_${name}_tests ${sources})
  set_target_properties(pk_${name}_tests PROPERTIES AUTOMOC ON)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/TestMain.cpp)
    set(gtest_main_target GTest::gtest)
  else()
    set(gtest_main_target GTest::gtest_main)
  endif()
  target_link_libraries(pk_${name}_tests PRIVATE pk_${name} ${ARG_DEPS}
    ${gtest_main_target} GTest::gmock Threads::Threads)
  target_compile_definitions(pk_${name}_tests PRIVATE
    PK_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
    PK_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  gtest_discover_tests(pk_${name}_tests
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 ${ARG_PROPERTIES})
endfunction()
