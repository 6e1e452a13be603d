#include "voxelization/SlicesImporter.h"

#include <openvdb/tools/Activate.h>
#include <openvdb/tools/Prune.h>
#include <openvdb/tools/TopologyToLevelSet.h>
#include <openvdb/tools/ValueTransformer.h>
#include <openvdb/tools/VolumeToMesh.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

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

}  // namespace

class SlicesImporter::Impl {
public:
    LabelGrid::Ptr labelGrid;
    std::shared_ptr<Geometry::Mesh> mesh;
    GcvfDescription description;

    Base::JobEndIndicator readSlices(Base::JobHandle handle,
                                     const SlicesImporterSettings& settings);
    // Why the slice at `position` may not be read in the memory at hand; empty when it may.
    std::string memoryRefusal(std::uint64_t position, const SlicesImporterSettings& settings) const;
};

SlicesImporter::SlicesImporter() : impl(std::make_unique<Impl>()) {}
SlicesImporter::~SlicesImporter() = default;

std::shared_ptr<LabelGrid> SlicesImporter::GetImportedLabelGrid() { return impl->labelGrid; }
std::shared_ptr<Geometry::Mesh> SlicesImporter::GetReconstructedMesh() { return impl->mesh; }

Base::JobEndIndicator SlicesImporter::ImportSlices(Base::JobHandle handle,
                                                   SlicesImporterSettings settings) {
    log(Severity::Message,
        Base::Format("Started importing slices from %s", settings.configFilePath.string().c_str()));
    GcvfDescriptionReader reader;
    GcvfDescription& description = impl->description;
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

    impl->labelGrid = LabelGrid::create(
        AirLabel, openvdb::Vec3d(trayVoxelSize.x(), trayVoxelSize.y(), trayVoxelSize.z()),
        description.materials);
    handle.Progress(0.02f);
    if (handle.IsCanceled()) return handle.Canceled();

    std::shared_ptr<Base::Job> reading = handle.AddSubJob(
        [this, &settings](Base::JobHandle step) { return impl->readSlices(step, settings); },
        {0.02f, 1.0f}, Base::JobType::ReadSliceFiles);
    reading->Run();
    if (reading->GetStatus() == Base::JobStatus::Canceled) return handle.Canceled();
    if (reading->GetStatus() == Base::JobStatus::Failed)
        return handle.Failed(reading->GetMessage());
    if (isEmpty(MetaActiveVoxelBoundingBox(*impl->labelGrid))) {
        return handle.Failed("No valid voxels in imported slices!");
    }
    return handle.Completed();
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
    const int padWidth = FindSliceIndexWidth(description.basePath);
    for (std::uint64_t s = 0; s < description.sliceCount; ++s) {
        if (std::string refusal = memoryRefusal(s, settings); !refusal.empty()) {
            return handle.Failed(std::move(refusal));
        }
        const GcvfOutcome outcome = ReadGcvfSlice(s, description, offset, padWidth, *labelGrid);
        if (!outcome.succeeded) return handle.Failed(outcome.message);
        handle.Progress(float(s + 1) / float(description.sliceCount));
        if (handle.IsCanceled()) return handle.Canceled();
    }
    VerifyGcvfVoxelCounts(*labelGrid, description);
    if (handle.IsCanceled()) return handle.Canceled();
    UpdateActiveVoxelMeta(*labelGrid);
    return handle.Completed();
}

Base::JobEndIndicator SlicesImporter::ConvertMaterials(Base::JobHandle handle,
                                                       Materials::MaterialList currentMaterials) {
    LabelGrid& grid = *impl->labelGrid;
    std::array<std::uint8_t, 256> labelMap;
    labelMap.fill(AirLabel);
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
                             imported.friendlyName.c_str(), imported.name.c_str()));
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
        return handle.Failed(
            "Converting to tray materials left no remaining valid voxels in imported slices!");
    }
    return handle.Completed();
}

Base::JobEndIndicator SlicesImporter::ReconstructGeometry(Base::JobHandle handle) {
    log(Severity::Debug, "Reconstructing a distance field from voxels");
    VDBInterrupter interrupter(handle, 0.0f, 0.5f);
    const LabelGrid& grid = *impl->labelGrid;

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
    auto mesh = std::make_shared<Geometry::Mesh>(ConvertVolumeToMesh(*levelSet, 0.0f));
    levelSet.reset();
    handle.Progress(0.9f);
    if (handle.IsCanceled()) return handle.Canceled();
    mesh->ComputeVertexNormals();
    impl->mesh = std::move(mesh);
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
