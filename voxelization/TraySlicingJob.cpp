#include "voxelization/TraySlicingJob.h"

#include <string>
#include <utility>

#include "base/Logger.h"
#include "base/PCGRandom.h"
#include "base/StringUtils.h"
#include "components/GradientComponent.h"
#include "components/NodeQueries.h"
#include "components/ValueComponent.h"
#include "components/VoxelGridStatus.h"
#include "voxelization/ModelSlicingJob.h"
#include "voxelization/SubJobEnd.h"
#include "voxelization/VoxelGrids.h"

namespace Voxelization {

class TraySlicingJob::Impl {
public:
    Impl(const SceneGraph::ImmutableSceneGraph& scene, const SlicingSettings& settings)
        : scene(scene), settings(settings) {}

    Base::JobEndIndicator Run(Base::JobHandle handle);

    Base::JobHandle handle;
    SceneGraph::ImmutableSceneGraph scene;
    SlicingSettings settings;
    std::unique_ptr<SceneGraph::MutableSceneGraph> editGraph;
    std::unique_ptr<SceneGraph::MutableSceneGraph> result;
    std::vector<std::uint32_t> objectRootIds;
    std::vector<std::uint32_t> modelIds;
    std::vector<AssemblyEntry> assemblies;
    std::uint64_t assemblyPartCount = 0;

private:
    void collectObjects();
    void collectAssemblyParts(AssemblyEntry& entry);
    // Why the objects to slice cannot get material labels; empty when they can.
    std::string materialProblems() const;
    // Ends the job with the sub-job's outcome when it did not complete (dropping the edit).
    bool completed(const Base::Job& step, const std::string& failure, Base::JobEndIndicator& end);
};

void TraySlicingJob::Impl::collectObjects() {
    objectRootIds.clear();
    modelIds.clear();
    assemblies.clear();
    assemblyPartCount = 0;
    const SceneGraph::Node* root = scene.NodeById(scene.RootId());
    if (root == nullptr) return;
    for (SceneGraph::NodeId id : root->Children()) {
        const SceneGraph::Node* node = scene.NodeById(id);
        if (node == nullptr || Component::IsVoxelized(*node)) continue;
        if (Component::IsModel(*node) && Component::IsVisibleAndInTray(*node)) {
            objectRootIds.push_back(id);
            modelIds.push_back(id);
        } else if (Component::IsAssembly(*node) && Component::IsVisibleAndInTray(*node)) {
            objectRootIds.push_back(id);
            assemblies.push_back(AssemblyEntry{id, {}});
        }
    }
    for (AssemblyEntry& entry : assemblies) {
        collectAssemblyParts(entry);
        assemblyPartCount += entry.partIds.size();
    }
}

// Halftoning labels every voxel by the object's material ratios: without materials, or for a
// model without ratios that fit them, slicing would end with objects that hold no voxel at all.
std::string TraySlicingJob::Impl::materialProblems() const {
    const std::size_t materialCount = settings.halftoning.materialConfig.materials.size();
    if (materialCount == 0) {
        return "The materials list is empty: there is no material to slice with.";
    }
    std::string problems;
    for (const SceneGraph::NodeId id : modelIds) {
        const SceneGraph::Node& node = *scene.NodeById(id);
        if (Component::MaterialSource(node) != 0 ||
            node.HasComponent<Component::MaterialGradientComponent>()) {
            continue;
        }
        const auto* ratios = node.GetComponent<Component::MaterialRatiosComponent>();
        const Eigen::Index count = ratios != nullptr ? ratios->value.size() : 0;
        std::string problem;
        if (count != static_cast<Eigen::Index>(materialCount)) {
            problem = Base::Format("has %lld material ratios for %zu materials",
                                   static_cast<long long>(count), materialCount);
        } else if (!ratios->value.allFinite() || (ratios->value.array() < 0.0).any() ||
                   !(ratios->value.sum() > 0.0)) {
            problem = "has no material ratio above 0";
        }
        if (!problem.empty()) {
            problems += (problems.empty() ? "" : "; ") +
                        Base::Format("\"%s\" %s", Component::Name(node).c_str(), problem.c_str());
        }
    }
    return problems.empty() ? problems : "Objects without material ratios: " + problems + ".";
}

void TraySlicingJob::Impl::collectAssemblyParts(AssemblyEntry& entry) {
    struct Visit {
        SceneGraph::NodeId id;
        std::uint32_t depth;
    };
    std::vector<Visit> stack{{entry.assemblyId, 0}};
    while (!stack.empty()) {
        const Visit visit = stack.back();
        stack.pop_back();
        const SceneGraph::Node* node = scene.NodeById(visit.id);
        if (node == nullptr || !Component::IsPrintable(*node)) continue;
        if (Component::IsVoxelized(*node)) {
            entry.partIds.push_back(visit.id);
        } else if (Component::IsModel(*node)) {
            modelIds.push_back(visit.id);
            entry.partIds.push_back(visit.id);
        } else {
            // An unsliced assembly is entered; it becomes no part and gets no grids.
            const auto& children = node->Children();
            for (auto child = children.rbegin(); child != children.rend(); ++child) {
                stack.push_back({*child, visit.depth + 1});
            }
        }
    }
}

bool TraySlicingJob::Impl::completed(const Base::Job& step, const std::string& failure,
                                     Base::JobEndIndicator& end) {
    const Base::JobStatus status = step.GetStatus();
    if (status == Base::JobStatus::Completed) return true;
    // Nothing of a failed or canceled run may reach the caller.
    editGraph.reset();
    end = status == Base::JobStatus::Canceled ? handle.Canceled()
                                              : handle.Failed(FailureText(failure, step));
    return false;
}

Base::JobEndIndicator TraySlicingJob::Impl::Run(Base::JobHandle jobHandle) {
    handle = jobHandle;
    editGraph = std::make_unique<SceneGraph::MutableSceneGraph>(scene.Edit());
    collectObjects();
    BaseLogger.Log(Base::Logger::Severity::Debug,
                   Base::Format("Slicing %d object(s).", static_cast<int>(objectRootIds.size())),
                   std::string(), 0);
    if (objectRootIds.empty()) {
        editGraph.reset();
        return handle.Completed();
    }
    if (handle.IsCanceled()) {
        editGraph.reset();
        return handle.Canceled();
    }
    if (const std::string problems = materialProblems(); !problems.empty()) {
        editGraph.reset();
        return handle.Failed(problems);
    }

    // Each model weighs 4, each assembly part 1.
    const std::uint64_t modelCount = modelIds.size();
    const float totalWeight = static_cast<float>(assemblyPartCount + 4 * modelCount);
    auto range = [totalWeight](std::uint64_t begin, std::uint64_t end) {
        // Without weight (only assemblies without parts) the steps report no progress.
        if (totalWeight == 0.0f) return Base::JobProgressRange{0.0f, 0.0f};
        return Base::JobProgressRange{static_cast<float>(begin) / totalWeight,
                                      static_cast<float>(end) / totalWeight};
    };

    SlicingSettings modelSettings = settings;
    Base::PCGRandom seeds(settings.halftoning.seed);
    Base::JobEndIndicator end;
    for (std::uint64_t i = 0; i < modelCount; ++i) {
        const SceneGraph::NodeId id = modelIds[i];
        const std::string name = Component::Name(*scene.NodeById(id));
        modelSettings.halftoning.mode =
            Component::EditVoxelGridsComponent(editGraph->EditNode(id)).mode;
        modelSettings.halftoning.seed = seeds.next_seed();

        ModelSlicingJob model(id, scene, modelSettings);
        auto step = handle.AddSubJob(
            [&](Base::JobHandle stepHandle) {
                BaseLogger.Log(Base::Logger::Severity::Message, "Slicing of " + name + " started",
                               std::string(), 0);
                return model.Run(stepHandle);
            },
            range(4 * i, 4 * (i + 1)), Base::JobType::SliceModel, true);
        step->Run();
        if (!completed(*step, "Slicing of " + name + " failed.", end)) return end;
        Component::EditVoxelGridsComponent(editGraph->EditNode(id)).voxelGrids =
            std::shared_ptr<VoxelGrids>(model.GetVoxelGrids());
    }

    std::uint64_t partsBefore = 0;
    for (const AssemblyEntry& entry : assemblies) {
        const std::uint64_t parts = entry.partIds.size();
        auto grids = std::make_shared<VoxelGrids>();
        Component::EditVoxelGridsComponent(editGraph->EditNode(entry.assemblyId)).voxelGrids =
            grids;
        auto step = handle.AddSubJob(
            [&](Base::JobHandle stepHandle) {
                return CombineAssemblyGrids(scene, *editGraph, settings, stepHandle, entry, *grids);
            },
            range(4 * modelCount + partsBefore, 4 * modelCount + partsBefore + parts),
            Base::JobType::CombineGrids, true);
        step->Run();
        const std::string name = Component::Name(*scene.NodeById(entry.assemblyId));
        if (!completed(*step, "Combining of grids into the assembly " + name + " failed.", end)) {
            return end;
        }
        partsBefore += parts;
    }

    result = std::move(editGraph);
    return handle.Completed();
}

TraySlicingJob::TraySlicingJob(const SceneGraph::ImmutableSceneGraph& scene,
                               const SlicingSettings& settings)
    : impl(std::make_unique<Impl>(scene, settings)) {}

TraySlicingJob::~TraySlicingJob() = default;

Base::JobEndIndicator TraySlicingJob::Run(Base::JobHandle handle) { return impl->Run(handle); }

std::unique_ptr<SceneGraph::MutableSceneGraph> TraySlicingJob::GetSceneGraph() {
    return std::move(impl->result);
}

std::vector<std::uint32_t> TraySlicingJob::GetObjectRootNodeIds() {
    return std::exchange(impl->objectRootIds, {});
}

}  // namespace Voxelization
