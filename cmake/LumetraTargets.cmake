# lumetra_add_library(<folder> [EXCLUDE subfolders...] [PUBLIC libs...] [PRIVATE libs...])
#   Builds every .cpp below <folder> (tests excluded) into the target lumetra_<folder>. EXCLUDE
#   names subfolders (relative to <folder>) that hold a library of their own and are left out.
# lumetra_add_tests(<folder> [libs...])
#   Builds <folder>/tests/*.cpp into one GoogleTest executable <folder>_tests, labelled <folder>.
#   GoogleTest's headers are precompiled once per test executable. Tests are built with light
#   optimisation in every build: their own code only drives the libraries, which keep theirs.

function(lumetra_add_library folder)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;PUBLIC;PRIVATE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.h)
  list(FILTER sources EXCLUDE REGEX "/${folder}/(.*/)?tests/")
  foreach(subfolder ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "/${folder}/${subfolder}/")
  endforeach()
  add_library(lumetra_${folder} STATIC ${sources})
  target_include_directories(lumetra_${folder} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(lumetra_${folder} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  set_property(GLOBAL APPEND PROPERTY LUMETRA_LIBRARIES lumetra_${folder})
endfunction()

function(lumetra_add_tests folder)
  if(NOT LUMETRA_BUILD_TESTS)
    return()
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/tests/*.cpp)
  if(NOT test_sources)
    return()
  endif()
  set(target ${folder}_tests)
  add_executable(${target} ${test_sources})
  target_link_libraries(${target} PRIVATE lumetra_${folder} ${ARGN} GTest::gtest GTest::gmock
                                          GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    LUMETRA_TESTDATA_DIR="${LUMETRA_TESTDATA_DIR}"
    LUMETRA_ASSIMP_MODELS_DIR="${LUMETRA_ASSIMP_MODELS_DIR}"
    LUMETRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    LUMETRA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${folder} ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 120)
endfunction()
