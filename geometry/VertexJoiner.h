// VertexJoiner: joins vertices whose positions are bit-for-bit the same.
//
// Used when a model's geometry is turned into a compact indexed mesh for saving: soups of
// separate triangle corners become shared vertices. Unique positions keep the order of their
// first occurrence. The work is one pass over the vertices with an open-addressing hash table,
// linear in the vertex count. +0 and -0 count as the same coordinate.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

namespace Geometry {

class VertexJoiner {
public:
    struct Result {
        std::vector<Eigen::Vector3f> positions;  // unique positions in first-occurrence order
        std::vector<uint32_t> remap;             // for each input vertex, its index in positions
    };

    // At most 2^32 - 1 input vertices.
    static Result Join(const std::vector<Eigen::Vector3f>& positions);
};

}  // namespace Geometry
