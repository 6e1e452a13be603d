/*
 * Runs the slicing of one scene node as a chain of sub-jobs, each with its own share of the job's
 * progress. Impl::Run fixes the model's local-space offset from its bounding box and, in
 * halftoning mode 0, installs a material-ratio sampler into the caller's settings. It then merges
 * the geometry at that offset, rejects geometry without area, builds constant grids, fills the
 * colour volume in mode 1, and halftones into the grids that GetVoxelGrids hands out. Each step
 * goes through runStep, which turns a canceled or failed sub-job into the job's end and an
 * out-of-memory sub-job into an OutOfMemory exception.
 */
#include "voxelization/ModelSlicingJob.h"

#include <cmath>
#include <string>
#include <utility>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "components/BBoxComponent.h"
#include "components/ModelMergedGeometry.h"
#include "components/NodeQueries.h"
#include "components/ValueSampler.h"
#include "voxelization/ConstantGridsJob.h"
#include "voxelization/HalftoningJob.h"
#include "voxelization/LocalSpace.h"
#include "voxelization/SubJobEnd.h"
#include "voxelization/VolumeFiller.h"
#include "voxelization/VoxelGrids.h"

namespace Voxelization {

// Holds the node id and non-owning pointers to the scene and settings given at construction, plus
// the grids that Run creates and GetVoxelGrids moves out.
class ModelSlicingJob::Impl {
public:
    Impl(std::uint32_t nodeId, const SceneGraph::ImmutableSceneGraph& scene,
         SlicingSettings& settings)
        : nodeId(nodeId), scene(&scene), settings(&settings) {}

    // Returns the end of the first step that did not complete, or Completed after halftoning.
    Base::JobEndIndicator Run(Base::JobHandle handle);

    std::uint32_t nodeId;
    const SceneGraph::ImmutableSceneGraph* scene;
    SlicingSettings* settings;
    // Null until Run starts and again after GetVoxelGrids has moved it out.
    std::unique_ptr<VoxelGrids> grids;

private:
    // Runs one step as a sub-job; false when the step did not complete, after ending the job
    // with the step's failure text (or canceled). A step that runs out of memory is passed on
    // as such, with its text, so that the tray's job names the model.
    template <class Worker>
    bool runStep(Base::JobHandle handle, Worker worker, Base::JobProgressRange range,
                 Base::JobType type, const std::string& failure, const char* outOfMemory,
                 Base::JobEndIndicator& end) {
        // The trailing true and the watch below let a step's allocation failure be told apart from
        // an ordinary failure.
        auto step =
            handle.AddSubJob(FailOnOutOfMemory(std::move(worker), outOfMemory), range, type, true);
        // Made before the step runs, so it sees only allocation failures that happen during this
        // step.
        const Base::MemoryWatch watch;
        step->Run();
        // Checked before the status, because a step that ran out of memory may otherwise report
        // itself as canceled or failed.
        if (RanOutOfMemory(*step, watch)) throw OutOfMemory(outOfMemory);
        switch (step->GetStatus()) {
            case Base::JobStatus::Completed:
                return true;
            case Base::JobStatus::Canceled:
                end = handle.Canceled();
                return false;
            default:
                end = handle.Failed(FailureText(failure, *step));
                return false;
        }
    }
};

namespace {

// Degenerate triangles enclose nothing: a model made only of them has no volume to voxelize.
bool HasTriangleWithArea(const Geometry::ModelMergedGeometry& geometry) {
    // Each group of three indices is one triangle; a trailing group of one or two indices is
    // ignored.
    const std::vector<std::uint32_t>& indices = geometry.indices;
    const std::size_t vertexCount = geometry.positions.size();
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        if (indices[t] >= vertexCount || indices[t + 1] >= vertexCount ||
            indices[t + 2] >= vertexCount) {
            // A triangle with an index past the positions is skipped, not treated as an error.
            continue;
        }
        const Eigen::Vector3f& a = geometry.positions[indices[t]];
        const Eigen::Vector3f edge1 = geometry.positions[indices[t + 1]] - a;
        const Eigen::Vector3f edge2 = geometry.positions[indices[t + 2]] - a;
        // The cross product's length is twice the triangle's area: collinear or coincident corners
        // give 0, and overflowing coordinates give inf or NaN, which isfinite rejects.
        const float doubleArea = edge1.cross(edge2).norm();
        if (doubleArea > 0.0f && std::isfinite(doubleArea)) return true;
    }
    return false;
}

}  // namespace

