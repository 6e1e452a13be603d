#include "voxelization/SlicesImporter.h"

#include <openvdb/tools/Activate.h>
#include <openvdb/tools/Prune.h>
#include <openvdb/tools/TopologyToLevelSet.h>
#include <openvdb/tools/ValueTransformer.h>
#include <openvdb/tools/VolumeToMesh.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "base/SystemInfo.h"
#include "geometry/Mesh.h"
#include "voxelization/FormatVector.h"
#include "voxelization/GcvfStack.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/VDBInterrupter.h"
#include "voxelization/VolumeToMesh.h"

namespace Voxelization {

namespace {

using Severity = Base::Logger::Severity;

void log(Severity severity, std::string message) {
    BaseLogger.Log(severity, std::move(message), std::string(), 0);
}

// The stack's path in messages: whole when it could be real, its bytes made safe to show.
std::string quotedPath(const std::filesystem::path& path) {
    return Base::Excerpt(path.string(), 4096);
}

// Equal within a relative tolerance of 1e-4 (squared: 1e-8).
bool sameVoxelSize(const Eigen::Vector3f& stack, const Eigen::Vector3f& tray) {
    const float difference = (stack - tray).squaredNorm();
    return difference <= 9.999999e-9f * std::min(stack.squaredNorm(), tray.squaredNorm());
}

// The stack's first voxel lies at least 3 mm from the origin along every axis. A quotient that
// does not fit a grid coordinate is reported as -1, which the description's checks refuse.
Eigen::Vector3i voxelOffset(const Eigen::Vector3f& voxelSize) {
    Eigen::Vector3i offset;
    for (int axis = 0; axis < 3; ++axis) {
        const float cells = std::ceil(3.0f / voxelSize[axis]);
        offset[axis] = cells >= 0.0f && cells <= float(std::numeric_limits<std::int32_t>::max() / 2)
                           ? int(cells)
                           : -1;
    }
    return offset;
}

bool isEmpty(const openvdb::math::CoordBBox& box) {
    return box.min().x() > box.max().x() || box.min().y() > box.max().y() ||
           box.min().z() > box.max().z();
}

// What the imported voxels make the later steps build: the level set grows around every leaf of
// the label grid and its halo, and the reconstructed surface has a quad for every face between an
// occupied and an empty voxel.
struct VoxelSurface {
    std::uint64_t leaves = 0;
    // Leaves with a voxel face counted as exposed.
    std::uint64_t surfaceLeaves = 0;
    // Missing face neighbours of leaves that the level set's band reaches (voxels within three of
    // that side): an upper bound of the leaves the band adds.
    std::uint64_t haloLeaves = 0;
    // Exposed voxel faces facing along x, y and z.
    std::array<std::uint64_t, 3> faces{0, 0, 0};

