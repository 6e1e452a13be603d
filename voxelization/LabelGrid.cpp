/*
 * Implements the label grid: its constructor names it and seeds an empty "bbox" entry, and its
 * copies carry the materials, the histogram and the shared computed labels. The destructor
 * releases a tree that no other grid shares through ReleaseNodes. UpdateHistogram counts active
 * values per label in parallel over every tree level, then adds the computed labels' counts.
 * UpdateActiveVoxelMeta writes the "bbox" entry and MetaActiveVoxelBoundingBox reads it back. Init
 * registers the grid type and the two metadata types once per process; those types store a
 * coordinate or a box as fixed-size raw values.
 */
#include "voxelization/LabelGrid.h"

#include <openvdb/tree/NodeManager.h>
#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <mutex>
#include <sstream>

#include "voxelization/ComputedLabels.h"
#include "voxelization/TreeRelease.h"

namespace Voxelization {

namespace {

using CountVector = std::vector<std::uint64_t>;
using ThreadCounts = tbb::enumerable_thread_specific<CountVector>;

// Adds every active value of a node to the calling thread's counts: a tile with the number of
// voxels it covers, a leaf voxel with one. Child nodes are counted at their own level.
class CountLabels {
public:
    explicit CountLabels(ThreadCounts& counts) : counts(&counts) {}

