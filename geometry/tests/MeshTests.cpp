/*
 * Checks Geometry::Mesh against hand-worked numbers: changing the length unit rescales positions
 * and the box but not normals or texture coordinates, and a unit the converter rejects throws
 * before anything changes. Mirroring negates one coordinate of positions and normals, swaps the
 * winding and is its own inverse. Separate cases cover the empty-box sentinel, vertex normals
 * built from unweighted face normals, and the constructor that turns triangles and quads into one
 * index list. Each test starts from its own mesh, built by makeTriangle or inline.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "geometry/Mesh.h"

namespace {

using Eigen::Vector3f;
using Geometry::Mesh;

// A right triangle in z = 0 with the box already updated, so the box runs from (0,0,0) to (1,1,0);
// the unit is left at its default, which the later tests expect to be MM.
Mesh makeTriangle() {
    Mesh mesh;
    mesh.name = "tri";
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    mesh.texCoords = {{0, 0}, {1, 0}, {0, 1}};
    mesh.triangles = {0, 1, 2};
    mesh.UpdateBoundingBox();
    return mesh;
}

TEST(MeshTests, SetLengthUnitRescalesPositionsAndBoxButNotNormals) {
    Mesh mesh = makeTriangle();
    // Asking for the unit the mesh already has must leave the coordinates exactly as they are.
    mesh.SetLengthUnit(Base::LengthUnitType::MM);
    EXPECT_EQ(mesh.positions[1], Vector3f(1, 0, 0));

    mesh.SetLengthUnit(Base::LengthUnitType::Inch);
    // Exact equality below means the switch multiplies each coordinate by this same factor, so a
    // coordinate of 1 becomes exactly the factor.
    const float inch = Base::LengthUnitConverter::GetConversionFactor(Base::LengthUnitType::Inch,
                                                                      Base::LengthUnitType::MM);
    EXPECT_EQ(mesh.unit, Base::LengthUnitType::Inch);
    EXPECT_EQ(mesh.positions[1], Vector3f(inch, 0, 0));
    EXPECT_EQ(mesh.positions[2], Vector3f(0, inch, 0));
    EXPECT_EQ(mesh.boundingBox.max, Vector3f(inch, inch, 0));
    // Directions and texture coordinates carry no length, so the unit switch must not touch them.
    EXPECT_EQ(mesh.normals[0], Vector3f(0, 0, 1));
    EXPECT_EQ(mesh.texCoords[1], Eigen::Vector2f(1, 0));

    // Round trip through centimetres comes back up to float rounding.
    mesh.SetLengthUnit(Base::LengthUnitType::CM);
    mesh.SetLengthUnit(Base::LengthUnitType::Inch);
    // Two conversions in a row only agree with the direct value to within 1e-5, not bit for bit.
    EXPECT_NEAR(mesh.positions[1].x(), inch, 1e-5f);
}

TEST(MeshTests, UnknownUnitThrowsAndLeavesMeshUnchanged) {
    Mesh mesh = makeTriangle();
    try {
        // Not a unit the converter accepts; the message checked below comes from the converter,
        // not from Mesh.
        mesh.SetLengthUnit(static_cast<Base::LengthUnitType>(10));
        FAIL() << "expected an exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown (LengthUnitType)enumType in ConversionHelper::GetType!");
    }
    // Both the unit and the coordinates are as before, so the conversion fails before any field is
    // written.
    EXPECT_EQ(mesh.unit, Base::LengthUnitType::MM);
    EXPECT_EQ(mesh.positions[1], Vector3f(1, 0, 0));
}

TEST(MeshTests, MirrorFlipsPositionsNormalsWindingAndBox) {
    Mesh mesh = makeTriangle();
    // A non-zero x on one normal makes the mirror's effect on normals visible.
    mesh.normals[0] = {1, 0, 0};
    const Mesh original = mesh;
    mesh.MirrorAlong(Base::Axis::X);

    EXPECT_EQ(mesh.positions[1], Vector3f(-1, 0, 0));
    // Vertex 0 has x = 0 and comes out as -0, so mirroring negates the coordinate.
    EXPECT_TRUE(std::signbit(mesh.positions[0].x()));
    EXPECT_EQ(mesh.positions[2], Vector3f(0, 1, 0));
    EXPECT_EQ(mesh.normals[0], Vector3f(-1, 0, 0));
    // Swapping the last two indices of each triangle makes the reflected face wind the same way as
    // before.
    EXPECT_EQ(mesh.triangles, (std::vector<uint32_t>{0, 2, 1}));
    // The box is recomputed: x now spans -1 to -0, and -0 compares equal to 0.
    EXPECT_EQ(mesh.boundingBox.min, Vector3f(-1, 0, 0));
    EXPECT_EQ(mesh.boundingBox.max, Vector3f(0, 1, 0));
    EXPECT_EQ(mesh.texCoords, original.texCoords);
    // The copy the mirror was made from is untouched.
    EXPECT_EQ(original.positions[1], Vector3f(1, 0, 0));
    EXPECT_EQ(original.triangles, (std::vector<uint32_t>{0, 1, 2}));

    mesh.MirrorAlong(Base::Axis::X);
    // A second mirror along the same axis restores everything; the -0 left at vertex 0 still
    // compares equal.
    EXPECT_EQ(mesh.positions, original.positions);
    EXPECT_EQ(mesh.normals, original.normals);
    EXPECT_EQ(mesh.triangles, original.triangles);
    EXPECT_EQ(mesh.boundingBox, original.boundingBox);

    // A value that names no axis changes nothing.
    mesh.MirrorAlong(static_cast<Base::Axis>(3));
    EXPECT_EQ(mesh.positions, original.positions);
    EXPECT_EQ(mesh.normals, original.normals);
    EXPECT_EQ(mesh.triangles, original.triangles);
    EXPECT_EQ(mesh.boundingBox, original.boundingBox);
}

TEST(MeshTests, BoxOfNoPositionsStaysEmpty) {
    Mesh mesh = makeTriangle();
    mesh.positions.clear();
    mesh.UpdateBoundingBox();
    // With no points the box keeps its inverted sentinel, min above max, so the first point added
    // sets both bounds.
    EXPECT_EQ(mesh.boundingBox.min, Vector3f::Constant(FLT_MAX));
    EXPECT_EQ(mesh.boundingBox.max, Vector3f::Constant(-FLT_MAX));
}

TEST(MeshTests, VertexNormalsAreUnweightedSumsOfFaceNormals) {
    Mesh mesh;
    // A large triangle in z = 0 and a tiny one in x = 0 share vertex 0.
    mesh.positions = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {0, 0.01f, 0}, {0, 0, 0.01f}, {5, 5, 5}};
    mesh.triangles = {0, 1, 2, 0, 3, 4};
    // A single stale normal is discarded; the result has one normal per position.
    mesh.normals = {{9, 9, 9}};
    mesh.ComputeVertexNormals();

    ASSERT_EQ(mesh.normals.size(), 6u);
    // The face normals are (0,0,1) from the large triangle and (1,0,0) from the tiny one; each
    // counts once whatever its area, and (1,0,1) normalised gives 1/sqrt(2) in x and z.
    const float h = 1.0f / std::sqrt(2.0f);
    EXPECT_NEAR(mesh.normals[0].x(), h, 1e-6f);
    EXPECT_NEAR(mesh.normals[0].z(), h, 1e-6f);
    EXPECT_EQ(mesh.normals[1], Vector3f(0, 0, 1));
    EXPECT_EQ(mesh.normals[3], Vector3f(1, 0, 0));
    EXPECT_EQ(mesh.normals[5], Vector3f::Zero());  // used by no triangle
}

TEST(MeshTests, VolumeToMeshOutputWindsTrianglesThenQuads) {
    const std::vector<Vector3f> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                          {0, 0, 1}, {1, 0, 1}, {0, 1, 2}};
    // Positions, then triangles, then quads, with the unit left at its default.
    const Mesh mesh(points, {{4, 5, 6}}, {{0, 1, 2, 3}});
    // Triangle (4,5,6) is stored as 4,6,5 and quad (0,1,2,3) is split into 0,3,2 and 0,2,1, so
    // each face keeps its first corner and is reversed; triangles come before the quads.
    EXPECT_EQ(mesh.triangles, (std::vector<uint32_t>{4, 6, 5, 0, 3, 2, 0, 2, 1}));
    EXPECT_EQ(mesh.positions, points);
    EXPECT_TRUE(mesh.normals.empty());
    EXPECT_EQ(mesh.unit, Base::LengthUnitType::MM);
    EXPECT_EQ(mesh.boundingBox.min, Vector3f(0, 0, 0));
    // The box is updated by the constructor; the top z of 2 comes from point 6.
    EXPECT_EQ(mesh.boundingBox.max, Vector3f(1, 1, 2));
}

}  // namespace