    void add(const VoxelSurface& other) {
        leaves += other.leaves;
        surfaceLeaves += other.surfaceLeaves;
        haloLeaves += other.haloLeaves;
        for (int axis = 0; axis < 3; ++axis) faces[axis] += other.faces[axis];
    }
};

// A leaf's value mask is eight 64-bit words, one per x, each holding bit y * 8 + z.
using MaskWords = std::array<std::uint64_t, 8>;

MaskWords maskWords(const LabelTree::LeafNodeType* leaf) {
    MaskWords words{};
    if (leaf == nullptr) return words;
    for (int x = 0; x < 8; ++x) words[x] = leaf->getValueMask().getWord<std::uint64_t>(x);
    return words;
}

int popcount(std::uint64_t word) { return __builtin_popcountll(word); }

// Exposed faces are 6 per active voxel less 2 per pair of face neighbours. Pairs inside the leaf
// and with its +x, +y and +z neighbours are counted here, so every pair is counted once.
// openLayerZ: the z origin of the layer of leaves that slices not yet read may still fill, or
// none when every slice is in (see voxelSurface).
VoxelSurface leafSurface(const LabelTree::LeafNodeType& leaf, const LabelTree& tree,
                         std::optional<int> openLayerZ) {
    constexpr std::uint64_t NotTopZ = 0x7f7f7f7f7f7f7f7full;  // z < 7
    constexpr std::uint64_t ZBelow3 = 0x0707070707070707ull;  // z < 3
    constexpr std::uint64_t ZAbove4 = 0xe0e0e0e0e0e0e0e0ull;  // z > 4
    constexpr std::uint64_t YBelow3 = 0x0000000000ffffffull;  // y < 3
    constexpr std::uint64_t YAbove4 = 0xffffff0000000000ull;  // y > 4
    const openvdb::Coord origin = leaf.origin();
    const MaskWords words = maskWords(&leaf);
    const auto neighbour = [&](int dx, int dy, int dz) {
        return tree.probeConstLeaf(origin.offsetBy(dx * 8, dy * 8, dz * 8));
    };
    const MaskWords nextX = maskWords(neighbour(1, 0, 0));
    const MaskWords nextY = maskWords(neighbour(0, 1, 0));
    const MaskWords nextZ = maskWords(neighbour(0, 0, 1));

    VoxelSurface surface;
    surface.leaves = 1;
    std::uint64_t active = 0;
    std::array<std::uint64_t, 3> pairs{0, 0, 0};
    std::uint64_t lowY = 0, highY = 0, lowZ = 0, highZ = 0;
    for (int x = 0; x < 8; ++x) {
        const std::uint64_t w = words[x];
        active += popcount(w);
        lowY |= w & YBelow3;
        highY |= w & YAbove4;
        lowZ |= w & ZBelow3;
        highZ |= w & ZAbove4;
        pairs[0] += popcount(w & (x < 7 ? words[x + 1] : nextX[0]));
        pairs[1] += popcount(w & (w >> 8)) + popcount(w & (nextY[x] << 56));
        pairs[2] += popcount(w & (w >> 1) & NotTopZ) + popcount(w & (nextZ[x] << 7) & ~NotTopZ);
    }
    for (int axis = 0; axis < 3; ++axis) {
        surface.faces[axis] = 2 * (active - pairs[axis]);
        if (surface.faces[axis] != 0) surface.surfaceLeaves = 1;
    }
    if (openLayerZ && origin.z() == *openLayerZ) {
        surface.surfaceLeaves = 0;
        return surface;
    }
    const bool belowOpenLayer =
        openLayerZ && origin.z() + int(LabelTree::LeafNodeType::DIM) == *openLayerZ;
    const auto halo = [&](std::uint64_t reaches, int dx, int dy, int dz) {
        if (reaches != 0 && neighbour(dx, dy, dz) == nullptr) ++surface.haloLeaves;
    };
    halo(words[0] | words[1] | words[2], -1, 0, 0);
    halo(words[5] | words[6] | words[7], 1, 0, 0);
    halo(lowY, 0, -1, 0);
    halo(highY, 0, 1, 0);
    halo(lowZ, 0, 0, -1);
    if (!belowOpenLayer) halo(highZ, 0, 0, 1);
    return surface;
}

// With openLayerZ set, the slices read so far: the figure must never exceed the whole stack's.
// Faces and leaves only grow as slices are added (the top faces of the last slice read stand for
// at least one top face of each of its columns). Whether a leaf of the open layer is on the
// surface and which of its neighbours it reaches can still change, and so can the leaf above
// each leaf of the layer below it: these are left out.
VoxelSurface voxelSurface(const LabelGrid& grid, std::optional<int> openLayerZ = std::nullopt) {
    std::vector<const LabelTree::LeafNodeType*> leaves;
    leaves.reserve(grid.tree().leafCount());
    for (auto leaf = grid.tree().cbeginLeaf(); leaf; ++leaf) leaves.push_back(leaf.getLeaf());
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, leaves.size()), VoxelSurface(),
        [&](const tbb::blocked_range<std::size_t>& range, VoxelSurface surface) {
            for (std::size_t n = range.begin(); n < range.end(); ++n) {
                surface.add(leafSurface(*leaves[n], grid.tree(), openLayerZ));
            }
            return surface;
        },
        [](VoxelSurface a, const VoxelSurface& b) {
            a.add(b);
            return a;
        });
}

