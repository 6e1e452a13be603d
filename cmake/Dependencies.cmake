# Third-party packages, found once for every folder. Their headers are included as SYSTEM
# (imported targets do that) so our warnings stay ours.
find_package(Threads REQUIRED)
find_package(TBB REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
# The tests read layer images and thumbnails back with libpng.
find_package(PNG REQUIRED)
# Colour tables are read through zlib (gzip, zlib or uncompressed data).
find_package(ZLIB REQUIRED)
if(LUMETRA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(LUMETRA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Real meshes for tests: the project's own test data (testdata/) and Debian's assimp-testmodels.
set(LUMETRA_TESTDATA_DIR ${CMAKE_SOURCE_DIR}/testdata)
set(LUMETRA_ASSIMP_MODELS_DIR /usr/share/assimp/models CACHE PATH "Debian's assimp test models")

# Sparse voxel grids of the slicing pipeline. Debian installs the find module beside the library.
list(APPEND CMAKE_MODULE_PATH /usr/lib/x86_64-linux-gnu/cmake/OpenVDB)
find_package(OpenVDB REQUIRED)
