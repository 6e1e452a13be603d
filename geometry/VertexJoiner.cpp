/*
 * Joins equal positions with an open-addressing hash table, sized to a power of two at least twice
 * the input and probed linearly. Slots store indices into the growing output list. A probe
 * therefore compares against a position already kept, and an empty slot appends the new one.
 * Coordinates compare by their bits once -0 is folded into +0.
 */
#include "geometry/VertexJoiner.h"

#include <bit>
#include <cstring>
#include <limits>

namespace Geometry {

namespace {

constexpr uint32_t EMPTY_SLOT = std::numeric_limits<uint32_t>::max();

uint32_t coordinateBits(float value) {
    // Equal floats must hash equally; -0 == +0 is the only case where their bits differ.
    if (value == 0.0f) {
        value = 0.0f;
    }
    return std::bit_cast<uint32_t>(value);
}

uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

uint64_t hashPosition(const Eigen::Vector3f& p) {
    const uint64_t x = coordinateBits(p.x());
    const uint64_t y = coordinateBits(p.y());
    const uint64_t z = coordinateBits(p.z());
    return mix((x << 32 | y) ^ mix(z + 0x9e3779b97f4a7c15ULL));
}

bool samePosition(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
    return coordinateBits(a.x()) == coordinateBits(b.x()) &&
           coordinateBits(a.y()) == coordinateBits(b.y()) &&
           coordinateBits(a.z()) == coordinateBits(b.z());
}

}  // namespace

VertexJoiner::Result VertexJoiner::Join(const std::vector<Eigen::Vector3f>& positions) {
    Result result;
    const size_t count = positions.size();
    result.remap.resize(count);
    if (count == 0) {
        return result;
    }

    // Load factor at most one half keeps probe sequences short.
    const size_t capacity = std::bit_ceil(count * 2);
    const size_t mask = capacity - 1;
    std::vector<uint32_t> table(capacity, EMPTY_SLOT);

    for (size_t i = 0; i < count; ++i) {
        const Eigen::Vector3f& p = positions[i];
        size_t slot = hashPosition(p) & mask;
        while (true) {
            const uint32_t entry = table[slot];
            if (entry == EMPTY_SLOT) {
                const auto index = static_cast<uint32_t>(result.positions.size());
                table[slot] = index;
                result.positions.push_back(p);
                result.remap[i] = index;
                break;
            }
            // A stored index refers to a kept position, so a match maps vertex i to that earlier
            // vertex.
            if (samePosition(result.positions[entry], p)) {
                result.remap[i] = entry;
                break;
            }
            slot = (slot + 1) & mask;
        }
    }
    return result;
}

}  // namespace Geometry
