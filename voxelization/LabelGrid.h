// The pipeline's result type: a sparse grid of 8-bit material labels (halftoned objects, their
// clear and support shells, assemblies, imported slice stacks), read by the slice view and the
// slice export. An active value is an index into the grid's own material list; AIR (255) is the
// background and is never stored as an active value. Producers refresh the per-material voxel
// counts (UpdateHistogram) and the cached active-voxel box (UpdateActiveVoxelMeta) after writing
// voxels and before publishing the grid; from then on the grid is only read.
//
// A halftoned object may keep the labels of most of its layers as ComputedLabels instead of in
// the tree (see `computed`): readers of voxels go through CopyToDenseSlice, the occupancy of the
// wrap step or WithStoredLabels, which see both.
//
// Init prepares the volume library once per process and must run before any voxelization.
#pragma once

#include "voxelization/GridTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "materials/Material.h"

namespace Voxelization {

// Label of voxels without material: the background of every label grid.
inline constexpr std::uint8_t AirLabel = Materials::AirLabel;

using LabelTree = StandardTree<std::uint8_t>;
using LabelGridBase = openvdb::Grid<LabelTree>;

class ComputedLabels;

class LabelGrid : public LabelGridBase {
public:
    using Ptr = std::shared_ptr<LabelGrid>;
    using ConstPtr = std::shared_ptr<const LabelGrid>;

    // Selects the creation that shares the other grid's transform object.
    struct TagShareTransform {};

    // Empty grid with a scale-only transform of voxelSize (millimetres per voxel along x, y, z).
    static Ptr create(const std::uint8_t& background, const openvdb::Vec3d& voxelSize,
                      const Materials::MaterialList& materials);
    // Empty grid with other's background and materials, sharing other's transform object.
    static Ptr create(LabelGrid& other, TagShareTransform);
    // Empty grid with other's background and materials and a copy of its transform.
    static Ptr create(const LabelGrid& other);

    // Full copy: voxels, metadata, own transform, materials and histogram.
    Ptr deepCopy() const;

    LabelGrid(const LabelGrid& other);
    LabelGrid(LabelGrid&& other);
    LabelGrid& operator=(const LabelGrid&) = delete;
    LabelGrid& operator=(LabelGrid&&) = delete;
    ~LabelGrid() override;

    // Recounts the active voxels per label into histogram, sized to the current material list,
    // the computed labels' counts included. Tiles count with the number of voxels they cover;
    // values without a material are skipped.
    void UpdateHistogram();

    // Label i names materials[i].
    Materials::MaterialList materials;
    // Active voxels per label as of the last UpdateHistogram.
    std::vector<std::uint64_t> histogram;
    // Labels of layers that the tree does not hold, computed when read; null when the tree holds
    // every label. Copies share it.
    std::shared_ptr<const ComputedLabels> computed;

private:
    LabelGrid(const std::uint8_t& background, const Materials::MaterialList& materials);
};

// The grid with every label in its tree: the grid itself when it computes none, else a copy
// (same transform, materials, histogram and metadata) with the computed labels stored.
LabelGrid::ConstPtr WithStoredLabels(const LabelGrid::ConstPtr& grid);

// Once per process (later calls return at once; concurrent callers wait for the first): starts
// the volume library and registers the label grid type and the coordinate and coordinate-box
// metadata types. An exception leaves it to be tried again by the next call.
void Init();

// Stores the grid's exact active-voxel bounding box (index space; the empty box when nothing
// is active; a label grid's computed labels included) as the metadata entry "bbox", replacing an
// earlier one.
void UpdateActiveVoxelMeta(openvdb::GridBase& grid);

// The box stored by the last UpdateActiveVoxelMeta. Throws openvdb::LookupError without an
// entry and openvdb::TypeError when the entry is not a box. Valid until the entry is replaced.
const openvdb::math::CoordBBox& MetaActiveVoxelBoundingBox(const openvdb::GridBase& grid);

// Grid metadata holding one index coordinate.
class CoordMetadata : public openvdb::Metadata {
public:
    CoordMetadata() = default;
    explicit CoordMetadata(const openvdb::math::Coord& value) : value(value) {}

    static openvdb::Name staticTypeName() { return "coord"; }
    static openvdb::Metadata::Ptr createMetadata();

    openvdb::Name typeName() const override { return staticTypeName(); }
    openvdb::Metadata::Ptr copy() const override;
    void copy(const openvdb::Metadata& other) override;
    std::string str() const override;
    bool asBool() const override;
    openvdb::Index32 size() const override { return 3 * sizeof(std::int32_t); }

    openvdb::math::Coord value;

protected:
    void readValue(std::istream& stream, openvdb::Index32 byteCount) override;
    void writeValue(std::ostream& stream) const override;
};

// Grid metadata holding one inclusive index-space box.
class CoordBBoxMetadata : public openvdb::Metadata {
public:
    CoordBBoxMetadata() = default;
    explicit CoordBBoxMetadata(const openvdb::math::CoordBBox& value) : value(value) {}

    static openvdb::Name staticTypeName() { return "coordbbox"; }
    static openvdb::Metadata::Ptr createMetadata();

    openvdb::Name typeName() const override { return staticTypeName(); }
    openvdb::Metadata::Ptr copy() const override;
    void copy(const openvdb::Metadata& other) override;
    std::string str() const override;
    bool asBool() const override;
    openvdb::Index32 size() const override { return 6 * sizeof(std::int32_t); }

    openvdb::math::CoordBBox value;

protected:
    void readValue(std::istream& stream, openvdb::Index32 byteCount) override;
    void writeValue(std::ostream& stream) const override;
};

}  // namespace Voxelization
