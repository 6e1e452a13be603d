// Single layers of a sliced tray for the slice view, and the tray's material consumption. Built
// from one scene snapshot (it keeps the snapshot, and with it the grids, alive), it draws layer s
// of every sliced printable object under the root into an 8-bit image of material labels (255
// where no object has material): every object contributes its own layer s counted from its
// lowest voxel, so objects of different heights stand on one floor. Where objects overlap,
// label grids win over clear and support, and the object earlier in the root's child list wins.
// Pixel (px, py) shows the tray's voxel column (px, py) of the common lattice.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/Bitmap.h"
#include "scenegraph/ImmutableSceneGraph.h"

namespace Voxelization {

class SliceViewProvider {
public:
    using Histogram = Eigen::Matrix<std::uint64_t, Eigen::Dynamic, 1>;

    SliceViewProvider(const SceneGraph::ImmutableSceneGraph& scene, std::size_t width,
                      std::size_t height);
    SliceViewProvider(const SliceViewProvider&) = delete;
    SliceViewProvider& operator=(const SliceViewProvider&) = delete;
    ~SliceViewProvider();

    // The image of the last Update; zero-filled before the first.
    const Core::BitmapImplementation<unsigned char, 1>& Bitmap() const;
    // The height of the tallest object, in layers.
    std::size_t SliceCount() const;
    // Redraws the image for the layer, counted from 0.
    void Update(std::size_t layer);
    // Voxels per material of every drawn object, label and wrap/support grids together.
    const Histogram& VoxelHistogram() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace Voxelization