// The most the steps after reading take at once beyond the label grid: the level set while it
// is built and normalised, then with the surface taken from it, then the surface with the
// distance fields built around it. Every figure counts what the library's tools allocate per leaf
// or per face of the voxel surface.
double reconstructionBytes(const VoxelSurface& surface, const Eigen::Vector3f& voxelSize,
                           const VoxelizerSettings& settings) {
    using FloatLeaf = openvdb::FloatTree::LeafNodeType;
    constexpr double FloatLeafBytes = sizeof(FloatLeaf) + FloatLeaf::SIZE * sizeof(float);
    // The topology masks the tools copy and dilate, and the tree above the leaves.
    constexpr double MaskLeafBytes = 1024.0;
    // Normalising keeps two more value buffers per leaf of the band; the surface extraction an
    // index and a sign leaf.
    constexpr double NormaliseLeafBytes = 2.0 * FloatLeaf::SIZE * sizeof(float);
    constexpr double ExtractionLeafBytes = FloatLeaf::SIZE * (sizeof(std::int32_t) + 2.0);
    // Per quad of the surface: the library's points and quads, their copies and the mesh's
    // triangles while it is built. Measured on a slice of 13 million voxels, which held more
    // than 12 GB.
    constexpr double BuildFaceBytes = 300.0;
    // Per quad while the distance fields are built: the mesh kept (a vertex with its normal and
    // two triangles), its vertices and triangles copied into the field's index space and turned
    // consistently, and the builder's record of each triangle (corners, box and normal in double
    // precision, the tiles it reaches, its merged copies, the triangles around each vertex).
    // Slabs a few voxels thick held about 390 bytes per quad at six threads, their band
    // included; the figure leaves room for the allocator's slack.
    constexpr double FieldFaceBytes = 450.0;
    // The builder also keeps, per pool thread, the voxel each triangle was last measured for.
    constexpr double ThreadTriangleBytes = sizeof(std::uint32_t);
    // Per voxel of the distance field's band: its value, partly filled leaves and the builder's
    // own records.
    constexpr double BandVoxelBytes = 36.0;

    const double allLeaves = double(surface.leaves + surface.haloLeaves);
    const double bandLeaves = double(surface.surfaceLeaves + surface.haloLeaves);
    const double faces = double(surface.faces[0] + surface.faces[1] + surface.faces[2]);
    const double levelSet =
        std::max(allLeaves * FloatLeafBytes, bandLeaves * (FloatLeafBytes + NormaliseLeafBytes)) +
        double(surface.leaves) * MaskLeafBytes;
    const double extraction =
        bandLeaves * (FloatLeafBytes + ExtractionLeafBytes) + faces * BuildFaceBytes;

    const Eigen::Vector3d v = voxelSize.cast<double>();
    const double areaMM2 = double(surface.faces[0]) * v.y() * v.z() +
                           double(surface.faces[1]) * v.x() * v.z() +
                           double(surface.faces[2]) * v.x() * v.y();
    const Eigen::Vector3d sdf = settings.sdfVoxelSize.cast<double>();
    const double sdfSmallest = sdf.minCoeff();
    double bandVoxels = 0.0;
    if (sdfSmallest > 0.0 && std::isfinite(sdfSmallest)) {
        // The band's width on both sides, at least a voxel each, and the voxel it starts in.
        const double widthMM = std::max(double(settings.exteriorBandMM), sdfSmallest) +
                               std::max(double(settings.interiorBandMM), sdfSmallest) +
                               2.0 * sdfSmallest;
        bandVoxels = areaMM2 * widthMM / (sdf.x() * sdf.y() * sdf.z());
    }
    const double threads =
        double(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
    const double fields = faces * (FieldFaceBytes + 2.0 * threads * ThreadTriangleBytes) +
                          bandVoxels * BandVoxelBytes;
    return std::max({levelSet, extraction, fields});
}

// A part of the imported voxels as a percentage; a part too small to show as one is not
// rounded to nothing, nor a part short of the whole to all of it.
std::string voxelShare(std::uint64_t part, std::uint64_t whole) {
    const double percent = whole > 0 ? 100.0 * double(part) / double(whole) : 100.0;
    if (part > 0 && percent < 0.1) return "less than 0.1%";
    if (part < whole && percent > 99.9) return "more than 99.9%";
    return Base::Format("%.1f%%", percent);
}

}  // namespace

