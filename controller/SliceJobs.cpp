// Workers of the voxel side: slicing a snapshot (tray slicing, then wrap and support of every
// sliced object, one commit at the end) and exporting a sliced snapshot as a slice set. The one
// source of the controller that includes the volume library.
#include <exception>
#include <memory>
#include <vector>

#include "components/VoxelGridsComponent.h"
#include "controller/ControllerImpl.h"
#include "controller/JobSteps.h"
#include "scenegraph/MasterSceneGraph.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/TraySlicingJob.h"
#include "voxelization/VoxelGrids.h"
#include "voxelization/WrapSupportJob.h"

namespace Controller {

void InitVoxelLibrary() { Voxelization::Init(); }

Base::JobEndIndicator Controller::Impl::SliceWorker(Base::JobHandle handle,
                                                    const SliceSettings& settings) {
    if (!settings.scene) return handle.Failed("No scene was given to slice.");
    Voxelization::TraySlicingJob tray(*settings.scene, settings.slicing);
    if (auto end = RunStep(
            handle, [&](Base::JobHandle step) { return tray.Run(step); }, {0.0f, 0.8f},
            Base::JobType::SliceTray, "Slicing of tray failed.")) {
        return *end;
    }
    std::unique_ptr<::SceneGraph::MutableSceneGraph> edit = tray.GetSceneGraph();
    if (!edit) return handle.Completed();

    const std::vector<std::uint32_t> objects = tray.GetObjectRootNodeIds();
    const float count = float(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        auto& component =
            edit->EditNode(objects[i]).EditComponent<Voxelization::VoxelGridsComponent>();
        if (!component.voxelGrids) {
            return handle.Failed("Slicing of tray failed. A sliced object holds no grids.");
        }
        Voxelization::VoxelGrids& grids = *component.voxelGrids;
        const Base::JobProgressRange range{float(i) / count * 0.2f + 0.8f,
                                           float(i + 1) / count * 0.2f + 0.8f};
        if (auto end = RunStep(
                handle,
                [&](Base::JobHandle step) {
                    return Voxelization::WrapSupportJob(step, settings.wrapping, settings.support,
                                                        grids);
                },
                range, Base::JobType::WrappingAndSupport, "")) {
            return *end;
        }
        grids.UpdateSliceViewOffsetZ();
    }
    try {
        // Rebased onto the newest document: edits made while slicing survive.
        SceneGraph().Commit(*edit);
    } catch (const std::exception& error) {
        return handle.Failed(ComposeFailure("Slicing of tray failed.", error.what()));
    }
    return handle.Completed();
}

Base::JobEndIndicator Controller::Impl::ExportSlicesWorker(Base::JobHandle handle,
                                                           const ExportSlicesSettings& settings) {
    if (!settings.scene) return handle.Failed("No scene was given to export.");
    try {
        return slicesExporter->ExportSlices(handle, *settings.scene, settings.exporter);
    } catch (const std::exception& error) {
        return handle.Failed(error.what());
    }
}

}  // namespace Controller
