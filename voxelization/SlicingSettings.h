// The parameters of one slicing run, carried from the slice panel and the active printer profile
// through the controller into the pipeline: distance fields (VoxelizerSettings), interior colour
// of surface-colour objects (VolumeFillingSettings), material labels (HalftoningSettings), the
// three together with the colour table (SlicingSettings), and the clear and support shells
// around and below each object (WrappingSettings, SupportSettings). Plain values, copied freely.
// Lengths are millimetres; a voxel size is the edge length of one voxel along x, y and z.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "base/PCGRandom.h"
#include "components/ValueSampler.h"
#include "materials/Material.h"

namespace Voxelization {

class MappingRGBtoCMYKW;

// 25.4 / 300: the voxel size of a 300 dpi resolution.
inline constexpr float DefaultVoxelSizeMM = static_cast<float>(25.4 / 300.0);

struct VoxelizerSettings {
    // Voxel size of the coarse signed distance field "distanceField".
    Eigen::Vector3f sdfVoxelSize = Eigen::Vector3f::Constant(DefaultVoxelSizeMM);
    // Print voxel size: label grids, "distanceFieldBoundary", the lattice the mesh is aligned to.
    Eigen::Vector3f voxelSize = Eigen::Vector3f::Constant(DefaultVoxelSizeMM);
    float exteriorBandMM = 2.0f;
    float interiorBandMM = 1.0f;
    bool skipDistanceFieldBoundary = false;
    // How far outside and inside the surface later steps read "distanceField" (mm): its band is
    // built only that far, plus the few voxels their interpolation and sweeping read. Infinite
    // builds the whole bands above. LimitDistanceFieldReach sets them from a slicing request.
    float exteriorReachMM = std::numeric_limits<float>::infinity();
    float interiorReachMM = std::numeric_limits<float>::infinity();
    // Builds both fields with the volume library's mesh-to-volume conversion instead: slower,
    // and it takes every region the surface encloses as inside, cavities included. Kept as the
    // reference of the tests.
    bool libraryConversion = false;
};

struct VolumeFillingSettings {
    // 0: extrude the surface colour inwards to extrusionDepthMM; 1: white interior.
    std::int32_t method = 0;
    float extrusionDepthMM = 3.0f;
};

struct HalftoningSettings {
    // 0: material-ratio mixture; 1: surface colour.
    std::int32_t mode = 0;
    Eigen::Vector3f voxelSize = Eigen::Vector3f::Constant(DefaultVoxelSizeMM);
    Base::PCGSeed seed;
    // Label i is materialConfig.materials[i].
    Materials::MaterialConfig materialConfig;
    // Material ratios at a point of the object's local space; set per object by model slicing.
    std::shared_ptr<Component::ValueSampler<Eigen::VectorXd>> materialRatioSampler;
    std::uint8_t airLabel = 255;
    // Keeps every label in the label grid's tree instead of computing the layers above the
    // elephant foot when they are read; both show the same labels.
    bool storeLabels = false;
};

struct SlicingSettings {
    VoxelizerSettings voxelizer;
    VolumeFillingSettings volumeFilling;
    HalftoningSettings halftoning;
    // Colour-to-mixture table of surface-colour objects; not owned, may be null.
    const MappingRGBtoCMYKW* colorTable = nullptr;
    // Bytes the slicing may take; unset: what the machine has left when the request is checked.
    std::optional<std::int64_t> memoryBudget;
};

struct WrappingSettings {
    float transparentWrapMM = 0.0f;
    float supportWrapMM = 0.0f;
};

struct SupportSettings {
    std::uint32_t supportBelow = 0;  // 0 or 1
    std::int32_t additionalLayers = 0;
};

// Sets the distance-field reach of settings.voxelizer to what the later steps of this request
// read: outside, the clear plus support shell and the elephant foot's growth; inside, nothing
// beyond the surface's neighbourhood unless volume filling (surface-colour mode) needs the band.
void LimitDistanceFieldReach(SlicingSettings& settings, const WrappingSettings& wrapping);

// 25.4 / dpi, computed in double precision and stored as float.
float VoxelSizeFromResolution(double dotsPerInch);

// The seed of a slicing request made at the given count of 100-nanosecond ticks since
// 1970-01-01 UTC: state = ticks, sequence = ticks XOR (ticks << 32).
Base::PCGSeed SeedFromTicks(std::uint64_t ticks);
// SeedFromTicks of the system clock's current time.
Base::PCGSeed SeedFromSystemClock();

}  // namespace Voxelization