class SlicesImporter::Impl {
public:
    LabelGrid::Ptr labelGrid;
    std::shared_ptr<Geometry::Mesh> mesh;
    GcvfDescription description;

    std::filesystem::path configFilePath;
    // What the import left for the user to know: declared voxel counts that differ, materials
    // that became air.
    std::string warning;

    Base::JobEndIndicator importSlices(Base::JobHandle handle,
                                       const SlicesImporterSettings& settings);
    Base::JobEndIndicator convertMaterials(Base::JobHandle handle,
                                           Materials::MaterialList currentMaterials);
    Base::JobEndIndicator reconstructGeometry(Base::JobHandle handle);
    Base::JobEndIndicator readSlices(Base::JobHandle handle,
                                     const SlicesImporterSettings& settings);
    // Why the steps after reading may not run in the memory at hand; empty when they may. With
    // fewer slices read than the stack holds, weighs the least those slices will need.
    std::string reconstructionRefusal(const SlicesImporterSettings& settings,
                                      std::uint64_t slicesRead) const;
    // The failure of a step that ran out of memory.
    Base::JobEndIndicator outOfMemory(Base::JobHandle handle, const char* step) const;
    // Why the slice at `position` may not be read in the memory at hand; empty when it may.
    std::string memoryRefusal(std::uint64_t position, const SlicesImporterSettings& settings) const;
};

SlicesImporter::SlicesImporter() : impl(std::make_unique<Impl>()) {}
SlicesImporter::~SlicesImporter() = default;

std::shared_ptr<LabelGrid> SlicesImporter::GetImportedLabelGrid() { return impl->labelGrid; }
std::shared_ptr<Geometry::Mesh> SlicesImporter::GetReconstructedMesh() { return impl->mesh; }
const std::string& SlicesImporter::GetWarning() const { return impl->warning; }

Base::JobEndIndicator SlicesImporter::ImportSlices(Base::JobHandle handle,
                                                   SlicesImporterSettings settings) {
    impl->configFilePath = settings.configFilePath;
    impl->warning.clear();
    try {
        return impl->importSlices(handle, settings);
    } catch (const std::bad_alloc&) {
        return impl->outOfMemory(handle, "reading its slices");
    }
}

