#include "geometry/HoleCapping.h"

#include <algorithm>
#include <stdexcept>

#include "geometry/VertexJoiner.h"

namespace Geometry {

namespace {

struct DirectedEdge {
    uint32_t from;
    uint32_t to;
};

// Edges used by exactly one triangle, in the direction of that triangle's winding. Degenerate
// edges (both ends the same vertex) bound nothing and are skipped.
std::vector<DirectedEdge> boundaryEdges(const std::vector<uint32_t>& joined,
                                        const std::vector<uint32_t>& indices) {
    struct Key {
        uint64_t undirected;
        DirectedEdge edge;
    };
    std::vector<Key> keys;
    keys.reserve(indices.size());
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        for (int corner = 0; corner < 3; ++corner) {
            const uint32_t a = joined[indices[t + corner]];
            const uint32_t b = joined[indices[t + (corner + 1) % 3]];
            if (a == b) continue;
            const uint64_t undirected = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
            keys.push_back({undirected, {a, b}});
        }
    }
    std::sort(keys.begin(), keys.end(),
              [](const Key& l, const Key& r) { return l.undirected < r.undirected; });

    std::vector<DirectedEdge> boundary;
    for (std::size_t first = 0; first < keys.size();) {
        std::size_t last = first + 1;
        while (last < keys.size() && keys[last].undirected == keys[first].undirected) ++last;
        if (last - first == 1) boundary.push_back(keys[first].edge);
        first = last;
    }
    return boundary;
}

// Chains the boundary edges into closed walks. A vertex where several holes touch has several
// outgoing edges; any unused one continues the walk, and every closed walk is a valid cap rim.
std::vector<std::vector<DirectedEdge>> boundaryLoops(std::vector<DirectedEdge> edges) {
    std::sort(edges.begin(), edges.end(),
              [](const DirectedEdge& l, const DirectedEdge& r) { return l.from < r.from; });
    std::vector<bool> used(edges.size(), false);
    auto unusedFrom = [&](uint32_t vertex) -> std::ptrdiff_t {
        auto it =
            std::lower_bound(edges.begin(), edges.end(), vertex,
                             [](const DirectedEdge& edge, uint32_t v) { return edge.from < v; });
        for (; it != edges.end() && it->from == vertex; ++it) {
            const std::ptrdiff_t at = it - edges.begin();
            if (!used[at]) return at;
        }
        return -1;
    };

    std::vector<std::vector<DirectedEdge>> loops;
    for (std::size_t start = 0; start < edges.size(); ++start) {
        if (used[start]) continue;
        std::vector<DirectedEdge> loop;
        std::ptrdiff_t at = std::ptrdiff_t(start);
        while (at >= 0) {
            used[at] = true;
            loop.push_back(edges[at]);
            if (edges[at].to == edges[start].from) break;
            at = unusedFrom(edges[at].to);
        }
        if (at >= 0 && loop.size() >= 3) loops.push_back(std::move(loop));
    }
    return loops;
}

}  // namespace

HoleCapping::Result HoleCapping::Cap(const std::vector<Eigen::Vector3f>& positions,
                                     const std::vector<uint32_t>& indices) {
    for (uint32_t index : indices) {
        if (index >= positions.size()) throw std::out_of_range("Triangle index out of range.");
    }
    const VertexJoiner::Result joined = VertexJoiner::Join(positions);
    const std::vector<std::vector<DirectedEdge>> loops =
        boundaryLoops(boundaryEdges(joined.remap, indices));

    Result result;
    if (loops.empty()) return result;
    if (positions.size() + loops.size() > UINT32_MAX) {
        throw std::length_error("Too many vertices to close the mesh's holes.");
    }

    // Caps refer to the first input vertex at each joined position, so the input stays intact.
    std::vector<uint32_t> representative(joined.positions.size(), UINT32_MAX);
    for (std::size_t v = 0; v < joined.remap.size(); ++v) {
        uint32_t& first = representative[joined.remap[v]];
        if (first == UINT32_MAX) first = uint32_t(v);
    }

    result.holeCount = loops.size();
    result.positions = positions;
    result.indices = indices;
    for (const std::vector<DirectedEdge>& loop : loops) {
        Eigen::Vector3d sum = Eigen::Vector3d::Zero();
        for (const DirectedEdge& edge : loop) sum += joined.positions[edge.from].cast<double>();
        const uint32_t centre = uint32_t(result.positions.size());
        result.positions.push_back((sum / double(loop.size())).cast<float>());
        // The neighbouring triangle runs from -> to along the rim; the cap runs to -> from.
        for (const DirectedEdge& edge : loop) {
            result.indices.insert(result.indices.end(),
                                  {representative[edge.to], representative[edge.from], centre});
        }
    }
    return result;
}

}  // namespace Geometry
