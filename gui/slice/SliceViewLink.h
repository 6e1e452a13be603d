// What the slice tab needs of its slice view: start and stop a slice stack, show a layer, the
// geometry switches, the voxel histogram and the shared camera. The slice tab owns one link;
// the application's factory makes it around the 3D slice view, and tests give their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace Gui {

class SliceViewLink {
public:
    virtual ~SliceViewLink();
    // The widget shown in the middle of the slice tab.
    virtual QWidget* Widget() = 0;
    // Builds a new slice stack from the current scene; its number of layers.
    virtual std::size_t StartSliceRendering() = 0;
    virtual void StopSliceRendering() = 0;
    // 0 shows no layer; n shows layer n (an empty layer above the stack).
    virtual void SetSliceNumber(std::size_t sliceNumber) = 0;
    virtual void SetShowGeometryAboveSlice(bool show) = 0;
    virtual void SetShowGeometryBelowSlice(bool show) = 0;
    // One voxel count per material index of the current stack; empty without one.
    virtual std::vector<std::uint64_t> VoxelHistogram() const = 0;
    // Hands the view's camera to the workspaces' shared camera, or takes a copy of it.
    virtual void PublishCamera() {}
    virtual void AdoptSharedCamera() {}
};

using SliceViewFactory = std::function<std::unique_ptr<SliceViewLink>()>;
// The factory the slice tab uses; unset, the 3D slice view.
SliceViewFactory& SliceViewLinkFactory();
std::unique_ptr<SliceViewLink> MakeSliceViewLink();

}  // namespace Gui