Base::JobEndIndicator SlicesImporter::Impl::importSlices(Base::JobHandle handle,
                                                         const SlicesImporterSettings& settings) {
    log(Severity::Message, Base::Format("Started importing slices from %s",
                                        quotedPath(settings.configFilePath).c_str()));
    GcvfDescriptionReader reader;
    GcvfOutcome outcome = reader.ReadHead(settings.configFilePath, description);
    if (!outcome.succeeded) return handle.Failed(outcome.message);

    const Eigen::Vector3f& trayVoxelSize = settings.voxelSize;
    if (!sameVoxelSize(description.voxelSize, trayVoxelSize)) {
        const Eigen::Vector3d trayResolution(25.4 / double(trayVoxelSize.x()),
                                             25.4 / double(trayVoxelSize.y()),
                                             25.4 / double(trayVoxelSize.z()));
        return handle.Failed(
            Base::Format("Slices dpi %s doesn't match the current printer tray dpi %s.",
                         FormatVector(description.resolution, 2, std::fixed).c_str(),
                         FormatVector(trayResolution, 2, std::fixed).c_str()));
    }

    outcome = reader.ReadRest(settings.configFilePath, voxelOffset(trayVoxelSize), description);
    if (!outcome.succeeded) return handle.Failed(outcome.message);
    // A stack larger than the tray cannot be printed here: refused before a slice is read. One
    // voxel of slack takes a stack of exactly the tray's size.
    const Eigen::Vector3d stackExtent =
        Eigen::Vector3d(double(description.width), double(description.height),
                        double(description.sliceCount))
            .cwiseProduct(trayVoxelSize.cast<double>());
    const Eigen::Vector3d trayExtent = settings.trayExtentMM.cast<double>();
    if (((stackExtent - trayVoxelSize.cast<double>()).array() > trayExtent.array()).any()) {
        return handle.Failed(
            Base::Format("The slice stack measures %s mm, more than the printer tray's %s mm.",
                         FormatVector(stackExtent, 1, std::fixed).c_str(),
                         FormatVector(trayExtent, 1, std::fixed).c_str()));
    }

    labelGrid = LabelGrid::create(
        AirLabel, openvdb::Vec3d(trayVoxelSize.x(), trayVoxelSize.y(), trayVoxelSize.z()),
        description.materials);
    handle.Progress(0.02f);
    if (handle.IsCanceled()) return handle.Canceled();

    std::shared_ptr<Base::Job> reading = handle.AddSubJob(
        [this, &settings](Base::JobHandle step) {
            try {
                return readSlices(step, settings);
            } catch (const std::bad_alloc&) {
                return outOfMemory(step, "reading its slices");
            }
        },
        {0.02f, 1.0f}, Base::JobType::ReadSliceFiles);
    reading->Run();
    if (reading->GetStatus() == Base::JobStatus::Canceled) return handle.Canceled();
    if (reading->GetStatus() == Base::JobStatus::Failed)
        return handle.Failed(reading->GetMessage());
    if (isEmpty(MetaActiveVoxelBoundingBox(*labelGrid))) {
        return handle.Failed("No valid voxels in imported slices!");
    }
    // A few slices can hold a surface whose reconstruction takes far more than they do.
    if (std::string refusal = reconstructionRefusal(settings, description.sliceCount);
        !refusal.empty()) {
        return handle.Failed(std::move(refusal));
    }
    if (!warning.empty()) return handle.Completed(warning);
    return handle.Completed();
}

std::string SlicesImporter::Impl::reconstructionRefusal(const SlicesImporterSettings& settings,
                                                        std::uint64_t slicesRead) const {
    const bool partial = slicesRead < description.sliceCount;
    std::optional<int> openLayerZ;
    if (partial) {
        const int lastZ = voxelOffset(settings.voxelSize).z() + int(slicesRead) - 1;
        openLayerZ = lastZ & ~int(LabelTree::LeafNodeType::DIM - 1);
    }
    const VoxelSurface surface = voxelSurface(*labelGrid, openLayerZ);
    const double needed = reconstructionBytes(surface, settings.voxelSize, settings);
    std::optional<std::int64_t> available = settings.memoryBudget;
    if (available) {
        *available -= std::int64_t(labelGrid->memUsage());
    } else {
        available = Base::AvailableMemory();
    }
    const auto faces =
        static_cast<unsigned long long>(surface.faces[0] + surface.faces[1] + surface.faces[2]);
    const auto leaves = static_cast<unsigned long long>(surface.leaves);
    const auto voxels = static_cast<unsigned long long>(labelGrid->activeVoxelCount());
    const std::string path = quotedPath(configFilePath);
    const std::string neededText = Base::FormatMemorySize(needed);
    const std::string availableText =
        available ? Base::FormatMemorySize(double(std::max<std::int64_t>(*available, 0))) : "";
    if (!partial) {
        log(Severity::Debug,
            Base::Format("The imported voxels have %llu exposed faces in %llu leaves; rebuilding "
                         "their surface and distance fields may take %s",
                         faces, leaves, neededText.c_str()));
        if (!available || needed <= double(*available)) return {};
        return Base::Format(
            "The slice stack %s cannot be imported in the memory of this computer: rebuilding "
            "the surface and the distance fields of its %llu voxels needs about %s, but only %s "
            "is available.",
            path.c_str(), voxels, neededText.c_str(), availableText.c_str());
    }
    const auto read = static_cast<unsigned long long>(slicesRead);
    const auto count = static_cast<unsigned long long>(description.sliceCount);
    log(Severity::Debug,
        Base::Format("The first %llu of %llu slices have %llu exposed faces in %llu leaves; "
                     "rebuilding their surface and distance fields takes at least %s",
                     read, count, faces, leaves, neededText.c_str()));
    if (!available || needed <= double(*available)) return {};
    return Base::Format(
        "The slice stack %s cannot be imported in the memory of this computer: rebuilding the "
        "surface and the distance fields of the %llu voxels of its first %llu of %llu slices "
        "needs at least %s, but only %s is available.",
        path.c_str(), voxels, read, count, neededText.c_str(), availableText.c_str());
}

