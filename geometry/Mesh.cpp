#include "geometry/Mesh.h"

#include <Eigen/Geometry>
#include <cmath>
#include <utility>

namespace Geometry {

Mesh::Mesh(const std::vector<Eigen::Vector3f>& points,
           const std::vector<std::array<uint32_t, 3>>& inputTriangles,
           const std::vector<std::array<uint32_t, 4>>& quads)
    : positions(points) {
    triangles.reserve(3 * inputTriangles.size() + 6 * quads.size());
    for (const auto& t : inputTriangles) {
        triangles.insert(triangles.end(), {t[0], t[2], t[1]});
    }
    for (const auto& q : quads) {
        triangles.insert(triangles.end(), {q[0], q[3], q[2], q[0], q[2], q[1]});
    }
    UpdateBoundingBox();
}

Mesh::~Mesh() = default;

void Mesh::MirrorAlong(Base::Axis axis) {
    const auto a = static_cast<int>(axis);
    // Not an axis: indexing a component with it would write outside the vectors.
    if (a < 0 || a > 2) {
        return;
    }
    for (auto& p : positions) {
        p[a] = -p[a];
    }
    for (auto& n : normals) {
        n[a] = -n[a];
    }
    // Mirroring turns the winding around; swapping two corners restores counter-clockwise
    // order about the mirrored outward normal.
    for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
        std::swap(triangles[i + 1], triangles[i + 2]);
    }
    UpdateBoundingBox();
}

void Mesh::ConvertLengthUnit(Base::LengthUnitType from, Base::LengthUnitType to) {
    // The factor that turns a length in `to` into `from`: the same source number read in the
    // new unit is that many times as long in millimetres.
    const float f = Base::LengthUnitConverter::GetConversionFactor(to, from);
    for (auto& p : positions) {
        p *= f;
    }
    boundingBox.min *= f;
    boundingBox.max *= f;
}

void Mesh::UpdateBoundingBox() {
    boundingBox = Base::BoundingBox<float, 3>();
    for (const auto& p : positions) {
        boundingBox.min = boundingBox.min.cwiseMin(p);
        boundingBox.max = boundingBox.max.cwiseMax(p);
    }
}

void Mesh::ComputeVertexNormals() {
    normals.assign(positions.size(), Eigen::Vector3f::Zero());
    for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
        const uint32_t i0 = triangles[i];
        const uint32_t i1 = triangles[i + 1];
        const uint32_t i2 = triangles[i + 2];
        Eigen::Vector3f n = (positions[i1] - positions[i0]).cross(positions[i2] - positions[i0]);
        const float squaredNorm = n.squaredNorm();
        if (squaredNorm > 0.0f) {
            n /= std::sqrt(squaredNorm);
        }
        normals[i0] += n;
        normals[i1] += n;
        normals[i2] += n;
    }
    for (auto& n : normals) {
        const float squaredNorm = n.squaredNorm();
        if (squaredNorm > 0.0f) {
            n /= std::sqrt(squaredNorm);
        }
    }
}

}  // namespace Geometry