    template <typename NodeT>
    bool operator()(NodeT& node, size_t) const {
        std::uint64_t perValue = 1;
        // On a non-leaf node the value iterator visits only active tiles, and each tile stands for
        // a whole child node, so it counts ChildNodeType::NUM_VOXELS voxels; children that are
        // real nodes are visited separately.
        if constexpr (!std::is_same_v<NodeT, LabelTree::LeafNodeType>) {
            perValue = NodeT::ChildNodeType::NUM_VOXELS;
        }
        // Each worker adds into its own vector, so no locking is needed; UpdateHistogram sums the
        // vectors afterwards.
        CountVector& local = counts->local();
        for (auto it = node.cbeginValueOn(); it; ++it) {
            const std::uint8_t label = *it;
            // A value without a material (AIR stored active, a shortened list) has no entry.
            if (label < local.size()) local[label] += perValue;
        }
        // Returning true lets the node manager go on into this node's children.
        return true;
    }

private:
    ThreadCounts* counts;
};

std::once_flag initFlag;

}  // namespace

LabelGrid::LabelGrid(const std::uint8_t& background, const Materials::MaterialList& materials)
    : LabelGridBase(background), materials(materials), histogram(materials.size(), 0) {
    setName("labelGrid");
    // An empty box is stored at once, so MetaActiveVoxelBoundingBox finds an entry even before the
    // first UpdateActiveVoxelMeta.
    insertMeta("bbox", CoordBBoxMetadata(openvdb::math::CoordBBox()));
}

LabelGrid::LabelGrid(const LabelGrid& other)
    : LabelGridBase(other),
      materials(other.materials),
      histogram(other.histogram),
      computed(other.computed) {}

LabelGrid::LabelGrid(LabelGrid&& other)
    : LabelGridBase(other),
      materials(std::move(other.materials)),
      histogram(std::move(other.histogram)),
      computed(std::move(other.computed)) {}

LabelGrid::~LabelGrid() {
    // Label grids are the largest the pipeline drops after a failure: their nodes go without the
    // allocation of the tree's own clearing (see TreeRelease.h).
    if (isTreeUnique()) ReleaseNodes(tree());
}

LabelGrid::Ptr LabelGrid::create(const std::uint8_t& background, const openvdb::Vec3d& voxelSize,
                                 const Materials::MaterialList& materials) {
    Ptr grid(new LabelGrid(background, materials));
    openvdb::math::Transform::Ptr transform = openvdb::math::Transform::createLinearTransform();
    // preScale on an identity linear map scales index to world per axis: with voxelSize (0.05,
    // 0.05, 0.02), index (10, 10, 10) lies at (0.5, 0.5, 0.2).
    transform->preScale(voxelSize);
    grid->setTransform(transform);
    return grid;
}

LabelGrid::Ptr LabelGrid::create(LabelGrid& other, TagShareTransform) {
    Ptr grid(new LabelGrid(other.background(), other.materials));
    // The transform object itself is shared, so a later change to either grid's transform moves
    // both.
    grid->setTransform(other.transformPtr());
    return grid;
}

LabelGrid::Ptr LabelGrid::create(const LabelGrid& other) {
    // Only the background, the materials and the transform are taken over; the tree starts empty
    // and the histogram zeroed.
    Ptr grid(new LabelGrid(other.background(), other.materials));
    grid->setTransform(other.transform().copy());
    return grid;
}

LabelGrid::Ptr LabelGrid::deepCopy() const { return Ptr(new LabelGrid(*this)); }

void LabelGrid::UpdateHistogram() {
    const size_t materialCount = materials.size();
    // Each thread's vector starts as a copy of this zeroed exemplar, sized to the current material
    // list, so every valid label has a slot.
    ThreadCounts counts{CountVector(materialCount, 0)};
    openvdb::tree::DynamicNodeManager<LabelTree> nodes(tree());
    // Grain sizes of 1 make each node its own task, at the leaf and the internal levels alike.
    nodes.foreachTopDown(CountLabels(counts), /*threaded=*/true, /*leafGrainSize=*/1,
                         /*nonLeafGrainSize=*/1);
    // assign discards the earlier counts and resizes to the material list, even if that list has
    // changed since.
    histogram.assign(materialCount, 0);
    for (const CountVector& local : counts) {
        for (size_t i = 0; i < materialCount; ++i) histogram[i] += local[i];
    }
    if (computed) {
        const CountVector& more = computed->Counts();
        // Only indices present in both are added; computed counts beyond the material list are
        // dropped.
        for (size_t i = 0; i < std::min(materialCount, more.size()); ++i) histogram[i] += more[i];
    }
}

LabelGrid::ConstPtr WithStoredLabels(const LabelGrid::ConstPtr& grid) {
    // A null grid, or one with nothing computed, is returned as is, with no copy made.
    if (!grid || !grid->computed) return grid;
    LabelGrid::Ptr stored = grid->deepCopy();
    // The copy drops its computed pointer before its tree is handed to StoreInto, so afterwards
    // its tree is the only source of its labels.
    stored->computed.reset();
    grid->computed->StoreInto(stored->tree());
    return stored;
}

void Init() {
    std::call_once(initFlag, [] {
        openvdb::initialize();
        // Each registration is checked first, so a type already registered elsewhere is not
        // registered again.
        if (!LabelGridBase::isRegistered()) LabelGridBase::registerGrid();
        if (!openvdb::Metadata::isRegisteredType(CoordMetadata::staticTypeName())) {
            openvdb::Metadata::registerType(CoordMetadata::staticTypeName(),
                                            &CoordMetadata::createMetadata);
        }
        if (!openvdb::Metadata::isRegisteredType(CoordBBoxMetadata::staticTypeName())) {
            openvdb::Metadata::registerType(CoordBBoxMetadata::staticTypeName(),
                                            &CoordBBoxMetadata::createMetadata);
        }
    });
}

void UpdateActiveVoxelMeta(openvdb::GridBase& grid) {
    openvdb::math::CoordBBox box = grid.evalActiveVoxelBoundingBox();
    // Computed labels are not in the tree, so their box is merged in; for any other grid, or one
    // with nothing computed, the tree's box stands alone.
    if (const auto* labels = dynamic_cast<const LabelGrid*>(&grid); labels && labels->computed) {
        box.expand(labels->computed->LabelledBox());
    }
    // The old entry is removed first because insertMeta rejects a same-named entry of a different
    // metadata type.
    grid.removeMeta("bbox");
    grid.insertMeta("bbox", CoordBBoxMetadata(box));
}

const openvdb::math::CoordBBox& MetaActiveVoxelBoundingBox(const openvdb::GridBase& grid) {
    const openvdb::Metadata::ConstPtr entry = grid["bbox"];
    if (!entry) OPENVDB_THROW(openvdb::LookupError, "Cannot find metadata bbox");
    // A "bbox" entry of another metadata type is reported as a type error rather than misread.
    const auto* box = dynamic_cast<const CoordBBoxMetadata*>(entry.get());
    if (box == nullptr) {
        OPENVDB_THROW(openvdb::TypeError, "Metadata bbox is of type " + entry->typeName() +
                                              ", not " + CoordBBoxMetadata::staticTypeName());
    }
    // The map keeps the entry alive until it is replaced or the grid is destroyed.
    return box->value;
}

// ---- metadata types

openvdb::Metadata::Ptr CoordMetadata::createMetadata() {
    return openvdb::Metadata::Ptr(new CoordMetadata());
}

openvdb::Metadata::Ptr CoordMetadata::copy() const {
    return openvdb::Metadata::Ptr(new CoordMetadata(value));
}

void CoordMetadata::copy(const openvdb::Metadata& other) {
    const auto* typed = dynamic_cast<const CoordMetadata*>(&other);
    if (typed == nullptr) OPENVDB_THROW(openvdb::TypeError, "Incompatible type during copy");
    value = typed->value;
}

std::string CoordMetadata::str() const {
    std::ostringstream text;
    text << value;
    return text.str();
}

// Only the coordinate (0, 0, 0) reads as false.
bool CoordMetadata::asBool() const { return value != openvdb::math::Coord(0); }

void CoordMetadata::readValue(std::istream& stream, openvdb::Index32 byteCount) {
    // size() is 12 bytes, three 32-bit integers; a stored value of any other length is rejected
    // before anything is read.
    if (byteCount != size()) OPENVDB_THROW(openvdb::IoError, "Unexpected size of coord metadata");
    value.read(stream);
}

void CoordMetadata::writeValue(std::ostream& stream) const { value.write(stream); }

openvdb::Metadata::Ptr CoordBBoxMetadata::createMetadata() {
    return openvdb::Metadata::Ptr(new CoordBBoxMetadata());
}

openvdb::Metadata::Ptr CoordBBoxMetadata::copy() const {
    return openvdb::Metadata::Ptr(new CoordBBoxMetadata(value));
}

void CoordBBoxMetadata::copy(const openvdb::Metadata& other) {
    const auto* typed = dynamic_cast<const CoordBBoxMetadata*>(&other);
    if (typed == nullptr) OPENVDB_THROW(openvdb::TypeError, "Incompatible type during copy");
    value = typed->value;
}

std::string CoordBBoxMetadata::str() const {
    std::ostringstream text;
    text << value;
    return text.str();
}

// An empty box, such as the one a new grid is given, reads as false.
bool CoordBBoxMetadata::asBool() const { return !value.empty(); }

void CoordBBoxMetadata::readValue(std::istream& stream, openvdb::Index32 byteCount) {
    // A box is 24 bytes, its two corners of three 32-bit integers each; any other length is
    // refused.
    if (byteCount != size()) {
        OPENVDB_THROW(openvdb::IoError, "Unexpected size of coordinate box metadata");
    }
    value.read(stream);
}

void CoordBBoxMetadata::writeValue(std::ostream& stream) const { value.write(stream); }

}  // namespace Voxelization