Base::JobEndIndicator SlicesImporter::Impl::outOfMemory(Base::JobHandle handle,
                                                        const char* step) const {
    return handle.Failed(
        Base::Format("The slice stack %s does not fit in the memory of this "
                     "computer: it ran out while %s.",
                     quotedPath(configFilePath).c_str(), step));
}

std::string SlicesImporter::Impl::memoryRefusal(std::uint64_t position,
                                                const SlicesImporterSettings& settings) const {
    // The most one slice can add: its decoded image, and a leaf (node and values) for every
    // 8 x 8 pixels where it starts a layer of leaves or fills one that earlier slices left sparse.
    using Leaf = LabelTree::LeafNodeType;
    constexpr std::uint64_t LeafBytes = sizeof(Leaf) + Leaf::SIZE * sizeof(Leaf::ValueType);
    const std::uint64_t pixels = description.width * description.height;
    const std::uint64_t leaves = ((description.width + Leaf::DIM - 1) / Leaf::DIM) *
                                 ((description.height + Leaf::DIM - 1) / Leaf::DIM);
    const double slice = double(pixels) * 4.0 + double(leaves) * double(LeafBytes);
    std::optional<std::int64_t> available = settings.memoryBudget;
    if (available) {
        *available -= std::int64_t(labelGrid->tree().leafCount() * LeafBytes);
    } else {
        available = Base::AvailableMemory();
    }
    if (!available || slice <= double(*available)) return {};
    return Base::Format(
        "The slices do not fit in the memory of this computer: slice %llu of %llu may need up to "
        "%s more, but only %s is available.",
        static_cast<unsigned long long>(position + 1),
        static_cast<unsigned long long>(description.sliceCount),
        Base::FormatMemorySize(slice).c_str(),
        Base::FormatMemorySize(double(std::max<std::int64_t>(*available, 0))).c_str());
}

