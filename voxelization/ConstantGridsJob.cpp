#include "voxelization/ConstantGridsJob.h"

#include <openvdb/tools/MeshToVolume.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "components/ModelMergedGeometry.h"
#include "geometry/HoleCapping.h"
#include "geometry/Mesh.h"
#include "voxelization/DistanceFieldBuilder.h"
#include "voxelization/FormatVector.h"
#include "voxelization/VDBInterrupter.h"
#include "voxelization/VoxelGrids.h"

namespace Voxelization {

namespace {

// Progress of the job when the coarse field is done (6/7 in single precision).
constexpr float CoarseFieldEnd = 0.85714287f;
constexpr float VerticesDone = 0.05f;

// Triangles of a flat index list over points already in the grid's index space.
class TriangleListAdapter {
public:
    TriangleListAdapter(const std::vector<openvdb::Vec3s>& points,
                        const std::vector<std::uint32_t>& indices)
        : points(points), indices(indices) {}

    size_t polygonCount() const { return indices.size() / 3; }
    size_t pointCount() const { return points.size(); }
    size_t vertexCount(size_t) const { return 3; }
    void getIndexSpacePoint(size_t polygon, size_t vertex, openvdb::Vec3d& position) const {
        position = points[indices[polygon * 3 + vertex]];
    }

private:
    const std::vector<openvdb::Vec3s>& points;
    const std::vector<std::uint32_t>& indices;
};

// Answers cancellation only: the boundary field runs beside the coarse one, whose progress alone
// moves the job forward, so that the reported progress never goes back.
class CancelOnlyInterrupter : public openvdb::util::NullInterrupter {
public:
    explicit CancelOnlyInterrupter(Base::JobHandle handle) : handle(handle) {}
    bool wasInterrupted(int /*percent*/ = -1) override { return handle.IsCanceled(); }

private:
    Base::JobHandle handle;
};

openvdb::math::Transform::Ptr scaleTransform(const Eigen::Vector3f& voxelSize) {
    openvdb::math::Transform::Ptr transform = openvdb::math::Transform::createLinearTransform();
    transform->preScale(openvdb::Vec3d(voxelSize.x(), voxelSize.y(), voxelSize.z()));
    return transform;
}

// The band of "distanceField" in voxels, built only as far as the later steps read it: the reach,
// plus three voxels for the neighbours that interpolation and sweeping read around a voxel. Where
// no step reads beyond the surface on either side, the smallest band of two voxels.
float builtBand(float band, float reachMM, float otherReachMM, float smallest) {
    float needed = 2.0f;
    if (reachMM > 0.0f || otherReachMM > 0.0f) {
        needed = std::max(std::ceil(std::max(reachMM, 0.0f) / smallest) + 3.0f, 2.0f);
    }
    return needed < band ? needed : band;
}

}  // namespace

class ConstantGridsJob::Impl {
public:
    Impl(const std::vector<Eigen::Vector3f>& positions, const std::vector<std::uint32_t>& indices,
         const Eigen::Vector3f& minimum, const VoxelizerSettings& settings)
        : settings(settings), positions(&positions), indices(&indices), minimum(minimum) {}

    Base::JobEndIndicator Run(Base::JobHandle jobHandle);
    void CloseHoles();
    void TransformVertices();
    void CreateDistanceFields();
    void ConvertWithLibrary(float exteriorBand, float interiorBand);
    void BuildFields(float exteriorBand, float interiorBand);
    template <class Coarse, class Boundary>
    void BuildSideBySide(Coarse buildCoarse, Boundary buildBoundary);

