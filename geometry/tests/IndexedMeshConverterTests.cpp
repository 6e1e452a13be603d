/*
 * Tests the indexed-mesh converter by running it as a job. Each case builds a triangle-soup mesh,
 * runs the converter, and checks the job's status and message and the mesh taken from the
 * converter. An access struct forces the counts the converter checks, so the index-range limits
 * are tested without meshes of that size. A last test checks that the vertex joiner maps repeated
 * positions to their first occurrence.
 */
#include <gtest/gtest.h>

#include "geometry/IndexedMeshConverter.h"
#include "geometry/VertexJoiner.h"

namespace Geometry {

struct IndexedMeshConverterTestAccess {
    // Forces the counts the converter's range checks see; the mesh itself is left as it is.
    static void SetCounts(IndexedMeshConverter& converter, uint64_t positions, uint64_t indices) {
        converter.countsOverride = IndexedMeshConverter::Counts{positions, indices};
    }
};

}  // namespace Geometry

namespace {

using Eigen::Vector3f;
using Geometry::IndexedMeshConverter;
using Geometry::Mesh;

struct Outcome {
    Base::JobStatus status;
    std::string message;
    std::unique_ptr<Mesh> mesh;
};

Outcome convert(std::shared_ptr<Mesh> source,
                const std::function<void(IndexedMeshConverter&)>& prepare = {},
                bool cancel = false) {
    auto converter = IndexedMeshConverter::Create(std::move(source));
    // prepare runs before the job does, so a forced count is in place when Run checks it.
    if (prepare) {
        prepare(*converter);
    }
    Base::Job job([&](Base::JobHandle handle) { return converter->Run(handle); }, {}, {}, {},
                  Base::JobType{});
    if (cancel) {
        job.Cancel();
        // A job canceled before it started never runs its worker; run the converter
        // directly under the canceled job to reach its own checks.
        converter->Run(Base::JobHandle(&job));
    } else {
        job.Run();
    }
    return {job.GetStatus(), job.GetMessage(), converter->TakeMesh()};
}

// Every triangle gets its own three corners; normals and the bounding box are filled so the tests
// can show that the converter does not carry them over.
std::shared_ptr<Mesh> soup(std::vector<Vector3f> corners) {
    auto mesh = std::make_shared<Mesh>();
    mesh->name = "soup";
    mesh->positions = std::move(corners);
    for (uint32_t i = 0; i < mesh->positions.size(); ++i) {
        mesh->triangles.push_back(i);
    }
    mesh->ComputeVertexNormals();
    mesh->UpdateBoundingBox();
    return mesh;
}

TEST(IndexedMeshConverterTests, JoinsSharedCornersAndKeepsFirstOccurrenceOrder) {
    // Two triangles as six separate corners sharing the edge (1,0,0)-(0,1,0).
    const auto source = soup({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const Outcome out = convert(source);
    ASSERT_EQ(out.status, Base::JobStatus::Completed) << out.message;
    EXPECT_EQ(out.mesh->positions,
              (std::vector<Vector3f>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
    // Corners 3 and 5 repeat corners 1 and 2, so the remap 0,1,2,1,3,2 is also the triangle list
    // and the shared edge is kept.
    EXPECT_EQ(out.mesh->triangles, (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}));
    // Only positions and triangles are carried over.
    EXPECT_TRUE(out.mesh->name.empty());
    EXPECT_TRUE(out.mesh->normals.empty());
    EXPECT_TRUE(out.mesh->boundingBox.IsEmpty());
    EXPECT_EQ(source->positions.size(), 6u);  // the source is only read
}

TEST(IndexedMeshConverterTests, DropsTrianglesThatCollapse) {
    const auto source = soup({{0, 0, 0},
                              {1, 0, 0},
                              {0, 1, 0},  // kept
                              {2, 2, 2},
                              {2, 2, 2},
                              {2, 2, 2},  // one point
                              {0, 0, 0},
                              {-0.0f, 0, 0},
                              {1, 0, 0}});  // +0 and -0 join
    const Outcome out = convert(source);
    ASSERT_EQ(out.status, Base::JobStatus::Completed);
    // Four positions: the first triangle's three and (2,2,2). The single point and the +0/-0 pair
    // both leave triangles with a repeated index, which are dropped, but their joined positions
    // stay.
    EXPECT_EQ(out.mesh->positions.size(), 4u);
    EXPECT_EQ(out.mesh->triangles, (std::vector<uint32_t>{0, 1, 2}));

    const Outcome empty = convert(std::make_shared<Mesh>());
    EXPECT_EQ(empty.status, Base::JobStatus::Completed);
    EXPECT_TRUE(empty.mesh->positions.empty());
    EXPECT_TRUE(empty.mesh->triangles.empty());
}

TEST(IndexedMeshConverterTests, RefusesCountsBeyondTheIndexRange) {
    struct Case {
        uint64_t positions;
        uint64_t indices;
        const char* message;  // nullptr: converts
    };
    // 2^31 - 1; by the cases below, vertices must be fewer than this and indices fewer than three
    // times it.
    const uint64_t limit = 2147483647;
    const Case cases[] = {
        {limit, 0, "Too many vertices"},
        {limit, 3 * limit, "Too many vertices"},  // vertices are checked first
        {limit - 1, 3 * limit, "Too many triangles"},
        {limit - 1, 3 * limit - 1, nullptr},
    };
    for (const Case& c : cases) {
        const Outcome out =
            convert(soup({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), [&](IndexedMeshConverter& converter) {
                Geometry::IndexedMeshConverterTestAccess::SetCounts(converter, c.positions,
                                                                    c.indices);
            });
        if (c.message) {
            EXPECT_EQ(out.status, Base::JobStatus::Failed);
            EXPECT_EQ(out.message, c.message);
            EXPECT_TRUE(out.mesh->positions.empty());
        } else {
            EXPECT_EQ(out.status, Base::JobStatus::Completed);
            EXPECT_EQ(out.mesh->positions.size(), 3u);
        }
    }
}

TEST(IndexedMeshConverterTests, FailsOnIndicesOutsideTheVertexArray) {
    auto source = soup({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    // Index 3 is one past the three positions.
    source->triangles = {0, 1, 3};
    const Outcome out = convert(source);
    EXPECT_EQ(out.status, Base::JobStatus::Failed);
    EXPECT_EQ(out.message, "Invalid vertex index in triangle list");
}

TEST(IndexedMeshConverterTests, CancelLeavesOutputEmpty) {
    const Outcome out = convert(soup({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), {}, true);
    EXPECT_EQ(out.status, Base::JobStatus::Canceled);
    EXPECT_TRUE(out.mesh->positions.empty());
}

TEST(VertexJoinerTests, ManyDuplicatesMapToTheirFirstOccurrence) {
    std::vector<Vector3f> positions;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 1000; ++i) {
            // x, y and z each run over 0..9, so a round's 1000 points are distinct and each later
            // round repeats the first; hence remap[i] = i % 1000.
            positions.emplace_back(float(i % 10), float(i / 10 % 10), float(i / 100));
        }
    }
    const auto joined = Geometry::VertexJoiner::Join(positions);
    ASSERT_EQ(joined.positions.size(), 1000u);
    for (size_t i = 0; i < positions.size(); ++i) {
        ASSERT_EQ(joined.remap[i], i % 1000) << i;
        ASSERT_EQ(joined.positions[joined.remap[i]], positions[i]);
    }
}

}  // namespace