Base::JobEndIndicator ModelSlicingJob::Impl::Run(Base::JobHandle handle) {
    // The node is looked up in the snapshot, so a node removed from it fails the job instead of
    // being dereferenced.
    const SceneGraph::Node* node = scene->NodeById(nodeId);
    if (node == nullptr) {
        return handle.Failed(Base::Format("Node %u is not part of the scene.", nodeId));
    }
    // Failures quote the name, which a project may make megabytes long.
    const std::string name = Base::Excerpt(Component::ShownName(*node));
    // Without a bounding-box component the default box is used for the local offset.
    Base::BoundingBox<float, 3> box;
    if (const auto* bbox = node->GetComponent<Component::BBoxComponent>()) box = bbox->box;

    // Created before any step so that SetLocalSpaceOffset and the later steps have grids to write
    // into.
    grids = std::make_unique<VoxelGrids>();
    const Eigen::Vector3f& voxelSize = settings->voxelizer.voxelSize;
    grids->SetLocalSpaceOffset(LocalSpaceOffsetOfBox(box, voxelSize));

    HalftoningSettings& halftoning = settings->halftoning;
    if (halftoning.mode == 0) {
        // The geometry below is placed with its world translation replaced by the local offset,
        // so a world point plus (offset - translation) is the same point in local space. Ratios
        // are sampled through that same mapping, whether or not the box is centred on the
        // object's origin.
        const Eigen::Vector3f translation = Component::WorldTransform(node, *scene).translation();
        // The sampler is stored in the settings that the halftoning step reads later, so this must
        // happen before that step.
        halftoning.materialRatioSampler = Component::CreateValueSampler(
            *node, *scene, Eigen::Vector3f(grids->LocalSpaceOffset() - translation));
    }

    Base::JobEndIndicator end;
    Geometry::ModelMergedGeometry geometry;
    // Copied into a local so the merge lambda captures a fixed offset.
    const Eigen::Vector3f placement = grids->LocalSpaceOffset();
    if (!runStep(
            handle,
            [&](Base::JobHandle step) {
                return geometry.MergeForSlicing(step, nodeId, *scene, placement);
            },
            {0.0f, 0.025f}, Base::JobType::GeometryInitialization,
            "Merging of " + name + " failed.", MergeOutOfMemoryText, end)) {
        return end;
    }

    // Checked before the distance fields, so a model of degenerate triangles fails with a message
    // naming it instead of producing empty grids.
    if (!HasTriangleWithArea(geometry)) {
        return handle.Failed("\"" + name +
                             "\" has no triangles with an area: there is nothing to slice.");
    }

    // Reads the merged geometry and the voxelizer settings; both must outlive the step, which they
    // do as locals and members here.
    ConstantGridsJob distanceFields(geometry, settings->voxelizer);
    if (!runStep(
            handle, [&](Base::JobHandle step) { return distanceFields.Run(step); }, {0.025f, 0.4f},
            Base::JobType::VoxelizeModel, "Failed to create constant grids.",
            DistanceFieldsOutOfMemoryText, end)) {
        return end;
    }
    // The constant grids must be set before filling and halftoning, which read them from the
    // grids.
    grids->SetConstantGrids(std::shared_ptr<ConstantGrids>(distanceFields.GetConstantGrids()));

    if (halftoning.mode == 1) {
        BaseLogger.Log(Base::Logger::Severity::Debug, "Creating linear rgb grid...", std::string(),
                       0);
        VolumeFiller filler;
        // The filling settings are copied so the lambda works on a snapshot of them.
        const VolumeFillingSettings filling = settings->volumeFilling;
        if (!runStep(
                handle,
                [&](Base::JobHandle step) { return filler.FillVolume(step, grids.get(), filling); },
                {0.4f, 0.4f}, Base::JobType::FillVolume, "Failed to create linear rgb grid.",
                FillOutOfMemoryText, end)) {
            return end;
        }
    }

    BaseLogger.Log(Base::Logger::Severity::Debug, "Halftoning...", std::string(), 0);
    if (!runStep(
            handle,
            [&](Base::JobHandle step) {
                // The halftoner exists only inside the step and reads the halftoning settings,
                // including any sampler installed above.
                HalftoningJob halftoner(halftoning, settings->colorTable, *grids, 0);
                return halftoner.Run(step);
            },
            {0.4f, 1.0f}, Base::JobType::Halftoning, "Halftoning failed.",
            HalftoningOutOfMemoryText, end)) {
        return end;
    }
    return handle.Completed();
}

ModelSlicingJob::ModelSlicingJob(std::uint32_t nodeId, const SceneGraph::ImmutableSceneGraph& scene,
                                 SlicingSettings& settings)
    : impl(std::make_unique<Impl>(nodeId, scene, settings)) {}

ModelSlicingJob::~ModelSlicingJob() = default;

// Forwards to Impl, which keeps the grids between Run and GetVoxelGrids.
Base::JobEndIndicator ModelSlicingJob::Run(Base::JobHandle handle) { return impl->Run(handle); }

// Moving leaves impl->grids null, so a second call returns null.
std::unique_ptr<VoxelGrids> ModelSlicingJob::GetVoxelGrids() { return std::move(impl->grids); }

}  // namespace Voxelization
