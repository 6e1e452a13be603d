// Workers of the voxel side: slicing a snapshot (tray slicing, then wrap and support of every
// sliced object, one commit at the end), exporting a sliced snapshot as a slice set, and
// importing a slice stack as a new sliced object. The one source of the controller that includes
// the volume library.
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/StringUtils.h"
#include "components/BoundingBoxes.h"
#include "components/MeshComponent.h"
#include "components/ModelComponent.h"
#include "components/NodeQueries.h"
#include "components/VoxelGridsComponent.h"
#include "controller/ControllerImpl.h"
#include "controller/JobSteps.h"
#include "controller/ModelNodes.h"
#include "geometry/Mesh.h"
#include "scenegraph/MasterSceneGraph.h"
#include "voxelization/ConstantGridsJob.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/SlicesImporter.h"
#include "voxelization/SubJobEnd.h"
#include "voxelization/TraySlicingJob.h"
#include "voxelization/VoxelGrids.h"
#include "voxelization/WrapSupportJob.h"

namespace Controller {

void InitVoxelLibrary() { Voxelization::Init(); }

std::string Controller::Impl::MemoryRefusal(const SliceSettings& settings) {
    if (!settings.scene) return {};
    // Measured for the slice the request asks for, which builds only the band it reads, with the
    // shells and the support below it then adds.
    Voxelization::SlicingSettings slicing = settings.slicing;
    Voxelization::LimitDistanceFieldReach(slicing, settings.wrapping);
    return Voxelization::TrayMemoryRefusal(*settings.scene, slicing, settings.wrapping,
                                           settings.support);
}

Base::JobEndIndicator Controller::Impl::SliceWorker(Base::JobHandle handle,
                                                    const SliceSettings& settings) {
    if (!settings.scene) return handle.Failed("No scene was given to slice.");
    // Refused before anything is sliced: the other objects' slices would be of no use.
    if (std::string refusal = TextureModelsRefusal(*settings.scene); !refusal.empty()) {
        return handle.Failed(std::move(refusal));
    }
    Voxelization::TraySlicingJob tray(*settings.scene, settings.slicing, settings.wrapping,
                                      settings.support);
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
        const ::SceneGraph::Node* object = settings.scene->NodeById(objects[i]);
        const std::string name =
            object != nullptr ? Base::Excerpt(Component::ShownName(*object)) : std::string();
        if (auto end = RunStep(
                handle,
                [&](Base::JobHandle step) {
                    try {
                        return Voxelization::WrapSupportJob(step, settings.wrapping,
                                                            settings.support, grids);
                    } catch (const Voxelization::OutOfMemory& named) {
                        return step.Failed("Wrapping of " + name + " failed. " + named.what());
                    } catch (const std::bad_alloc&) {
                        return step.Failed("Wrapping of " + name + " failed. " +
                                           Voxelization::OutOfMemoryText);
                    }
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
    } catch (const std::bad_alloc&) {
        return handle.Failed(Voxelization::ExportOutOfMemoryText);
    } catch (const std::exception& error) {
        return handle.Failed(error.what());
    }
}

namespace {

// The imported label grid as the first iteration, an empty wrap and support grid on its lattice.
std::shared_ptr<Voxelization::VoxelGrids> importedGrids(Voxelization::SlicesImporter& importer) {
    auto grids = std::make_shared<Voxelization::VoxelGrids>();
    Voxelization::LabelGrid::Ptr labels = importer.GetImportedLabelGrid();
    grids->CreateNewVersionedGrids().labelGrid = labels;
    Voxelization::LabelGrid::Ptr wrap =
        Voxelization::LabelGrid::create(*labels, Voxelization::LabelGrid::TagShareTransform{});
    Voxelization::UpdateActiveVoxelMeta(*wrap);
    grids->SetWrapSupportGrid(std::move(wrap));
    return grids;
}

std::string outOfMemory(const std::filesystem::path& stack, const char* step) {
    return Base::Format(
        "The slice stack %s does not fit in the memory of this computer: it ran out while %s.",
        Base::Excerpt(stack.string(), 4096).c_str(), step);
}

// Moves the mesh so that the centre of its box is the origin; returns that centre.
Eigen::Vector3f centre(Geometry::Mesh& mesh) {
    const Eigen::Vector3f c =
        mesh.boundingBox.min + 0.5f * (mesh.boundingBox.max - mesh.boundingBox.min);
    for (Eigen::Vector3f& position : mesh.positions) position -= c;
    mesh.boundingBox.min -= c;
    mesh.boundingBox.max -= c;
    return c;
}

}  // namespace

Base::JobEndIndicator Controller::Impl::ImportSlicesWorker(Base::JobHandle handle,
                                                           const ImportSlicesSettings& settings,
                                                           ImportSlicesOutput& output) {
    Voxelization::SlicesImporter importer;
    Voxelization::SlicesImporterSettings importSettings;
    static_cast<Voxelization::VoxelizerSettings&>(importSettings) = settings.voxelizer;
    importSettings.configFilePath = settings.path;
    // A stack larger than the tray it is imported onto is refused before its slices are read.
    const Base::BoundingBox<float, 3> volume = ActiveProfile().Tray().BuildVolume();
    for (int axis = 0; axis < 3; ++axis) {
        const float extent = volume.max[axis] - volume.min[axis];
        if (extent > 0.0f) importSettings.trayExtentMM[axis] = extent;
    }
    if (auto end = RunStep(
            handle,
            [&](Base::JobHandle step) { return importer.ImportSlices(step, importSettings); },
            {0.0f, 0.55f}, Base::JobType::ParseGCVFFile, "")) {
        return *end;
    }
    Materials::MaterialList materials;
    try {
        materials = ActiveProfile().MaterialConfig().materials;
    } catch (const std::exception& error) {
        return handle.Failed(error.what());
    }
    if (auto end = RunStep(
            handle,
            [&](Base::JobHandle step) { return importer.ConvertMaterials(step, materials); },
            {0.55f, 0.6f}, Base::JobType::ConvertMaterials, "")) {
        return *end;
    }
    if (auto end = RunStep(
            handle, [&](Base::JobHandle step) { return importer.ReconstructGeometry(step); },
            {0.6f, 0.66f}, Base::JobType::ReconstructGeometry, "")) {
        return *end;
    }
    const std::shared_ptr<Geometry::Mesh> mesh = importer.GetReconstructedMesh();
    // Nothing is placed without a surface: the object could be neither shown nor arranged.
    if (!mesh || mesh->triangles.empty()) {
        return handle.Failed("The surface reconstructed from the imported slices is empty.");
    }

    SceneGraph::NodeId id = 0;
    try {
        std::shared_ptr<Voxelization::VoxelGrids> grids = importedGrids(importer);
        Voxelization::ConstantGridsJob distanceFields(*mesh, settings.voxelizer);
        if (auto end = RunStep(
                handle,
                [&](Base::JobHandle step) {
                    try {
                        return distanceFields.Run(step);
                    } catch (const std::bad_alloc&) {
                        return step.Failed(outOfMemory(settings.path, "building distance fields"));
                    }
                },
                {0.66f, 1.0f}, Base::JobType::VoxelizeModel, "Failed to create constant grids.")) {
            return *end;
        }
        grids->SetConstantGrids(distanceFields.GetConstantGrids());
        grids->SetLocalSpaceOffset(centre(*mesh));

        ::SceneGraph::MasterSceneGraph& master = SceneGraph();
        ::SceneGraph::MutableSceneGraph edit = master.Edit();
        SceneGraph::Node model;
        Component::ModelComponentSet set = Component::AddModelComponents(model);
        // A file name need not be UTF-8; every name of the document is.
        set.name->name = Base::ToValidUtf8(settings.path.filename().string());
        set.model->path = settings.path;
        id = edit.AddNode(std::move(model)).Id();
        auto& component = edit.EditNode(id).EditComponent<Voxelization::VoxelGridsComponent>();
        component.voxelGrids = std::move(grids);
        component.imported = true;
        SceneGraph::Node part;
        part.EditComponent<Component::MeshComponent>().mesh = mesh;
        edit.AddNode(std::move(part), id);
        Component::ComputeWorldBoundingBox(edit.EditNode(id), edit);
        PlaceOnTray(edit.EditNode(id), edit, master, [this] { return ActiveProfile().Tray(); });
    } catch (const std::bad_alloc&) {
        return handle.Failed(outOfMemory(settings.path, "placing the imported object"));
    } catch (const std::exception& error) {
        return handle.Failed(error.what());
    }
    output.nodeId = id;
    // Declared voxel counts the slices do not hold, materials that became air: the object is
    // there, but maybe not whole.
    if (!importer.GetWarning().empty()) return handle.Completed(importer.GetWarning());
    return handle.Completed();
}

}  // namespace Controller
