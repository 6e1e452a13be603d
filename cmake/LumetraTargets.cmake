# lumetra_add_library(<folder> [EXCLUDE subfolders...] [PUBLIC libs...] [PRIVATE libs...])
#   Builds every .cpp below <folder> (tests excluded) into the target lumetra_<folder>. EXCLUDE
#   names subfolders (relative to <folder>) that hold a library of their own and are left out. A
#   nested folder such as rendering/vulkan names its target with "_" for "/"
#   (lumetra_rendering_vulkan).
# lumetra_add_tests(<folder> [libs...])
#   Builds <folder>/tests/*.cpp into one GoogleTest executable <folder>_tests, labelled <folder>
#   (again "_" for "/").
#   Without unity builds, GoogleTest's headers are precompiled once per test executable. Tests
#   are built with light optimisation in every build: their own code only drives the libraries,
#   which keep theirs.
# lumetra_add_test_suites(<target> [LABELS labels...] [ENVIRONMENT vars...])
#   One ctest entry per GoogleTest suite of <target>, found when ctest reads the test list; the
#   names of the entries are in <target>_TESTS there. Tests that other entries run (see
#   lumetra_run_elsewhere) are left out.
# lumetra_run_elsewhere(<target> <gtest filter>)
#   Marks the tests the filter selects as run by an entry of their own (on a real X server, in a
#   process with other settings), so the suite entries leave them out.

function(lumetra_add_library folder)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;PUBLIC;PRIVATE" ${ARGN})
  string(REPLACE "/" "_" name ${folder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.h)
  list(FILTER sources EXCLUDE REGEX "/${folder}/(.*/)?tests/")
  foreach(subfolder ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "/${folder}/${subfolder}/")
  endforeach()
  add_library(lumetra_${name} STATIC ${sources})
  target_include_directories(lumetra_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(lumetra_${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  set_property(GLOBAL APPEND PROPERTY LUMETRA_LIBRARIES lumetra_${name})
endfunction()

function(lumetra_add_tests folder)
  if(NOT LUMETRA_BUILD_TESTS)
    return()
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/tests/*.cpp)
  if(NOT test_sources)
    return()
  endif()
  string(REPLACE "/" "_" name ${folder})
  set(target ${name}_tests)
  add_executable(${target} ${test_sources})
  target_link_libraries(${target} PRIVATE lumetra_${name} ${ARGN} GTest::gtest GTest::gmock
                                          GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    LUMETRA_TESTDATA_DIR="${LUMETRA_TESTDATA_DIR}"
    LUMETRA_ASSIMP_MODELS_DIR="${LUMETRA_ASSIMP_MODELS_DIR}"
    LUMETRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    LUMETRA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # A unity build parses GoogleTest's headers once per unit anyway; a precompiled copy pays only
  # when every file is its own unit.
  if(NOT LUMETRA_UNITY)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  endif()
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
  lumetra_add_test_suites(${target} LABELS ${name} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

function(lumetra_add_test_suites target)
  cmake_parse_arguments(ARG "" "" "LABELS;ENVIRONMENT" ${ARGN})
  string(REPLACE ";" "|" environment "${ARG_ENVIRONMENT}")
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(exe [==[$<TARGET_FILE:${target}>]==])
set(labels [==[${ARG_LABELS}]==])
set(environment [==[${environment}]==])
set(elsewhere [==[$<JOIN:$<TARGET_PROPERTY:${target},LUMETRA_RUN_ELSEWHERE>,|>]==])
set(tests_var ${target}_TESTS)
include([==[${CMAKE_SOURCE_DIR}/cmake/GTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

function(lumetra_run_elsewhere target filter)
  string(REGEX REPLACE "-.*$" "" positive "${filter}")
  string(REPLACE ":" ";" patterns "${positive}")
  set_property(TARGET ${target} APPEND PROPERTY LUMETRA_RUN_ELSEWHERE ${patterns})
endfunction()
