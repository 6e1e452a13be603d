#include "voxelization/TraySlicingJob.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "base/Logger.h"
#include "base/PCGRandom.h"
#include "base/StringUtils.h"
#include "base/SystemInfo.h"
#include "components/BBoxComponent.h"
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
    void collectObjects();
    // See TraySlicingMemoryFloor and TrayMemoryRefusal.
    std::uint64_t memoryFloor() const;
    std::string memoryRefusal() const;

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

namespace {

// Bytes of the smallest tree of this type whose voxels lie `extent` voxels apart along some axis:
// one node of every level, two of a level whose nodes span fewer voxels than that.
template <class Tree>
std::uint64_t treeFloorBytes(double extent) {
    using Upper = typename Tree::RootNodeType::ChildNodeType;
    using Lower = typename Upper::ChildNodeType;
    using Leaf = typename Lower::ChildNodeType;
    const auto nodes = [extent](std::uint64_t span) -> std::uint64_t {
        return extent > double(span) ? 2 : 1;
    };
    return nodes(Upper::DIM) * sizeof(Upper) + nodes(Lower::DIM) * sizeof(Lower) +
           nodes(Leaf::DIM) * sizeof(Leaf);
}

}  // namespace

std::uint64_t TraySlicingJob::Impl::memoryFloor() const {
    std::uint64_t floor = 0;
    for (const SceneGraph::NodeId id : modelIds) {
        // The distance field's band reaches every face of the model's box. (The label grid of a
        // small model may hold no node at all: its labels are computed when read.)
        double extent = 0.0;
        if (const auto* bbox = scene.NodeById(id)->GetComponent<Component::BBoxComponent>()) {
            const Eigen::Vector3f size = bbox->box.max - bbox->box.min;
            const Eigen::Vector3f& voxel = settings.voxelizer.sdfVoxelSize;
            for (int axis = 0; axis < 3; ++axis) {
                const double voxels = double(size[axis]) / double(voxel[axis]);
                if (std::isfinite(voxels)) extent = std::max(extent, voxels);
            }
        }
        floor += treeFloorBytes<openvdb::FloatTree>(extent);
    }
    return floor;
}

std::string TraySlicingJob::Impl::memoryRefusal() const {
    const std::uint64_t floor = memoryFloor();
    const std::optional<std::int64_t> budget =
        settings.memoryBudget ? settings.memoryBudget : Base::AvailableMemory();
    if (!budget || floor <= std::uint64_t(std::max<std::int64_t>(*budget, 0))) return {};
    return Base::Format(
        "The tray cannot be sliced in the memory of this computer: its %zu models need at least "
        "%s (%s or more each), but only %s is available. Slice fewer objects at a time: hide "
        "some of them or move them off the tray.",
        modelIds.size(), Base::FormatMemorySize(double(floor)).c_str(),
        Base::FormatMemorySize(double(floor) / double(modelIds.size())).c_str(),
        Base::FormatMemorySize(double(std::max<std::int64_t>(*budget, 0))).c_str());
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
    // Refused before the first model: running out of memory minutes later helps no one.
    if (std::string refusal = memoryRefusal(); !refusal.empty()) {
        editGraph.reset();
        return handle.Failed(std::move(refusal));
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

std::uint64_t TraySlicingMemoryFloor(const SceneGraph::ImmutableSceneGraph& scene,
                                     const SlicingSettings& settings) {
    TraySlicingJob::Impl tray(scene, settings);
    tray.collectObjects();
    return tray.memoryFloor();
}

std::string TrayMemoryRefusal(const SceneGraph::ImmutableSceneGraph& scene,
                              const SlicingSettings& settings) {
    TraySlicingJob::Impl tray(scene, settings);
    tray.collectObjects();
    return tray.memoryRefusal();
}

}  // namespace Voxelization