Base::JobEndIndicator SlicesImporter::Impl::readSlices(Base::JobHandle handle,
                                                       const SlicesImporterSettings& settings) {
    const Eigen::Vector3i offset = voxelOffset(settings.voxelSize);
    int padWidth = 0;
    if (const GcvfOutcome found = FindGcvfSlicePadWidth(description, padWidth); !found.succeeded) {
        return handle.Failed(found.message);
    }
    GcvfUnexpectedColours unexpected;
    // Voxels read in all, and when the slices read were last weighed.
    std::uint64_t voxels = 0;
    std::uint64_t voxelsWeighed = 0;
    for (std::uint64_t s = 0; s < description.sliceCount; ++s) {
        if (std::string refusal = memoryRefusal(s, settings); !refusal.empty()) {
            return handle.Failed(std::move(refusal));
        }
        const GcvfOutcome outcome =
            ReadGcvfSlice(s, description, offset, padWidth, *labelGrid, unexpected, voxels);
        if (!outcome.succeeded) return handle.Failed(outcome.message);
        handle.Progress(float(s + 1) / float(description.sliceCount));
        if (handle.IsCanceled()) return handle.Canceled();
        // A stack whose first slices already hold more surface than the memory can rebuild is
        // refused without reading the rest. Weighed each time the slices read have doubled, and
        // each time the voxels read have doubled since the last weighing (slices of a few voxels
        // can be followed by full ones), it is refused before about twice the slices and the
        // voxels that show it are read; the checks together cost a few times what the one after
        // the last slice does.
        const std::uint64_t read = s + 1;
        const bool slicesDoubled = (read & (read - 1)) == 0;
        const bool voxelsDoubled = voxels > voxelsWeighed && voxels / 2 >= voxelsWeighed;
        if (read < description.sliceCount && (slicesDoubled || voxelsDoubled)) {
            voxelsWeighed = voxels;
            if (std::string refusal = reconstructionRefusal(settings, read); !refusal.empty()) {
                return handle.Failed(std::move(refusal));
            }
        }
    }
    LogGcvfUnexpectedColours(unexpected, description);
    warning = VerifyGcvfVoxelCounts(*labelGrid, description);
    if (handle.IsCanceled()) return handle.Canceled();
    UpdateActiveVoxelMeta(*labelGrid);
    return handle.Completed();
}

Base::JobEndIndicator SlicesImporter::ConvertMaterials(Base::JobHandle handle,
                                                       Materials::MaterialList currentMaterials) {
    try {
        return impl->convertMaterials(handle, std::move(currentMaterials));
    } catch (const std::bad_alloc&) {
        return impl->outOfMemory(handle, "converting its materials");
    }
}

Base::JobEndIndicator SlicesImporter::Impl::convertMaterials(
    Base::JobHandle handle, Materials::MaterialList currentMaterials) {
    LabelGrid& grid = *labelGrid;
    std::array<std::uint8_t, 256> labelMap;
    labelMap.fill(AirLabel);
    // The materials whose voxels become air, each named once, and how many voxels they held: the
    // import says so whether anything is left or not.
    std::vector<std::string> madeAir;
    if (grid.histogram.size() != grid.materials.size()) grid.UpdateHistogram();
    std::uint64_t importedVoxels = 0;
    for (std::uint64_t count : grid.histogram) importedVoxels += count;
    std::uint64_t airVoxels = 0;
    for (std::size_t k = 0; k < grid.materials.size() && k < AirLabel; ++k) {
        const Materials::Material& imported = grid.materials[k];
        std::size_t found = 0;
        while (found < currentMaterials.size() && currentMaterials[found].name != imported.name) {
            ++found;
        }
        if (found < currentMaterials.size() && found < AirLabel) {
            labelMap[k] = static_cast<std::uint8_t>(found);
        } else {
            log(Severity::Warning,
                Base::Format("Material \"%s\" (\"%s\") is not among current materials - "
                             "replacing with AIR material.",
                             Base::Excerpt(imported.friendlyName).c_str(),
                             Base::Excerpt(imported.name).c_str()));
            const std::uint64_t voxels = grid.histogram[k];
            airVoxels += voxels;
            if (voxels != 0 &&
                std::find(madeAir.begin(), madeAir.end(), imported.name) == madeAir.end()) {
                madeAir.push_back(imported.name);
            }
        }
    }

    openvdb::tools::foreach (
        grid.beginValueOn(),
        [&labelMap](const LabelGrid::ValueOnIter& value) { value.setValue(labelMap[*value]); },
        true, false);
    if (handle.IsCanceled()) return handle.Canceled();
    openvdb::tools::deactivate(grid.tree(), AirLabel, std::uint8_t(0), true);
    if (handle.IsCanceled()) return handle.Canceled();
    openvdb::tools::prune(grid.tree(), std::uint8_t(0), true, 1);
    if (handle.IsCanceled()) return handle.Canceled();
    grid.materials = std::move(currentMaterials);
    grid.UpdateHistogram();
    if (handle.IsCanceled()) return handle.Canceled();
    UpdateActiveVoxelMeta(grid);
    if (isEmpty(MetaActiveVoxelBoundingBox(grid))) {
        std::string message =
            "Converting to tray materials left no remaining valid voxels in imported slices!";
        if (!madeAir.empty()) {
            message += " Materials that are not among the printer's became air: " +
                       Base::ExcerptList(madeAir) + ".";
        }
        return handle.Failed(std::move(message));
    }
    if (madeAir.empty()) return handle.Completed();
    // Part of the stack is gone: the import completes, and says what it lost.
    const std::string lost =
        "Materials that are not among the printer's became air: " + Base::ExcerptList(madeAir) +
        "; they held " + voxelShare(airVoxels, importedVoxels) + " of the imported voxels.";
    warning += (warning.empty() ? "" : "\n") + lost;
    return handle.Completed(lost);
}

