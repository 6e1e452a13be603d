// IndexedMeshConverter: turns a model's merged mesh into a compact indexed mesh for saving.
//
// Runs as the worker of a job on the project writer's behalf: vertices at identical positions
// are joined (first occurrence first) and triangles that collapse by the joining are dropped.
// The output keeps only positions and triangles; unit MM, no name, no normals, empty box.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/Job.h"
#include "geometry/Mesh.h"

namespace Geometry {

class IndexedMeshConverter {
public:
    static std::unique_ptr<IndexedMeshConverter> Create(std::shared_ptr<const Mesh> source);

    IndexedMeshConverter(const IndexedMeshConverter&) = delete;
    IndexedMeshConverter& operator=(const IndexedMeshConverter&) = delete;
    ~IndexedMeshConverter();

    // Fails with "Too many vertices" or "Too many triangles" when the source does not fit the
    // 31-bit counts of the output, before anything is converted.
    Base::JobEndIndicator Run(Base::JobHandle handle);

    std::unique_ptr<Mesh> TakeMesh();

private:
    friend struct IndexedMeshConverterTestAccess;

    struct Counts {
        uint64_t positions;
        uint64_t indices;
    };

    explicit IndexedMeshConverter(std::shared_ptr<const Mesh> source);

    std::shared_ptr<const Mesh> source;
    std::unique_ptr<Mesh> output;
    // Lets tests reach the limits without allocating gigabytes.
    std::optional<Counts> countsOverride;
};

}  // namespace Geometry
