/*
 * Checks the parametric primitives: the factory's default shape per type and its rejection of an
 * unknown type, units that change only the reported numbers, plane and rectangle mirroring, the
 * layout of the cube's faces, signed-distance samplers, and the operations that throw "Not
 * implemented!". Each primitive is built directly or through ParametricGeometry::Create, then
 * checked through its Size, Positions, Normals and Triangles views. Some cases reach past the
 * interface to the stored fields (size, halfWidth, halfHeight, flipped) to show what is stored and
 * what is only reported.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "geometry/ParametricGeometry.h"

namespace {

using namespace Geometry;
using Eigen::Vector3f;

// Returns the what() text of the std::exception the call throws, or "no exception" if it returns
// normally; other exception types are not caught.
template <class F>
std::string thrownText(F&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

TEST(ParametricGeometryTests, FactoryGivesDefaultsPerType) {
    struct Case {
        ParametricType type;
        Vector3f size;
    };
    // Flat types report a zero depth, and every solid defaults to a size of 1 on each side.
    const Case cases[] = {
        {ParametricType::Rectangle, {1, 1, 0}}, {ParametricType::Plane, {1, 1, 0}},
        {ParametricType::Cube, {1, 1, 1}},      {ParametricType::Disk, {1, 1, 0}},
        {ParametricType::Sphere, {1, 1, 1}},    {ParametricType::Cylinder, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        const auto primitive = ParametricGeometry::Create(c.type);
        ASSERT_NE(primitive, nullptr);
        EXPECT_EQ(primitive->Type(), c.type);
        EXPECT_EQ(primitive->Size(), c.size) << static_cast<int>(c.type);
        EXPECT_EQ(primitive->unit, Base::LengthUnitType::MM);
        // A clone must keep the dynamic type, not just the base.
        const auto clone = primitive->Clone();
        EXPECT_EQ(clone->Type(), c.type);
    }
    // 6 is past the six types listed above, so the factory must reject it with an
    // invalid_argument.
    const auto unknown = [] { ParametricGeometry::Create(static_cast<ParametricType>(6)); };
    EXPECT_THROW(unknown(), std::invalid_argument);
    EXPECT_EQ(thrownText(unknown), "Unknown parametric type!");
}

TEST(ParametricGeometryTests, UnitRelabelsNumbersWithoutChangingThem) {
    auto cube = ParametricGeometry::Create(ParametricType::Cube);
    cube->SetLengthUnit(Base::LengthUnitType::Inch);
    const float inch = Base::LengthUnitConverter::GetConversionFactor(Base::LengthUnitType::Inch,
                                                                      Base::LengthUnitType::MM);
    // Size reports the stored numbers scaled by the unit factor, while the stored size stays at 1.
    EXPECT_EQ(cube->Size(), Vector3f::Constant(inch));
    EXPECT_EQ(static_cast<ParametricCube&>(*cube).size, Vector3f(1, 1, 1));
    // Corner 7 sits at +half on every axis, and the positions are scaled like Size.
    EXPECT_EQ(cube->Positions()[7], Vector3f::Constant(0.5f * inch));

    ParametricCylinder cylinder(2, 3);
    cylinder.SetLengthUnit(Base::LengthUnitType::CM);
    // The stored numbers are a radius of 2 and a height of 3; Size reports the diameter, 4, and
    // the height, each times 10 for centimetres, giving 40, 40 and 30.
    EXPECT_EQ(cylinder.Size(), Vector3f(40, 40, 30));
}

TEST(ParametricGeometryTests, PlaneGeometryAndMirroring) {
    ParametricPlane plane(1, 1);
    EXPECT_EQ(plane.Positions(),
              (std::vector<Vector3f>{
                  {-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}}));
    // Every corner shares the plane's +z normal.
    EXPECT_EQ(plane.Normals(), std::vector<Vector3f>(4, Vector3f(0, 0, 1)));
    EXPECT_EQ(plane.Triangles(), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));

    plane.MirrorAlong(Base::Axis::Z);
    EXPECT_EQ(plane.Normal(), Vector3f(0, 0, -1));
    // The whole normal is negated, so its zero x and y turn into -0.
    EXPECT_TRUE(std::signbit(plane.Normal().x()) && std::signbit(plane.Normal().y()));
    // The second and third index of each triangle swap, reversing its winding.
    EXPECT_EQ(plane.Triangles(), (std::vector<uint32_t>{0, 2, 1, 0, 3, 2}));

    // Mirroring along x keeps the normal, reports a negative width, and the flipped winding
    // of the now clockwise corners faces +z again.
    ParametricRectangle rectangle(2, 4);
    rectangle.SetLengthUnit(Base::LengthUnitType::CM);
    rectangle.MirrorAlong(Base::Axis::X);
    // The rectangle was built as 2 by 4; centimetres make that 20 by 40, and the mirror makes the
    // width negative.
    EXPECT_EQ(rectangle.Size(), Vector3f(-20, 40, 0));
    const auto p = rectangle.Positions();
    const auto t = rectangle.Triangles();
    // The cross product of two edges gives the face normal that the winding implies.
    const Vector3f faceNormal = (p[t[1]] - p[t[0]]).cross(p[t[2]] - p[t[0]]);
    EXPECT_GT(faceNormal.z(), 0.0f);

    rectangle.MirrorAlong(Base::Axis::X);
    // The stored half size stays positive; after two mirrors the flipped flag is back off.
    EXPECT_EQ(rectangle.halfWidth, 1.0f);
    EXPECT_FALSE(rectangle.flipped);

    const auto clone = rectangle.Clone();
    // The clone keeps the unit and the stored half size, not only the type.
    const auto& copied = dynamic_cast<const ParametricRectangle&>(*clone);
    EXPECT_EQ(copied.unit, Base::LengthUnitType::CM);
    EXPECT_EQ(copied.halfHeight, 2.0f);
}

TEST(ParametricGeometryTests, CubeFacesAreConsistentAndWindInward) {
    // A box of 2 by 4 by 6 is built from four corners per face, 24 vertices, and two triangles per
    // face, 36 indices.
    ParametricCube cube(Vector3f(2, 4, 6));
    const auto positions = cube.Positions();
    const auto normals = cube.Normals();
    const auto triangles = cube.Triangles();
    ASSERT_EQ(positions.size(), 24u);
    ASSERT_EQ(normals.size(), 24u);
    ASSERT_EQ(triangles.size(), 36u);
    EXPECT_TRUE(std::signbit(normals[0].x()));  // negative normals keep -0 components
    for (size_t v = 0; v < 24; ++v) {
        // Every vertex lies on the face its normal names.
        const Vector3f half(1, 2, 3);
        // A vertex on face n satisfies position·n = half·|n|; for example, +z vertices have z = 3.
        EXPECT_FLOAT_EQ(positions[v].dot(normals[v]), half.dot(normals[v].cwiseAbs())) << v;
    }
    for (size_t i = 0; i < 36; i += 3) {
        const Vector3f& a = positions[triangles[i]];
        const Vector3f cross =
            (positions[triangles[i + 1]] - a).cross(positions[triangles[i + 2]] - a);
        // A negative dot product means every triangle winds against its face's outward normal.
        EXPECT_LT(cross.dot(normals[triangles[i]]), 0.0f) << "triangle " << i / 3;
        EXPECT_EQ(normals[triangles[i]], normals[triangles[i + 1]]);
        EXPECT_EQ(normals[triangles[i]], normals[triangles[i + 2]]);
    }
}

TEST(ParametricGeometryTests, SamplersGiveSignedDistances) {
    ParametricPlane plane(1, 1);
    auto planeSampler = plane.CreateSampler(Eigen::Affine3f::Identity());
    // With the identity, the plane's sample is the point's z: (3,4,5) gives 5.
    EXPECT_EQ(planeSampler->Sample({3, 4, 5}), 5.0f);

    Eigen::Affine3f stretched = Eigen::Affine3f::Identity();
    stretched.translate(Vector3f(0, 0, 1)).scale(Vector3f(1, 1, 2));
    planeSampler = plane.CreateSampler(stretched);
    // The plane's z = 0 maps to world z = 1, and the sample is 4 - 1 = 3; the scale of 2 along z
    // is not divided out.
    EXPECT_EQ(planeSampler->Sample({7, -2, 4}), 3.0f);

    ParametricCube cube(Vector3f(1, 1, 1));
    const auto cubeSampler = cube.CreateSampler(Eigen::Affine3f::Identity());
    // Inside is negative: the centre is 0.5 from every face, a face point gives 0, and x = 1.5 is
    // 1 beyond the face.
    EXPECT_EQ(cubeSampler->Sample({0, 0, 0}), -0.5f);
    EXPECT_EQ(cubeSampler->Sample({0.5f, 0, 0}), 0.0f);
    EXPECT_EQ(cubeSampler->Sample({1.5f, 0, 0}), 1.0f);
    // Outside a corner the distance is the length of the overshoot (0.5, 0.5, 0.5), which is
    // sqrt(3)/2.
    EXPECT_FLOAT_EQ(cubeSampler->Sample({1, 1, 1}), std::sqrt(3.0f) * 0.5f);

    // Distances are measured in the cube's local frame.
    Eigen::Affine3f moved = Eigen::Affine3f::Identity();
    moved.translate(Vector3f(10, 0, 0)).scale(2.0f);
    // World x = 13 maps to local (13 - 10) / 2 = 1.5, one unit past the local face at 0.5, so the
    // answer is 1 rather than the world gap of 2.
    EXPECT_EQ(cube.CreateSampler(moved)->Sample({13, 0, 0}), 1.0f);
}

TEST(ParametricGeometryTests, UnsupportedOperationsThrowNotImplemented) {
    ParametricSphere sphere(0.5f);
    ParametricDisk disk(0.5f);
    ParametricCylinder cylinder(0.5f, 1);
    ParametricRectangle rectangle(1, 1);
    ParametricCube cube(Vector3f(1, 1, 1));
    // Each of these must throw a logic_error with the same text.
    const std::vector<std::function<void()>> calls = {
        [&] { sphere.MirrorAlong(Base::Axis::X); },
        [&] { sphere.Positions(); },
        [&] { sphere.Normals(); },
        [&] { sphere.Triangles(); },
        [&] { sphere.CreateSampler(Eigen::Affine3f::Identity()); },
        [&] { disk.Positions(); },
        [&] { disk.MirrorAlong(Base::Axis::Z); },
        [&] { cylinder.Triangles(); },
        [&] { cylinder.CreateSampler(Eigen::Affine3f::Identity()); },
        [&] { rectangle.CreateSampler(Eigen::Affine3f::Identity()); },
        [&] { cube.MirrorAlong(Base::Axis::Y); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_THROW(calls[i](), std::logic_error) << i;
        EXPECT_EQ(thrownText(calls[i]), "Not implemented!") << i;
    }
    // Size and Clone still work on the sphere; its radius of 0.5 gives a diameter of 1.
    EXPECT_EQ(sphere.Size(), Vector3f(1, 1, 1));
    EXPECT_EQ(sphere.Clone()->Type(), ParametricType::Sphere);
}

}  // namespace