Base::JobEndIndicator SlicesImporter::ReconstructGeometry(Base::JobHandle handle) {
    try {
        return impl->reconstructGeometry(handle);
    } catch (const std::bad_alloc&) {
        return impl->outOfMemory(handle, "rebuilding its surface");
    }
}

Base::JobEndIndicator SlicesImporter::Impl::reconstructGeometry(Base::JobHandle handle) {
    log(Severity::Debug, "Reconstructing a distance field from voxels");
    VDBInterrupter interrupter(handle, 0.0f, 0.5f);
    const LabelGrid& grid = *labelGrid;

    openvdb::BoolGrid::Ptr mask = openvdb::BoolGrid::create(false);
    mask->tree().topologyUnion(grid.tree());
    // The level-set tool takes only uniform voxels: work in index space, rescale afterwards.
    mask->setTransform(openvdb::math::Transform::createLinearTransform(1.0));
    mask->tree().voxelizeActiveTiles(true);
    openvdb::FloatGrid::Ptr levelSet =
        openvdb::tools::topologyToLevelSet(*mask, 3, 1, 0, 0, &interrupter);
    mask.reset();
    if (handle.IsCanceled()) return handle.Canceled();
    levelSet->transform().preScale(grid.voxelSize());

    handle.Progress(0.5f);
    if (handle.IsCanceled()) return handle.Canceled();
    auto built = std::make_shared<Geometry::Mesh>(ConvertVolumeToMesh(*levelSet, 0.0f));
    levelSet.reset();
    handle.Progress(0.9f);
    if (handle.IsCanceled()) return handle.Canceled();
    built->ComputeVertexNormals();
    mesh = std::move(built);
    return handle.Completed();
}

Geometry::Mesh ConvertVolumeToMesh(const openvdb::FloatGrid& grid, float isovalue) {
    std::vector<openvdb::Vec3s> points;
    std::vector<openvdb::Vec3I> triangles;
    std::vector<openvdb::Vec4I> quads;
    openvdb::tools::volumeToMesh(grid, points, triangles, quads, double(isovalue), 0.0, true);
    log(Severity::Debug,
        Base::Format("Converted volume to mesh with %llu vertices, %llu triangles and %llu quads",
                     static_cast<unsigned long long>(points.size()),
                     static_cast<unsigned long long>(triangles.size()),
                     static_cast<unsigned long long>(quads.size())));
    std::vector<Eigen::Vector3f> positions;
    positions.reserve(points.size());
    for (const openvdb::Vec3s& p : points) positions.emplace_back(p.x(), p.y(), p.z());
    points = {};
    std::vector<std::array<std::uint32_t, 3>> outTriangles;
    outTriangles.reserve(triangles.size());
    for (const openvdb::Vec3I& t : triangles) outTriangles.push_back({t[0], t[1], t[2]});
    std::vector<std::array<std::uint32_t, 4>> outQuads;
    outQuads.reserve(quads.size());
    for (const openvdb::Vec4I& q : quads) outQuads.push_back({q[0], q[1], q[2], q[3]});
    // The mesh reorders the corners to the program's winding.
    return Geometry::Mesh(positions, outTriangles, outQuads);
}

}  // namespace Voxelization
