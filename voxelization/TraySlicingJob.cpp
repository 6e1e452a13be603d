#include "voxelization/TraySlicingJob.h"

#include <tbb/task_arena.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <map>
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
#include "materials/Material.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/LocalSpace.h"
#include "voxelization/ModelSlicingJob.h"
#include "voxelization/SubJobEnd.h"
#include "voxelization/SupportColumns.h"
#include "voxelization/VoxelGrids.h"

namespace Voxelization {

class TraySlicingJob::Impl {
public:
    Impl(const SceneGraph::ImmutableSceneGraph& scene, const SlicingSettings& settings,
         const WrappingSettings& wrapping, const SupportSettings& support)
        : scene(scene), settings(settings), wrapping(wrapping), support(support) {}

    Base::JobEndIndicator Run(Base::JobHandle handle);
    void collectObjects();
    // See TraySlicingMemoryFloor and TrayMemoryRefusal.
    std::uint64_t memoryFloor() const;
    std::uint64_t memoryEstimate() const;
    std::string memoryRefusal() const;

    Base::JobHandle handle;
    SceneGraph::ImmutableSceneGraph scene;
    SlicingSettings settings;
    // What the request does with the sliced objects afterwards: counted by the memory check.
    WrappingSettings wrapping;
    SupportSettings support;
    std::unique_ptr<SceneGraph::MutableSceneGraph> editGraph;
    std::unique_ptr<SceneGraph::MutableSceneGraph> result;
    std::vector<std::uint32_t> objectRootIds;
    std::vector<std::uint32_t> modelIds;
    std::vector<AssemblyEntry> assemblies;
    std::uint64_t assemblyPartCount = 0;

private:
    void collectAssemblyParts(AssemblyEntry& entry);
    // The models whose triangles make up a root object: the model itself, or an assembly's parts.
    std::vector<SceneGraph::NodeId> objectModels(SceneGraph::NodeId root) const;
    // Why the objects to slice cannot get material labels; empty when they can.
    std::string materialProblems() const;
    // Ends the job with the sub-job's outcome when it did not complete (dropping the edit).
    // Whether the step completed, and no allocation failed since the watch was made; else ends
    // the job with the failure's text.
    bool completed(const Base::Job& step, const Base::MemoryWatch& watch,
                   const std::string& failure, Base::JobEndIndicator& end);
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
                        Base::Format("\"%s\" %s", Base::Excerpt(Component::ShownName(node)).c_str(),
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

// A model's surface as slicing meets it: the triangles of its parts under the model's world
// transform (the merge for slicing takes the parts' meshes as they are).
struct ModelSurface {
    // Area of the surface seen along x, y and z, every layer of it counted (mm^2).
    Eigen::Vector3d projected = Eigen::Vector3d::Zero();
    double area = 0.0;
    // Volume it encloses (mm^3).
    double volume = 0.0;
    double triangles = 0.0;
    // Lowest point below the model's origin (mm, 0 or negative).
    double lowest = 0.0;
};

// Calls visit with the corners of every triangle of the model's parts whose corners all lie in its
// mesh, as the mesh holds them.
template <class Visit>
void forEachPartTriangle(const SceneGraph::ImmutableSceneGraph& scene,
                         const SceneGraph::Node& model, const Visit& visit) {
    for (const SceneGraph::NodeId child : model.Children()) {
        const SceneGraph::Node* part = scene.NodeById(child);
        const auto* component =
            part != nullptr ? part->GetComponent<Component::MeshComponent>() : nullptr;
        if (component == nullptr || !component->mesh) continue;
        const Geometry::Mesh& mesh = *component->mesh;
        const std::size_t vertexCount = mesh.positions.size();
        for (std::size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
            const std::uint32_t* corner = &mesh.triangles[t];
            if (corner[0] >= vertexCount || corner[1] >= vertexCount || corner[2] >= vertexCount) {
                continue;
            }
            visit(mesh.positions[corner[0]], mesh.positions[corner[1]], mesh.positions[corner[2]]);
        }
    }
}

ModelSurface surfaceOf(const SceneGraph::ImmutableSceneGraph& scene,
                       const SceneGraph::Node& model) {
    ModelSurface surface;
    const Eigen::Matrix3d linear = Component::WorldTransform(&model, scene).linear().cast<double>();
    double signedVolume = 0.0;
    forEachPartTriangle(scene, model,
                        [&](const auto& first, const auto& second, const auto& third) {
                            surface.triangles += 1.0;
                            const Eigen::Vector3d a = linear * first.template cast<double>();
                            const Eigen::Vector3d b = linear * second.template cast<double>();
                            const Eigen::Vector3d c = linear * third.template cast<double>();
                            const Eigen::Vector3d normal = (b - a).cross(c - a);
                            if (!normal.allFinite()) return;
                            surface.projected += 0.5 * normal.cwiseAbs();
                            surface.area += 0.5 * normal.norm();
                            signedVolume += a.dot(b.cross(c)) / 6.0;
                            surface.lowest = std::min({surface.lowest, a.z(), b.z(), c.z()});
                        });
    surface.volume = std::abs(signedVolume);
    return surface;
}

// Bytes of one leaf of this tree type as the allocator hands them out: the node, and for values
// other than bool the buffer it allocates apart, each with the allocator's own 16 bytes.
template <class Tree>
constexpr double leafBytes() {
    using Leaf = typename Tree::LeafNodeType;
    using Value = typename Tree::ValueType;
    if constexpr (std::is_same_v<Value, bool>) {
        return double(sizeof(Leaf)) + 16.0;
    } else {
        return double(sizeof(Leaf)) + double(Leaf::SIZE) * double(sizeof(Value)) + 32.0;
    }
}

// Nodes of `dim` voxels a side on a lattice of `voxel` that a band `bandMM` thick (both sides
// together) along the surface passes, with `solidMM3` of the inside filled besides: those the
// surface crosses (its area seen along each axis over a node's face there) and those the band's
// volume fills; never more than the box `box` (mm, band included) reaches into.
double bandNodes(const ModelSurface& surface, const Eigen::Vector3d& voxel,
                 const Eigen::Vector3d& box, double dim, double bandMM, double solidMM3 = 0.0) {
    const Eigen::Vector3d node = voxel * dim;
    const double crossed = surface.projected.x() / (node.y() * node.z()) +
                           surface.projected.y() / (node.x() * node.z()) +
                           surface.projected.z() / (node.x() * node.y());
    const double filled = (surface.area * bandMM + solidMM3) / node.prod();
    const double reached =
        (1.0 + box.x() / node.x()) * (1.0 + box.y() / node.y()) * (1.0 + box.z() / node.z());
    return std::min(1.0 + crossed + filled, reached);
}

// Bytes a tree of this type holds for such a band: its leaves and the nodes above them.
template <class Tree>
double surfaceTreeBytes(const ModelSurface& surface, const Eigen::Vector3d& voxel,
                        const Eigen::Vector3d& box, double bandMM, double solidMM3 = 0.0) {
    using Upper = typename Tree::RootNodeType::ChildNodeType;
    using Lower = typename Upper::ChildNodeType;
    using Leaf = typename Lower::ChildNodeType;
    const auto nodes = [&](double dim) {
        return bandNodes(surface, voxel, box, dim, bandMM, solidMM3);
    };
    return nodes(Leaf::DIM) * leafBytes<Tree>() + nodes(Lower::DIM) * double(sizeof(Lower)) +
           nodes(Upper::DIM) * double(sizeof(Upper));
}

// Bytes slicing works with while it builds a model's distance fields, per triangle of its meshes:
// the merged and oriented copies of the mesh, the builders' triangles and their bins; and the
// part of it kept until the model is halftoned (the merged, capped and placed copies).
constexpr double WorkingBytesPerTriangle = 400.0;
constexpr double KeptBytesPerTriangle = 80.0;
// A band wider than this many voxels on one side is grown ring by ring, with the closest
// triangle and the ring of each voxel of every leaf of it held while it grows.
constexpr double SplatLimitVoxels = 4.0;
constexpr double GrowingLeafBytes = 3500.0;
// Per model besides its grids: the label of each of a rank tile's 65536 ranks and the
// bookkeeping of its grids and layers.
constexpr double ModelBytes = 128.0 * 1024.0;

// The band of the distance field that is built, in voxels (see the constant-grids job): the
// reach on one side plus three voxels, at least 2, at most the band of that side.
double builtBandVoxels(float bandMM, float reachMM, float otherReachMM, float smallest) {
    const double band = std::max(std::floor(double(bandMM) / double(smallest)), 1.0) + 1.0;
    double needed = 2.0;
    if (reachMM > 0.0f || otherReachMM > 0.0f) {
        if (!std::isfinite(reachMM)) return band;
        needed = std::max(std::ceil(double(std::max(reachMM, 0.0f)) / double(smallest)) + 3.0, 2.0);
    }
    return std::min(needed, band);
}

// Hands the triangles of the models' parts, placed in the world, to the sink.
void placedTriangles(const SceneGraph::ImmutableSceneGraph& scene,
                     const std::vector<SceneGraph::NodeId>& models, const TriangleSink& sink) {
    for (const SceneGraph::NodeId id : models) {
        const SceneGraph::Node* model = scene.NodeById(id);
        if (model == nullptr) continue;
        const Eigen::Affine3d placement = Component::WorldTransform(model, scene).cast<double>();
        forEachPartTriangle(scene, *model, [&](const auto& a, const auto& b, const auto& c) {
            sink(placement * a.template cast<double>(), placement * b.template cast<double>(),
                 placement * c.template cast<double>());
        });
    }
}

// Bytes support below takes under one object. While it fills the columns: a boolean and a label
// leaf for every leaf it reaches (the threads' grids, merged into one another as they finish,
// those at the seams twice until then), the nodes above them, and every thread's top nodes. Kept
// after its merges, in the object's wrap/support grid: the label leaves that pruning leaves, all of
// them when each support voxel is drawn among several materials.
struct SupportBelowBytes {
    double working = 0.0;
    double kept = 0.0;
};

SupportBelowBytes supportBelowBytes(const SupportLeaves& leaves, bool severalMaterials,
                                    double threads) {
    using Upper = LabelTree::RootNodeType::ChildNodeType;
    using Lower = Upper::ChildNodeType;
    using BoolUpper = openvdb::BoolTree::RootNodeType::ChildNodeType;
    using BoolLower = BoolUpper::ChildNodeType;
    const double lowerNodes = (leaves.regionVoxels.array() / double(Lower::DIM) + 1.0).prod();
    // The parallel loop splits the footprint among bodies, about two per thread at a time.
    const double bodies = 2.0 * threads;
    // Until the bodies are joined, the leaves where the columns of the threads' bodies meet are
    // held twice: about twice the side of a square of the footprint per further thread.
    const double columns = leaves.regionVoxels.x() * leaves.regionVoxels.y() /
                           double(LabelTree::LeafNodeType::DIM * LabelTree::LeafNodeType::DIM);
    const double shared =
        columns > 0.0 ? std::min(2.0 * std::sqrt(std::max(threads - 1.0, 0.0) / columns), 1.0)
                      : 0.0;
    SupportBelowBytes bytes;
    bytes.working =
        leaves.filled * (1.0 + shared) * (leafBytes<openvdb::BoolTree>() + leafBytes<LabelTree>()) +
        lowerNodes * double(sizeof(Lower) + sizeof(BoolLower)) +
        bodies * double(sizeof(Upper) + sizeof(BoolUpper));
    bytes.kept = (severalMaterials ? leaves.filled : leaves.partial) * leafBytes<LabelTree>() +
                 lowerNodes * double(sizeof(Lower));
    return bytes;
}

}  // namespace

std::vector<SceneGraph::NodeId> TraySlicingJob::Impl::objectModels(SceneGraph::NodeId root) const {
    for (const AssemblyEntry& entry : assemblies) {
        if (entry.assemblyId == root) return entry.partIds;
    }
    return {root};
}

// Slicing keeps, per model, the coarse distance field and the print-resolution inside mask (with
// it the labels above the elephant foot are computed when read), the labels it stores and, once
// wrapped, the shell grid; each grid is a band along the model's surface, measured on its
// triangles. While a model is sliced, the copies of its triangles (and the leaves of a wide band
// as it grows) or, with an elephant foot, a copy of its distance field come on top; while an
// object is wrapped, its occupancy mask with the shell's voxels. The largest of each counts, and
// both: what one step frees stays with the allocator's arenas of the threads that freed it,
// where the next step's threads do not always take it back. Support below fills the columns under
// each object and its shell down to the bottom level: what it fills is kept, and while it runs,
// the threads' grids of the voxels it adds come on top of the object's occupancy mask. The export
// of the sliced tray then draws a few layers of the models' footprint at a time.
std::uint64_t TraySlicingJob::Impl::memoryEstimate() const {
    const VoxelizerSettings& voxelizer = settings.voxelizer;
    const Eigen::Vector3d coarse = voxelizer.sdfVoxelSize.cast<double>();
    const Eigen::Vector3d print = voxelizer.voxelSize.cast<double>();
    const float smallest = voxelizer.sdfVoxelSize.minCoeff();
    const double exteriorVoxels = builtBandVoxels(
        voxelizer.exteriorBandMM, voxelizer.exteriorReachMM, voxelizer.interiorReachMM, smallest);
    const double interiorVoxels = builtBandVoxels(
        voxelizer.interiorBandMM, voxelizer.interiorReachMM, voxelizer.exteriorReachMM, smallest);
    const double coarseBandMM = (exteriorVoxels + interiorVoxels) * coarse.maxCoeff();
    const double coarseGrowth = 2.0 * exteriorVoxels * coarse.maxCoeff();
    const bool wideBand = std::max(exteriorVoxels, interiorVoxels) > SplatLimitVoxels;
    // The inside mask keeps a voxel on each side of the surface.
    const double printBandMM = 2.0 * print.maxCoeff();
    // The shell is grown as far as the distance field reaches outside.
    const double shellMM =
        voxelizer.exteriorReachMM > 0.0f
            ? std::min(double(voxelizer.exteriorReachMM), exteriorVoxels * coarse.maxCoeff())
            : 0.0;
    const Materials::ElephantFootSettings& foot = settings.halftoning.materialConfig.elephantFoot;
    const Eigen::Vector3d margin = LocalSpaceMargin(voxelizer.voxelSize).cast<double>();

    double held = 0.0;
    double shells = 0.0;
    double slicing = 0.0;
    double wrapStep = 0.0;
    // Per model: its occupancy mask while it is wrapped and supported.
    std::map<SceneGraph::NodeId, double> masks;
    Eigen::AlignedBox2d footprint;
    for (const SceneGraph::NodeId id : modelIds) {
        const SceneGraph::Node& node = *scene.NodeById(id);
        Eigen::Vector3d size = Eigen::Vector3d::Zero();
        if (const auto* bbox = node.GetComponent<Component::BBoxComponent>()) {
            const Eigen::Vector3f extent = bbox->box.max - bbox->box.min;
            for (int axis = 0; axis < 3; ++axis) {
                if (std::isfinite(extent[axis]) && extent[axis] > 0.0f) size[axis] = extent[axis];
            }
            const Eigen::Vector2d low = bbox->box.min.head<2>().cast<double>();
            const Eigen::Vector2d high = bbox->box.max.head<2>().cast<double>();
            if (low.allFinite() && high.allFinite() && (low.array() <= high.array()).all()) {
                footprint.extend(low);
                footprint.extend(high);
            }
        }
        ModelSurface surface = surfaceOf(scene, node);
        if (!(surface.area > 0.0) || !std::isfinite(surface.area)) {
            // Nothing measurable: the faces of the box stand for the surface.
            surface.projected = Eigen::Vector3d(
                2.0 * size.y() * size.z(), 2.0 * size.x() * size.z(), 2.0 * size.x() * size.y());
            surface.area = surface.projected.sum();
            surface.volume = size.prod();
        }
        const Eigen::Vector3d coarseBox = size.array() + coarseGrowth + 2.0 * coarse.array();
        const Eigen::Vector3d printBox = size.array() + 2.0 * print.array();

        const double field =
            surfaceTreeBytes<openvdb::FloatTree>(surface, coarse, coarseBox, coarseBandMM);
        const double inside =
            voxelizer.libraryConversion
                ? surfaceTreeBytes<openvdb::FloatTree>(surface, print, printBox, printBandMM)
                : surfaceTreeBytes<openvdb::BoolTree>(surface, print, printBox, printBandMM);
        double labels = 0.0;
        if (settings.halftoning.storeLabels) {
            labels =
                surfaceTreeBytes<LabelTree>(surface, print, printBox, printBandMM, surface.volume);
        } else if (foot.heightMM > 0.0f) {
            // The foot's layers are stored: those of the model below the foot's top, its lowest
            // point lying the margin above the local origin when its box is centred there.
            const double bottom = margin.z() + 0.5 * size.z() + surface.lowest;
            const double footMM = std::max(0.0, double(foot.heightMM) - std::max(bottom, 0.0));
            if (footMM > 0.0) {
                const double grow = 2.0 * std::max(0.0, double(foot.offsetMM));
                const Eigen::Vector3d footBox(size.x() + grow, size.y() + grow, footMM);
                labels = surfaceTreeBytes<LabelTree>(ModelSurface{}, print, footBox, 0.0,
                                                     footBox.prod());
            }
        }
        held += field + inside + labels + ModelBytes;
        masks[id] = inside;

        double working = surface.triangles * WorkingBytesPerTriangle;
        if (wideBand) {
            working += bandNodes(surface, coarse, coarseBox, openvdb::FloatTree::LeafNodeType::DIM,
                                 coarseBandMM) *
                       GrowingLeafBytes;
        }
        if (foot.heightMM > 0.0f) {
            // The foot's layers are labelled from a copy of the field.
            working = std::max(working, surface.triangles * KeptBytesPerTriangle + field);
        }
        slicing = std::max(slicing, working);

        if (shellMM > 0.0) {
            const Eigen::Vector3d shellBox = printBox.array() + 2.0 * shellMM;
            const double bandMM = shellMM + print.maxCoeff();
            const double shell = surfaceTreeBytes<LabelTree>(surface, print, shellBox, bandMM);
            shells += shell;
            // The mask grows by the shell's voxels; the threads' label grids overlap where their
            // layers meet until they are merged.
            masks[id] += surfaceTreeBytes<openvdb::BoolTree>(surface, print, shellBox, bandMM);
            wrapStep = std::max(wrapStep, masks[id] + 0.25 * shell);
        }
    }
    double supports = 0.0;
    if (support.supportBelow != 0) {
        const std::size_t supportMaterials =
            Materials::SupportMaterialLabels(settings.halftoning.materialConfig.materials).size();
        SupportColumnsSetup columns;
        columns.voxelSize = print;
        columns.leafDim = int(LabelTree::LeafNodeType::DIM);
        columns.additionalLayers = support.additionalLayers;
        const float wrapMM = wrapping.transparentWrapMM + wrapping.supportWrapMM;
        if (wrapMM > 0.0f) {
            // The shell reaches as far as the distance field's band.
            const double bandMM = exteriorVoxels * coarse.maxCoeff();
            columns.shellMM = std::isfinite(wrapMM) ? std::min(double(wrapMM), bandMM) : bandMM;
            columns.shellBelowMM =
                std::isfinite(wrapping.transparentWrapMM)
                    ? std::clamp(double(wrapping.transparentWrapMM), 0.0, columns.shellMM)
                    : columns.shellMM;
        }
        const double threads = double(tbb::this_task_arena::max_concurrency());
        for (const SceneGraph::NodeId root : objectRootIds) {
            const std::vector<SceneGraph::NodeId> models = objectModels(root);
            // The mask lives through the object's wrapping and support, with support alone too.
            double step = 0.0;
            for (const SceneGraph::NodeId id : models) {
                if (const auto mask = masks.find(id); mask != masks.end()) step += mask->second;
            }
            // Only one value fills, and only with a support material to fill with.
            if (support.supportBelow == 1 && supportMaterials > 0) {
                const SupportLeaves leaves = CountSupportLeaves(
                    columns,
                    [&](const TriangleSink& sink) { placedTriangles(scene, models, sink); });
                const SupportBelowBytes bytes =
                    supportBelowBytes(leaves, supportMaterials > 1, threads);
                supports += bytes.kept;
                step += std::max(bytes.working - bytes.kept, 0.0);
            }
            wrapStep = std::max(wrapStep, step);
        }
    }
    double exported = 0.0;
    if (!footprint.isEmpty()) {
        // One byte per voxel of the footprint for each layer in flight: one and a half per
        // thread, at most 32.
        const Eigen::Vector2d extent = footprint.sizes();
        const double layers =
            std::clamp(1.5 * double(tbb::this_task_arena::max_concurrency()), 2.0, 32.0);
        exported = (extent.x() / print.x() + 2.0) * (extent.y() / print.y() + 2.0) * layers;
    }
    return std::uint64_t(held + slicing + shells + supports + wrapStep + exported);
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

bool TraySlicingJob::Impl::completed(const Base::Job& step, const Base::MemoryWatch& watch,
                                     const std::string& failure, Base::JobEndIndicator& end) {
    const Base::JobStatus status = step.GetStatus();
    const bool ranOut = RanOutOfMemory(step, watch);
    if (status == Base::JobStatus::Completed && !ranOut) return true;
    // Nothing of a failed or canceled run may reach the caller.
    editGraph.reset();
    if (status == Base::JobStatus::Canceled) {
        end = handle.Canceled();
    } else if (status == Base::JobStatus::Completed) {
        end = handle.Failed(failure + " " + OutOfMemoryText);
    } else {
        end = handle.Failed(FailureText(failure, step));
    }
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
        const std::string name = Base::Excerpt(Component::ShownName(*scene.NodeById(id)));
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
        const Base::MemoryWatch watch;
        step->Run();
        if (!completed(*step, watch, "Slicing of " + name + " failed.", end)) return end;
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
        const Base::MemoryWatch watch;
        step->Run();
        const std::string name = Base::Excerpt(Component::Name(*scene.NodeById(entry.assemblyId)));
        if (!completed(*step, watch, "Combining of grids into the assembly " + name + " failed.",
                       end)) {
            return end;
        }
        partsBefore += parts;
    }

    result = std::move(editGraph);
    return handle.Completed();
}

TraySlicingJob::TraySlicingJob(const SceneGraph::ImmutableSceneGraph& scene,
                               const SlicingSettings& settings, const WrappingSettings& wrapping,
                               const SupportSettings& support)
    : impl(std::make_unique<Impl>(scene, settings, wrapping, support)) {}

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
    TraySlicingJob::Impl tray(scene, settings, {}, {});
    tray.collectObjects();
    return tray.memoryFloor();
}

std::uint64_t TraySlicingMemoryEstimate(const SceneGraph::ImmutableSceneGraph& scene,
                                        const SlicingSettings& settings,
                                        const WrappingSettings& wrapping,
                                        const SupportSettings& support) {
    TraySlicingJob::Impl tray(scene, settings, wrapping, support);
    tray.collectObjects();
    return tray.memoryEstimate();
}

std::string TrayMemoryRefusal(const SceneGraph::ImmutableSceneGraph& scene,
                              const SlicingSettings& settings, const WrappingSettings& wrapping,
                              const SupportSettings& support) {
    TraySlicingJob::Impl tray(scene, settings, wrapping, support);
    tray.collectObjects();
    return tray.memoryRefusal();
}

}  // namespace Voxelization
