# lumetra_add_library(<folder> [EXCLUDE subfolders...] [PUBLIC libs...] [PRIVATE libs...])
#   Builds every .cpp below <folder> (tests excluded) into the target lumetra_<folder>. EXCLUDE
#   names subfolders (relative to <folder>) that hold a library of their own and are left out. A
#   nested folder such as rendering/vulkan names its target with "_" for "/"
#   (lumetra_rendering_vulkan).
# lumetra_add_tests(<folder> [libs...])
#   Builds <folder>/tests/*.cpp into one GoogleTest executable <folder>_tests, labelled <folder>
#   (again "_" for "/").
#   GoogleTest's headers are precompiled once per test executable. Tests are built with light
#   optimisation in every build: their own code only drives the libraries, which keep theirs.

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
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${name} ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 120)
endfunction()