    Base::JobHandle handle;
    VoxelizerSettings settings;
    // The caller's mesh, or the capped copy when it had holes.
    const std::vector<Eigen::Vector3f>* positions;
    const std::vector<std::uint32_t>* indices;
    const Eigen::Vector3f& minimum;
    Geometry::HoleCapping::Result capped;
    // The triangles turned consistently, for the winding numbers of the fields.
    std::vector<std::uint32_t> orientedIndices;
    // Vertices in the index space of the distance-field and of the print voxel size.
    std::vector<openvdb::Vec3s> coarseVertices;
    std::vector<openvdb::Vec3s> boundaryVertices;
    std::unique_ptr<ConstantGrids> grids;
    openvdb::math::Transform::Ptr coarseTransform;
};

Base::JobEndIndicator ConstantGridsJob::Impl::Run(Base::JobHandle jobHandle) {
    BaseLogger.Log(Base::Logger::Severity::Debug, "Creating constant grids...", std::string(), 0);
    handle = jobHandle;
    grids = std::make_unique<ConstantGrids>();
    coarseTransform = scaleTransform(settings.sdfVoxelSize);
    if (handle.IsCanceled()) return handle.Canceled();

    CloseHoles();
    TransformVertices();
    handle.Progress(VerticesDone);
    if (handle.IsCanceled()) return handle.Canceled();

    CreateDistanceFields();
    handle.Progress(1.0f);
    if (handle.IsCanceled()) return handle.Canceled();
    return handle.Completed();
}

// An open mesh has no inside to the mesh-to-volume conversion: its interior would come out as
// exterior. Closed meshes are used as they are.
void ConstantGridsJob::Impl::CloseHoles() {
    capped = Geometry::HoleCapping::Cap(*positions, *indices);
    if (capped.holeCount == 0) return;
    BaseLogger.Log(
        Base::Logger::Severity::Warning,
        Base::Format("The mesh is open: closed %zu holes before voxelizing it", capped.holeCount),
        std::string(), 0);
    positions = &capped.positions;
    indices = &capped.indices;
}

// Moves the mesh so that its lowest vertices lie on the print voxel lattice point nearest to the
// box minimum: the whole mesh shifts by the same amount (never more than half a print voxel plus
// a hundredth), and coordinates below the anchor are lifted onto it.
void ConstantGridsJob::Impl::TransformVertices() {
    const Eigen::Vector3f& print = settings.voxelSize;
    const Eigen::Vector3f& coarse = settings.sdfVoxelSize;
    Eigen::Vector3f anchor;
    Eigen::Vector3f shift;
    for (int a = 0; a < 3; ++a) {
        anchor[a] = print[a] * std::round(minimum[a] / print[a]);
        shift[a] = anchor[a] - minimum[a] - print[a] / 100.0f;
    }
    const bool boundary = !settings.skipDistanceFieldBoundary;
    coarseVertices.reserve(positions->size());
    if (boundary) boundaryVertices.reserve(positions->size());
    for (const Eigen::Vector3f& p : *positions) {
        Eigen::Vector3f q;
        for (int a = 0; a < 3; ++a) q[a] = std::max(p[a] + shift[a], anchor[a]);
        coarseVertices.emplace_back(q.x() / coarse.x(), q.y() / coarse.y(), q.z() / coarse.z());
        if (boundary) {
            boundaryVertices.emplace_back(q.x() / print.x(), q.y() / print.y(), q.z() / print.z());
        }
    }
}

void ConstantGridsJob::Impl::CreateDistanceFields() {
    const Eigen::Vector3f& coarse = settings.sdfVoxelSize;
    const float smallest = coarse.minCoeff();
    const float exteriorBand =
        std::max(std::floor(settings.exteriorBandMM / smallest), 1.0f) + 1.0f;
    const float interiorBand =
        std::max(std::floor(settings.interiorBandMM / smallest), 1.0f) + 1.0f;
    BaseLogger.Log(Base::Logger::Severity::Debug,
                   Base::Format("Voxelizing mesh into a coarse SDF with bandwidth [%f -> %f] and "
                                "voxelSize %s",
                                interiorBand, exteriorBand, FormatVector(coarse, 3).c_str()),
                   std::string(), 0);

    if (settings.libraryConversion) {
        ConvertWithLibrary(exteriorBand, interiorBand);
    } else {
        BuildFields(exteriorBand, interiorBand);
    }
}

void ConstantGridsJob::Impl::BuildFields(float exteriorBand, float interiorBand) {
    const Base::Timer timer;
    orientedIndices = OrientTriangles(*positions, *indices);
    const float smallest = settings.sdfVoxelSize.minCoeff();
    DistanceFieldBands coarseBands;
    coarseBands.exterior = exteriorBand;
    coarseBands.interior = interiorBand;
    coarseBands.builtExterior =
        builtBand(exteriorBand, settings.exteriorReachMM, settings.interiorReachMM, smallest);
    coarseBands.builtInterior =
        builtBand(interiorBand, settings.interiorReachMM, settings.exteriorReachMM, smallest);

    VDBInterrupter coarseInterrupter(handle, VerticesDone, CoarseFieldEnd - VerticesDone);
    CancelOnlyInterrupter boundaryInterrupter(handle);
    // Halftoning reads only the inside of the print-resolution field: its mask is built instead.
    BuildSideBySide(
        [&] {
            return BuildDistanceField(coarseVertices, orientedIndices, *coarseTransform,
                                      coarseBands, coarseInterrupter);
        },
        [&](const openvdb::math::Transform& boundaryTransform) {
            DistanceFieldBands boundaryBands;
            boundaryBands.exterior = boundaryBands.builtExterior = 1.0f;
            boundaryBands.interior = boundaryBands.builtInterior = 1.0f;
            return BuildInsideMask(boundaryVertices, orientedIndices, boundaryTransform,
                                   boundaryBands, boundaryInterrupter);
        });
    const openvdb::BoolGrid::Ptr& boundary = grids->distanceFieldBoundaryInside;
    BaseLogger.Log(
        Base::Logger::Severity::Debug,
        Base::Format("Built the coarse SDF with band [%g -> %g] of [%g -> %g] voxels (%llu active) "
                     "and the boundary's inside with band [1 -> 1] (%llu active) in %f s",
                     double(coarseBands.builtInterior), double(coarseBands.builtExterior),
                     double(interiorBand), double(exteriorBand),
                     static_cast<unsigned long long>(grids->distanceField->activeVoxelCount()),
                     static_cast<unsigned long long>(boundary ? boundary->activeVoxelCount() : 0),
                     timer.GetTime(Base::TimerUnits::Seconds)),
        std::string(), 0);
}

void ConstantGridsJob::Impl::ConvertWithLibrary(float exteriorBand, float interiorBand) {
    VDBInterrupter coarseInterrupter(handle, VerticesDone, CoarseFieldEnd - VerticesDone);
    CancelOnlyInterrupter boundaryInterrupter(handle);
    BuildSideBySide(
        [&] {
            return openvdb::tools::meshToVolume<openvdb::FloatGrid>(
                coarseInterrupter, TriangleListAdapter(coarseVertices, *indices), *coarseTransform,
                exteriorBand, interiorBand, 0);
        },
        [&](const openvdb::math::Transform& boundaryTransform) {
            return openvdb::tools::meshToVolume<openvdb::FloatGrid>(
                boundaryInterrupter, TriangleListAdapter(boundaryVertices, *indices),
                boundaryTransform, 1.0f, 1.0f, 0);
        });
}

template <class Coarse, class Boundary>
void ConstantGridsJob::Impl::BuildSideBySide(Coarse buildCoarse, Boundary buildBoundary) {
    // The two fields are independent: the coarse one is built on the pool while this thread
    // builds the boundary one. A canceled run keeps no boundary field.
    tbb::task_group coarseTask;
    coarseTask.run([&] { grids->distanceField = buildCoarse(); });
    decltype(buildBoundary(*coarseTransform)) boundary;
    try {
        if (!settings.skipDistanceFieldBoundary) {
            boundary = buildBoundary(*scaleTransform(settings.voxelSize));
        }
    } catch (...) {
        // The coarse task refers to this frame: it must end before the error leaves it.
        coarseTask.wait();
        throw;
    }
    coarseTask.wait();
    grids->distanceField->setTransform(coarseTransform);
    grids->distanceField->setName("distanceField");
    if (!boundary || handle.IsCanceled()) return;
    if constexpr (std::is_same_v<decltype(boundary), openvdb::BoolGrid::Ptr>) {
        boundary->setName("distanceFieldBoundaryInside");
        grids->distanceFieldBoundaryInside = std::move(boundary);
    } else {
        boundary->setName("distanceFieldBoundary");
        grids->distanceFieldBoundary = std::move(boundary);
    }
}

ConstantGridsJob::ConstantGridsJob(const Geometry::Mesh& mesh, const VoxelizerSettings& settings)
    : impl(std::make_unique<Impl>(mesh.positions, mesh.triangles, mesh.boundingBox.min, settings)) {
}

ConstantGridsJob::ConstantGridsJob(const Geometry::ModelMergedGeometry& geometry,
                                   const VoxelizerSettings& settings)
    : impl(std::make_unique<Impl>(geometry.positions, geometry.indices, geometry.boundingBox.min,
                                  settings)) {}

ConstantGridsJob::~ConstantGridsJob() = default;

Base::JobEndIndicator ConstantGridsJob::Run(Base::JobHandle handle) { return impl->Run(handle); }

std::unique_ptr<ConstantGrids> ConstantGridsJob::GetConstantGrids() {
    return std::move(impl->grids);
}

}  // namespace Voxelization
