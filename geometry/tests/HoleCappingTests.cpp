#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "geometry/HoleCapping.h"

namespace {

using Eigen::Vector3f;
using Geometry::HoleCapping;

// Unit box, triangles wound counter-clockwise seen from outside; faces in the order
// -z, +z, -y, +y, -x, +x, two triangles each.
struct Box {
    std::vector<Vector3f> positions;
    std::vector<uint32_t> indices;
};

Box makeBox(std::initializer_list<int> missingFaces = {}) {
    Box box;
    for (int i = 0; i < 8; ++i) box.positions.emplace_back(i & 1, (i >> 1) & 1, (i >> 2) & 1);
    const std::vector<uint32_t> all = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                       2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    for (int face = 0; face < 6; ++face) {
        if (std::find(missingFaces.begin(), missingFaces.end(), face) != missingFaces.end()) {
            continue;
        }
        box.indices.insert(box.indices.end(), all.begin() + face * 6, all.begin() + face * 6 + 6);
    }
    return box;
}

// The same triangles with three separate corners each, as loaders of triangle soups give them.
Box asSoup(const Box& box) {
    Box soup;
    for (uint32_t index : box.indices) {
        soup.indices.push_back(uint32_t(soup.positions.size()));
        soup.positions.push_back(box.positions[index]);
    }
    return soup;
}

// Every directed edge (by position) has exactly one partner running the other way: the surface
// is closed and consistently wound.
void expectClosedAndConsistent(const std::vector<Vector3f>& positions,
                               const std::vector<uint32_t>& indices) {
    auto key = [&](uint32_t index) {
        const Vector3f& p = positions[index];
        return std::make_tuple(p.x(), p.y(), p.z());
    };
    std::map<std::pair<decltype(key(0)), decltype(key(0))>, int> directed;
    for (std::size_t t = 0; t < indices.size(); t += 3) {
        for (int c = 0; c < 3; ++c) {
            ++directed[{key(indices[t + c]), key(indices[t + (c + 1) % 3])}];
        }
    }
    for (const auto& [edge, count] : directed) {
        EXPECT_EQ(count, 1);
        const auto reverse = directed.find({edge.second, edge.first});
        ASSERT_NE(reverse, directed.end());
        EXPECT_EQ(reverse->second, 1);
    }
}

TEST(HoleCappingTests, ClosedMeshesNeedNoCaps) {
    for (const Box& box : {makeBox(), asSoup(makeBox())}) {
        const HoleCapping::Result result = HoleCapping::Cap(box.positions, box.indices);
        EXPECT_EQ(result.holeCount, 0u);
        EXPECT_TRUE(result.positions.empty());
        EXPECT_TRUE(result.indices.empty());
    }
}

TEST(HoleCappingTests, OpenMeshesAreClosedAndKeepTheirTriangles) {
    struct Case {
        const char* name;
        Box box;
        std::size_t holes;
    };
    const Case cases[] = {
        {"one face missing", makeBox({1}), 1},
        {"one face missing, soup", asSoup(makeBox({1})), 1},
        {"open tube", makeBox({0, 1}), 2},
        // Two neighbouring faces missing leave one hole across the shared edge.
        {"corner opened", makeBox({1, 3}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HoleCapping::Result result = HoleCapping::Cap(c.box.positions, c.box.indices);
        EXPECT_EQ(result.holeCount, c.holes);
        ASSERT_EQ(result.positions.size(), c.box.positions.size() + c.holes);
        EXPECT_TRUE(
            std::equal(c.box.positions.begin(), c.box.positions.end(), result.positions.begin()));
        EXPECT_TRUE(std::equal(c.box.indices.begin(), c.box.indices.end(), result.indices.begin()));
        expectClosedAndConsistent(result.positions, result.indices);
        EXPECT_EQ(HoleCapping::Cap(result.positions, result.indices).holeCount, 0u);
    }
}

TEST(HoleCappingTests, CapLiesInTheHoleAroundItsCentroid) {
    const Box box = makeBox({1});  // the +z face is missing
    const HoleCapping::Result result = HoleCapping::Cap(box.positions, box.indices);
    ASSERT_EQ(result.holeCount, 1u);
    EXPECT_EQ(result.positions.back(), Vector3f(0.5f, 0.5f, 1.0f));
    // Wound like the missing face: its normal points up, out of the box.
    const std::size_t first = box.indices.size();
    const Vector3f a = result.positions[result.indices[first]];
    const Vector3f b = result.positions[result.indices[first + 1]];
    const Vector3f c = result.positions[result.indices[first + 2]];
    EXPECT_GT((b - a).cross(c - a).z(), 0.0f);
}

TEST(HoleCappingTests, IndexOutsideThePositionsIsRejected) {
    const std::vector<Vector3f> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_THROW(HoleCapping::Cap(positions, {0, 1, 3}), std::out_of_range);
}

}  // namespace
