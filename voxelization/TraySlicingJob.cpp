#include "voxelization/TraySlicingJob.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/Logger.h"
#include "base/PCGRandom.h"
#include "base/StringUtils.h"
#include "base/SystemInfo.h"
#include "components/BBoxComponent.h"
#include "components/GradientComponent.h"
#include "components/MeshComponent.h"
#include "components/NodeQueries.h"
#include "components/ValueComponent.h"
#include "components/VoxelGridStatus.h"
#include "geometry/Mesh.h"
#include "voxelization/LabelGrid.h"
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
    std::uint64_t memoryEstimate() const;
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
    std::size_t found = 0;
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
        // A tray of thousands of such models names the first few and counts the rest.
        if (!problem.empty() && found++ < Base::kExcerptListItems) {
            problems += (problems.empty() ? "" : "; ") +
                        Base::Format("\"%s\" %s", Base::Excerpt(Component::Name(node)).c_str(),
                                     problem.c_str());
        }
    }
    if (found > Base::kExcerptListItems) {
        problems += Base::Format(" and %zu more", found - Base::kExcerptListItems);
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

namespace {

// Bytes a tree of this type holds for a band `thickness` voxels deep around the faces of a box of
// `size` voxels (plus `slab` voxels of its bottom taken whole), no more than the box's whole
// volume: the band's leaves with their values, and a node of each level above them for every
// region of that level's size the box reaches into (on average, wherever the box lies).
template <class Tree>
double bandTreeBytes(const Eigen::Vector3d& size, double thickness, double slab = 0.0) {
    using Upper = typename Tree::RootNodeType::ChildNodeType;
    using Lower = typename Upper::ChildNodeType;
    using Leaf = typename Lower::ChildNodeType;
    using Value = typename Tree::ValueType;
    // A bool leaf keeps its values as bits inside it; the others, in a buffer of their own.
    constexpr double LeafBytes =
        double(sizeof(Leaf)) +
        (std::is_same_v<Value, bool> ? 0.0 : double(Leaf::SIZE) * double(sizeof(Value)));
    const auto nodes = [&size](double dim) {
        return (1.0 + size.x() / dim) * (1.0 + size.y() / dim) * (1.0 + size.z() / dim);
    };
    const double area = 2.0 * (size.x() * size.y() + size.y() * size.z() + size.z() * size.x());
    // A band straddles the leaves it passes through: a leaf's depth more than its own.
    const double bandLeaves =
        (area * (thickness + double(Leaf::DIM)) + size.x() * size.y() * std::min(slab, size.z())) /
        double(Leaf::SIZE);
    const double leaves = std::min(bandLeaves, nodes(Leaf::DIM));
    return leaves * LeafBytes + nodes(Lower::DIM) * double(sizeof(Lower)) +
           nodes(Upper::DIM) * double(sizeof(Upper));
}

// Bytes slicing works with while it builds a model's distance fields, per triangle of its meshes:
// the merged and oriented copies of the mesh, the builder's triangles and their bins.
constexpr double WorkingBytesPerTriangle = 400.0;

// Triangles of the meshes of the model and of the parts below it.
double triangleCount(const SceneGraph::ImmutableSceneGraph& scene, const SceneGraph::Node& model) {
    double count = 0.0;
    std::vector<const SceneGraph::Node*> stack{&model};
    while (!stack.empty()) {
        const SceneGraph::Node* node = stack.back();
        stack.pop_back();
        if (const auto* part = node->GetComponent<Component::MeshComponent>(); part && part->mesh) {
            count += double(part->mesh->triangles.size() / 3);
        }
        for (const SceneGraph::NodeId child : node->Children()) {
            if (const SceneGraph::Node* next = scene.NodeById(child)) stack.push_back(next);
        }
    }
    return count;
}

}  // namespace

// Slicing keeps, per model, the coarse distance field, the print-resolution inside mask, the
// label grid and, once wrapped, the shell grid; each is a band around the model's surface, taken
// here as the faces of its box. The model being sliced needs, besides, the working copies of its
// triangles.
std::uint64_t TraySlicingJob::Impl::memoryEstimate() const {
    const VoxelizerSettings& voxelizer = settings.voxelizer;
    const Eigen::Vector3d coarse = voxelizer.sdfVoxelSize.cast<double>();
    const Eigen::Vector3d print = voxelizer.voxelSize.cast<double>();
    const auto reach = [](float reachMM, float bandMM) {
        return double(std::isfinite(reachMM) ? std::min(reachMM, bandMM) : bandMM);
    };
    const double exteriorMM = reach(voxelizer.exteriorReachMM, voxelizer.exteriorBandMM);
    const double interiorMM = reach(voxelizer.interiorReachMM, voxelizer.interiorBandMM);
    // The distance field's band, with the voxels interpolation reads around it.
    const double coarseBand = (exteriorMM + interiorMM) / coarse.mean() + 6.0;
    const Materials::ElephantFootSettings& foot = settings.halftoning.materialConfig.elephantFoot;
    const double footLayers = std::max(0.0, double(foot.heightMM) / print.z());
    double total = 0.0;
    double largestMesh = 0.0;
    for (const SceneGraph::NodeId id : modelIds) {
        const SceneGraph::Node& node = *scene.NodeById(id);
        Eigen::Vector3d size = Eigen::Vector3d::Zero();
        if (const auto* bbox = node.GetComponent<Component::BBoxComponent>()) {
            const Eigen::Vector3f extent = bbox->box.max - bbox->box.min;
            for (int axis = 0; axis < 3; ++axis) {
                if (std::isfinite(extent[axis]) && extent[axis] > 0.0f) size[axis] = extent[axis];
            }
        }
        // The box grown by the reach outside, in coarse and in print voxels.
        const Eigen::Array3d grown = size.array() + 2.0 * exteriorMM;
        const Eigen::Vector3d coarseSize = (grown / coarse.array() + 6.0).matrix();
        const Eigen::Vector3d printSize = (grown / print.array() + 4.0).matrix();
        total += bandTreeBytes<openvdb::FloatTree>(coarseSize, coarseBand);
        total += bandTreeBytes<openvdb::BoolTree>(printSize, 2.0);
        // Labels are kept around the surface and in the elephant foot's layers.
        total += bandTreeBytes<LabelTree>(printSize, 2.0, footLayers);
        // The shell grid holds something only where there is a shell to grow.
        if (exteriorMM > 0.0) {
            total += bandTreeBytes<LabelTree>(printSize, exteriorMM / print.mean() + 2.0);
        }
        largestMesh = std::max(largestMesh, triangleCount(scene, node) * WorkingBytesPerTriangle);
    }
    return std::uint64_t(total + largestMesh);
}

std::string TraySlicingJob::Impl::memoryRefusal() const {
    const std::uint64_t estimate = memoryEstimate();
    const std::optional<std::int64_t> budget =
        settings.memoryBudget ? settings.memoryBudget : Base::AvailableMemory();
    if (!budget || estimate <= std::uint64_t(std::max<std::int64_t>(*budget, 0))) return {};
    return Base::Format(
        "The tray cannot be sliced in the memory of this computer: its %zu models need about "
        "%s (%s each on average), but only %s is available. Slice fewer objects at a time: hide "
        "some of them or move them off the tray.",
        modelIds.size(), Base::FormatMemorySize(double(estimate)).c_str(),
        Base::FormatMemorySize(double(estimate) / double(modelIds.size())).c_str(),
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
        const std::string name = Base::Excerpt(Component::Name(*scene.NodeById(id)));
        modelSettings.halftoning.mode =
            Component::EditVoxelGridsComponent(editGraph->EditNode(id)).mode;
        modelSettings.halftoning.seed = seeds.next_seed();

        ModelSlicingJob model(id, scene, modelSettings);
        auto step = handle.AddSubJob(FailOnOutOfMemory([&](Base::JobHandle stepHandle) {
                                         BaseLogger.Log(Base::Logger::Severity::Message,
                                                        "Slicing of " + name + " started",
                                                        std::string(), 0);
                                         return model.Run(stepHandle);
                                     }),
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
            FailOnOutOfMemory([&](Base::JobHandle stepHandle) {
                return CombineAssemblyGrids(scene, *editGraph, settings, stepHandle, entry, *grids);
            }),
            range(4 * modelCount + partsBefore, 4 * modelCount + partsBefore + parts),
            Base::JobType::CombineGrids, true);
        step->Run();
        const std::string name = Base::Excerpt(Component::Name(*scene.NodeById(entry.assemblyId)));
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

std::uint64_t TraySlicingMemoryEstimate(const SceneGraph::ImmutableSceneGraph& scene,
                                        const SlicingSettings& settings) {
    TraySlicingJob::Impl tray(scene, settings);
    tray.collectObjects();
    return tray.memoryEstimate();
}

std::string TrayMemoryRefusal(const SceneGraph::ImmutableSceneGraph& scene,
                              const SlicingSettings& settings) {
    TraySlicingJob::Impl tray(scene, settings);
    tray.collectObjects();
    return tray.memoryRefusal();
}

}  // namespace Voxelization
