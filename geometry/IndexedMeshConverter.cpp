/*
 * Turns the source mesh into a compact indexed mesh. Run first checks the counts against the
 * 31-bit limits (taken from countsOverride when set), then checks every index, joins equal
 * positions through VertexJoiner and rewrites each triangle through the joiner's remap. Progress
 * is reported at fixed fractions, with a cancel check between steps. TakeMesh moves the output out
 * and leaves it null, so Run must come before it.
 */
#include "geometry/IndexedMeshConverter.h"

#include "geometry/VertexJoiner.h"

namespace Geometry {

namespace {

constexpr uint64_t MAX_COUNT = 2147483647;  // 2^31 - 1

}  // namespace

std::unique_ptr<IndexedMeshConverter> IndexedMeshConverter::Create(
    std::shared_ptr<const Mesh> source) {
    return std::unique_ptr<IndexedMeshConverter>(new IndexedMeshConverter(std::move(source)));
}

IndexedMeshConverter::IndexedMeshConverter(std::shared_ptr<const Mesh> source)
    : source(std::move(source)), output(std::make_unique<Mesh>()) {}

IndexedMeshConverter::~IndexedMeshConverter() = default;

std::unique_ptr<Mesh> IndexedMeshConverter::TakeMesh() { return std::move(output); }

Base::JobEndIndicator IndexedMeshConverter::Run(Base::JobHandle handle) {
    // triangles.size() counts indices, three per triangle, so it is compared against three times
    // the vertex limit.
    const Counts counts = countsOverride.value_or(
        Counts{source->positions.size(), static_cast<uint64_t>(source->triangles.size())});
    if (counts.positions >= MAX_COUNT) {
        return handle.Failed("Too many vertices");
    }
    if (counts.indices >= 3 * MAX_COUNT) {
        return handle.Failed("Too many triangles");
    }

    const std::vector<Eigen::Vector3f>& positions = source->positions;
    const std::vector<uint32_t>& triangles = source->triangles;
    // The division floors: one or two trailing indices are neither checked nor converted.
    const size_t faceCount = triangles.size() / 3;

    if (handle.IsCanceled()) {
        return handle.Canceled();
    }
    handle.Progress(0.1f);

    // A bad index would make the joined faces read outside the vertex table.
    for (size_t i = 0; i < 3 * faceCount; ++i) {
        if (triangles[i] >= positions.size()) {
            return handle.Failed("Invalid vertex index in triangle list");
        }
    }
    if (handle.IsCanceled()) {
        return handle.Canceled();
    }
    handle.Progress(0.2f);

    VertexJoiner::Result joined = VertexJoiner::Join(positions);
    if (handle.IsCanceled()) {
        return handle.Canceled();
    }
    handle.Progress(0.8f);

    // Only the positions are moved out; joined.remap stays valid for the loop below.
    output->positions = std::move(joined.positions);
    if (handle.IsCanceled()) {
        return handle.Canceled();
    }
    handle.Progress(0.9f);

    std::vector<uint32_t>& outTriangles = output->triangles;
    outTriangles.reserve(3 * faceCount);
    for (size_t f = 0; f < faceCount; ++f) {
        const uint32_t a = joined.remap[triangles[3 * f]];
        const uint32_t b = joined.remap[triangles[3 * f + 1]];
        const uint32_t c = joined.remap[triangles[3 * f + 2]];
        // For example, if input vertices 4 and 9 share a position, both remap to one index and a
        // face using both is dropped.
        if (a == b || a == c || b == c) {
            continue;
        }
        outTriangles.insert(outTriangles.end(), {a, b, c});
    }
    return handle.Completed();
}

}  // namespace Geometry
