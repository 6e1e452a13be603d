/*
 * Builds the slice view's layers from one scene snapshot. The constructor collects every printable
 * child of the root that has a halftoned label grid, then derives the layer count and the material
 * histogram from that list. Each Update clears the bitmap to air and hands the objects that reach
 * the layer to CopyToDenseSlice, which draws them into it. Impl owns the snapshot copy, the object
 * list, the bitmap and the histogram, and the public class only forwards to it.
 */
#include "voxelization/SliceViewProvider.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "components/NodeQueries.h"
#include "components/TransformComponent.h"
#include "components/VoxelGridsComponent.h"
#include "voxelization/DenseSliceCopy.h"
#include "voxelization/VoxelGrids.h"

namespace Voxelization {

class SliceViewProvider::Impl {
public:
    Impl(const SceneGraph::ImmutableSceneGraph& scene, std::size_t width, std::size_t height)
        : scene(scene), bitmap(width, height) {}

    void collectObjects();
    void countSlices();
    void addHistograms();
    void update(std::size_t layer);

    // A copy of the snapshot the provider was built from, held for the provider's whole life.
    SceneGraph::ImmutableSceneGraph scene;
    // In the root's child order, each with its grids' place in the common lattice.
    std::vector<ExportObject> objects;
    // Height in layers of the tallest object's local box. It is 0 when no object was collected,
    // and then every Update leaves the image all air.
    std::size_t sliceCount = 0;
    Core::BitmapImplementation<unsigned char, 1> bitmap;
    // Stays empty, with no entries, when no object was collected.
    Histogram histogram;
};

namespace {

openvdb::CoordBBox unionOf(const openvdb::CoordBBox& a, const openvdb::CoordBBox& b) {
    return openvdb::CoordBBox(openvdb::Coord::minComponent(a.min(), b.min()),
                              openvdb::Coord::maxComponent(a.max(), b.max()));
}

// Number of layers a box spans, or 0 when it is empty on any axis. The subtraction is done in 64
// bits, so a box spanning the whole int32 range cannot overflow. For example, min z 5 and max z 9
// give 5 layers.
std::uint64_t heightOf(const openvdb::CoordBBox& box) {
    if (box.min().x() > box.max().x() || box.min().y() > box.max().y() ||
        box.min().z() > box.max().z()) {
        return 0;
    }
    return static_cast<std::uint64_t>(std::int64_t{box.max().z()} - box.min().z() + 1);
}

}  // namespace

void SliceViewProvider::Impl::collectObjects() {
    const SceneGraph::Node* root = scene.NodeById(scene.RootId());
    if (root == nullptr) return;
    for (SceneGraph::NodeId id : root->Children()) {
        const SceneGraph::Node* node = scene.NodeById(id);
        if (node == nullptr || !Component::IsPrintable(*node)) continue;
        const auto* component = node->GetComponent<VoxelGridsComponent>();
        if (component == nullptr || !component->voxelGrids) continue;
        const VoxelGrids& grids = *component->voxelGrids;
        // Grids without a halftoned iteration have nothing to show.
        if (grids.GetVersionedGridsLatestIteration() < 0) continue;
        LabelGrid::Ptr labels = grids.GetVersionedGridsNewest().labelGrid;
        if (!labels) continue;
        // An object not wrapped yet shows its labels alone.
        const LabelGrid::Ptr& wrap = grids.GetWrapSupportGrid();

        ExportObject object;
        object.name = Component::Name(*node);
        object.labelGrid = labels;
        object.wrapGrid = wrap;
        Eigen::Vector3f translation = Eigen::Vector3f::Zero();
        if (const auto* transform = node->GetComponent<Component::TransformComponent>()) {
            translation = transform->translation;
        }
        // Where the object's grid index space sits in the common lattice, taken from its node
        // translation (zero without a transform).
        object.offset = grids.IndexSpaceOffset(translation, *labels);
        object.localBBox = MetaActiveVoxelBoundingBox(*labels);
        // The wrap/support grid can reach past the labels, so the box covers both grids.
        if (wrap) object.localBBox = unionOf(object.localBBox, MetaActiveVoxelBoundingBox(*wrap));
        object.bbox = object.localBBox;
        // Only a box that holds voxels is moved into the lattice; an empty box keeps its bounds
        // unchanged.
        if (heightOf(object.localBBox) > 0) object.bbox.translate(object.offset);
        objects.push_back(std::move(object));
    }
}

void SliceViewProvider::Impl::countSlices() {
    std::uint64_t tallest = 0;
    for (const ExportObject& object : objects) {
        // Uses local boxes rather than lattice boxes, so each object counts layers from its own
        // lowest voxel. Objects 5 and 12 layers tall give 12 slices.
        tallest = std::max(tallest, heightOf(object.localBBox));
    }
    sliceCount = static_cast<std::size_t>(tallest);
}

void SliceViewProvider::Impl::addHistograms() {
    if (objects.empty()) return;
    // The objects of one tray share one material list; a longer histogram is cut to the first's.
    histogram =
        Histogram::Zero(static_cast<Eigen::Index>(objects.front().labelGrid->materials.size()));
    auto add = [this](const std::vector<std::uint64_t>& counts) {
        const std::size_t n = std::min(counts.size(), static_cast<std::size_t>(histogram.size()));
        for (std::size_t i = 0; i < n; ++i) histogram[static_cast<Eigen::Index>(i)] += counts[i];
    };
    for (const ExportObject& object : objects) {
        add(object.labelGrid->histogram);
        if (object.wrapGrid) add(object.wrapGrid->histogram);
    }
}

void SliceViewProvider::Impl::update(std::size_t layer) {
    // Cleared before the early return, so a zero-sized image or a layer past sliceCount shows air
    // rather than the previous layer.
    std::fill_n(bitmap.DataValues(), bitmap.ValueCount(), AirLabel);
    const std::size_t width = bitmap.Width();
    const std::size_t height = bitmap.Height();
    if (width == 0 || height == 0 || layer >= sliceCount) return;

    // Only objects that reach this layer; the others would ask for planes past their boxes.
    std::vector<ExportObject> drawn;
    for (const ExportObject& object : objects) {
        // A shorter object drops out once the layer reaches its height, e.g. at layer 5 for a
        // 5-layer object.
        if (layer < heightOf(object.localBBox)) drawn.push_back(object);
    }
    // The target covers pixels 0 to width-1 by 0 to height-1 in a single plane, with both limits
    // clamped to the int32 coordinate range.
    const openvdb::CoordBBox image(
        openvdb::Coord(0, 0, 0),
        openvdb::Coord(static_cast<std::int32_t>(std::min<std::size_t>(
                           width - 1, std::numeric_limits<std::int32_t>::max())),
                       static_cast<std::int32_t>(std::min<std::size_t>(
                           height - 1, std::numeric_limits<std::int32_t>::max())),
                       0));
    CopyToDenseSlice(drawn, image, bitmap.DataValues(), static_cast<std::int32_t>(layer), false);
}

SliceViewProvider::SliceViewProvider(const SceneGraph::ImmutableSceneGraph& scene,
                                     std::size_t width, std::size_t height)
    : impl(std::make_unique<Impl>(scene, width, height)) {
    // Must run first: countSlices and addHistograms read the objects it collects.
    impl->collectObjects();
    impl->countSlices();
    impl->addHistograms();
}

SliceViewProvider::~SliceViewProvider() = default;

const Core::BitmapImplementation<unsigned char, 1>& SliceViewProvider::Bitmap() const {
    return impl->bitmap;
}

std::size_t SliceViewProvider::SliceCount() const { return impl->sliceCount; }

void SliceViewProvider::Update(std::size_t layer) { impl->update(layer); }

const SliceViewProvider::Histogram& SliceViewProvider::VoxelHistogram() const {
    return impl->histogram;
}

}  // namespace Voxelization
