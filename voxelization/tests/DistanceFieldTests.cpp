// The directly built distance fields against brute force over all triangles, against the volume
// library's conversion (the reference), and the sliced result of both roads on a table of meshes
// and settings.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <variant>

#include "base/tests/TestSupport.h"
#include "geometry/HoleCapping.h"
#include "geometry/LoadingJob.h"
#include "voxelization/ConstantGridsJob.h"
#include "voxelization/DistanceFieldBuilder.h"
#include "voxelization/TraySlicingJob.h"
#include "voxelization/VoxelGrids.h"
#include "voxelization/WrapSupportJob.h"
#include "voxelization/tests/SlicingScene.h"
#include "voxelization/tests/VoxelTestSupport.h"

namespace Voxelization {
namespace {

using Eigen::Vector3d;
using Eigen::Vector3f;
using MeshPtr = std::shared_ptr<Geometry::Mesh>;

// ---- Meshes ----

void append(Geometry::Mesh& mesh, const Geometry::Mesh& part, const Vector3f& offset,
            bool inward = false) {
    const auto base = static_cast<std::uint32_t>(mesh.positions.size());
    for (const Vector3f& p : part.positions) mesh.positions.push_back(p + offset);
    for (std::size_t t = 0; t < part.triangles.size(); t += 3) {
        mesh.triangles.push_back(base + part.triangles[t]);
        mesh.triangles.push_back(base + part.triangles[t + (inward ? 2 : 1)]);
        mesh.triangles.push_back(base + part.triangles[t + (inward ? 1 : 2)]);
    }
    mesh.UpdateBoundingBox();
}

MeshPtr box(const Vector3f& size) { return SlicingTest::boxMesh(size); }
MeshPtr sphere(float radius, int subdivisions = 3) {
    return SlicingTest::sphereMesh(radius, subdivisions);
}

MeshPtr torus(float major, float minor, int around = 32, int across = 16) {
    auto mesh = std::make_shared<Geometry::Mesh>();
    for (int i = 0; i < around; ++i) {
        const double u = 2.0 * M_PI * i / around;
        for (int j = 0; j < across; ++j) {
            const double v = 2.0 * M_PI * j / across;
            const double r = major + minor * std::cos(v);
            mesh->positions.emplace_back(float(r * std::cos(u)), float(r * std::sin(u)),
                                         float(minor * std::sin(v)));
        }
    }
    for (int i = 0; i < around; ++i) {
        for (int j = 0; j < across; ++j) {
            const auto at = [&](int a, int b) {
                return std::uint32_t((a % around) * across + (b % across));
            };
            mesh->triangles.insert(mesh->triangles.end(),
                                   {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j),
                                    at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    mesh->UpdateBoundingBox();
    return mesh;
}

MeshPtr overlappingBoxes() {
    auto mesh = std::make_shared<Geometry::Mesh>();
    append(*mesh, *box({6, 6, 6}), {-1.5f, -1.5f, -1.5f});
    append(*mesh, *box({6, 6, 6}), {1.5f, 1.5f, 1.5f});
    return mesh;
}

// An outer shell with an inward-facing inner shell: a hollow object.
MeshPtr nestedShells(const MeshPtr& outer, const MeshPtr& inner) {
    auto mesh = std::make_shared<Geometry::Mesh>();
    append(*mesh, *outer, Vector3f::Zero());
    append(*mesh, *inner, Vector3f::Zero(), true);
    return mesh;
}

MeshPtr openBox() {
    MeshPtr mesh = box({6, 6, 6});
    mesh->triangles.erase(mesh->triangles.begin() + 6, mesh->triangles.begin() + 12);  // top
    return mesh;
}

MeshPtr flippedEveryTenth(const MeshPtr& source) {
    auto mesh = std::make_shared<Geometry::Mesh>(*source);
    for (std::size_t t = 0; t < mesh->triangles.size(); t += 30) {
        std::swap(mesh->triangles[t + 1], mesh->triangles[t + 2]);
    }
    return mesh;
}

// ---- Brute force ----

double pointTriangleDistance(const Vector3d& p, const Vector3d& a, const Vector3d& b,
                             const Vector3d& c) {
    const Vector3d ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0 && d2 <= 0) return ap.norm();
    const Vector3d bp = p - b;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3) return bp.norm();
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return (ap - ab * (d1 / (d1 - d3))).norm();
    const Vector3d cp = p - c;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6) return cp.norm();
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return (ap - ac * (d2 / (d2 - d6))).norm();
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        return (bp - (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)))).norm();
    }
    const double sum = va + vb + vc;
    return (ap - ab * (vb / sum) - ac * (vc / sum)).norm();
}

struct BruteForce {
    std::vector<Vector3d> points;
    std::vector<std::uint32_t> indices;

    double Distance(const Vector3d& p) const {
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t t = 0; t < indices.size(); t += 3) {
            best =
                std::min(best, pointTriangleDistance(p, points[indices[t]], points[indices[t + 1]],
                                                     points[indices[t + 2]]));
        }
        return best;
    }
    // Generalised winding number: the solid angle of the surface seen from p over 4 pi.
    double Winding(const Vector3d& p) const {
        double sum = 0.0;
        for (std::size_t t = 0; t < indices.size(); t += 3) {
            const Vector3d a = points[indices[t]] - p, b = points[indices[t + 1]] - p,
                           c = points[indices[t + 2]] - p;
            const double la = a.norm(), lb = b.norm(), lc = c.norm();
            const double numerator = a.dot(b.cross(c));
            const double denominator = la * lb * lc + a.dot(b) * lc + b.dot(c) * la + c.dot(a) * lb;
            sum += 2.0 * std::atan2(numerator, denominator);
        }
        return sum / (4.0 * M_PI);
    }
};

// ---- Builder against brute force ----

struct FieldCase {
    const char* name;
    std::function<MeshPtr()> mesh;
    // The mesh that says where inside is, when it differs (the one with its faces unflipped).
    std::function<MeshPtr()> orientedMesh;
    bool separateParts = false;
};

TEST(DistanceFieldBuilder, ValuesAreExactDistancesAndSignsFollowTheWindingNumber) {
    const float voxel = 0.5f;
    const FieldCase cases[] = {
        {"sphere", [] { return sphere(4.0f, 2); }, nullptr},
        {"torus", [] { return torus(4.0f, 1.5f, 16, 8); }, nullptr},
        {"thin wall",
         [] {
             return box({6.0f, 2.0f * 0.5f, 5.0f});
         },
         nullptr},
        {"overlapping boxes", overlappingBoxes, nullptr, true},
        {"nested shells", [] { return nestedShells(sphere(4.5f, 2), sphere(2.5f, 2)); }, nullptr},
        {"sphere with flipped faces", [] { return flippedEveryTenth(sphere(4.0f, 2)); },
         [] { return sphere(4.0f, 2); }},
    };
    // A narrow band is measured directly, a wide one grown from a shell.
    for (const float built : {3.0f, 7.0f})
        for (const FieldCase& test : cases) {
            // Growing the band does not pass from one part to another where they cross; flipped
            // faces are the narrow band's concern.
            if (built > 3.0f && (test.separateParts || test.orientedMesh)) continue;
            SCOPED_TRACE(std::string(test.name) + (built > 3.0f ? ", wide band" : ", narrow band"));
            const MeshPtr mesh = test.mesh();
            const MeshPtr oriented = test.orientedMesh ? test.orientedMesh() : mesh;
            std::vector<openvdb::Vec3s> points;
            BruteForce brute;
            // Off the lattice by an odd amount, so that no face lies on voxel centres.
            const Vector3f offset(0.013f, 0.027f, 0.041f);
            for (const Vector3f& p : mesh->positions) {
                const Vector3f q = (p + offset) / voxel;
                points.emplace_back(q.x(), q.y(), q.z());
                brute.points.push_back(q.cast<double>());
            }
            brute.indices = oriented->triangles;

            DistanceFieldBands bands;
            bands.exterior = built + 1.0f;
            bands.interior = built;
            bands.builtExterior = built;
            bands.builtInterior = built;
            openvdb::util::NullInterrupter interrupter;
            const auto transform = openvdb::math::Transform::createLinearTransform(double(voxel));
            const openvdb::FloatGrid::Ptr grid =
                BuildDistanceField(points, OrientTriangles(mesh->positions, mesh->triangles),
                                   *transform, bands, interrupter);
            EXPECT_FLOAT_EQ(grid->background(), (built + 1.0f) * voxel);

            auto accessor = grid->getConstAccessor();
            const int margin = int(built) + 2;
            const openvdb::Coord lo(int(std::floor(mesh->boundingBox.min.x() / voxel)) - margin,
                                    int(std::floor(mesh->boundingBox.min.y() / voxel)) - margin,
                                    int(std::floor(mesh->boundingBox.min.z() / voxel)) - margin);
            const openvdb::Coord hi(int(std::ceil(mesh->boundingBox.max.x() / voxel)) + margin,
                                    int(std::ceil(mesh->boundingBox.max.y() / voxel)) + margin,
                                    int(std::ceil(mesh->boundingBox.max.z() / voxel)) + margin);
            std::size_t wrongSign = 0, wrongValue = 0, wrongActive = 0, inside = 0;
            double worst = 0.0;
            for (auto it = openvdb::CoordBBox(lo, hi).begin(); it; ++it) {
                const openvdb::Coord c = *it;
                const Vector3d p(c.x(), c.y(), c.z());
                const double distance = brute.Distance(p);
                // The narrow band covers the far field; the wide one looks at its band only.
                if (built > 3.0f && distance > built + 1.0) continue;
                const bool in = std::abs(brute.Winding(p)) > 0.5;
                inside += in ? 1 : 0;
                const float value = accessor.getValue(*it);
                const bool active = accessor.isValueOn(*it);
                if (distance > 1e-3 && (value < 0.0f) != in) ++wrongSign;
                const double band = built;
                if (std::abs(distance - band) > 1e-3 && active != (distance < band)) ++wrongActive;
                if (active) {
                    const double error = std::abs(std::abs(value) / voxel - distance);
                    worst = std::max(worst, error);
                    // Exact within the shell that is measured directly; a grown band keeps within
                    // a tenth of a voxel.
                    if (error > (distance <= 2.0 || built <= 3.0f ? 1e-3 : 0.1)) ++wrongValue;
                } else if (!(std::abs(value) == (in ? built : built + 1.0f) * voxel)) {
                    ++wrongValue;
                }
            }
            EXPECT_GT(inside, 50u);
            EXPECT_EQ(wrongSign, 0u);
            EXPECT_EQ(wrongActive, 0u);
            EXPECT_EQ(wrongValue, 0u) << "largest error " << worst << " voxel";
        }
}

// The mask the constant-grids job builds in place of the print-resolution field: the field's
// active voxels and tiles, true exactly where the field is at or below 0, tiles included.
TEST(DistanceFieldBuilder, InsideMaskIsTheFieldsInsideWithItsTopology) {
    struct Case {
        const char* name;
        std::function<MeshPtr()> mesh;
        float voxel;
    };
    const Case cases[] = {
        {"sphere", [] { return sphere(4.0f); }, 0.1f},
        {"torus", [] { return torus(4.0f, 1.5f); }, 0.05f},
        {"overlapping boxes", overlappingBoxes, 0.1f},
        {"nested shells", [] { return nestedShells(sphere(4.5f), sphere(2.5f)); }, 0.1f},
        // Wider than a lower internal node in every direction and across the root's origin.
        {"large sphere", [] { return sphere(12.0f); }, 0.05f},
    };
    for (const Case& test : cases)
        for (const float band : {1.0f, 3.0f}) {
            SCOPED_TRACE(::testing::Message() << test.name << ", band " << band);
            const MeshPtr mesh = test.mesh();
            std::vector<openvdb::Vec3s> points;
            for (const Vector3f& p : mesh->positions) {
                const Vector3f q = p / test.voxel;
                points.emplace_back(q.x(), q.y(), q.z());
            }
            const std::vector<std::uint32_t> oriented =
                OrientTriangles(mesh->positions, mesh->triangles);
            DistanceFieldBands bands;
            bands.exterior = bands.builtExterior = band;
            bands.interior = bands.builtInterior = band;
            openvdb::util::NullInterrupter interrupter;
            const auto transform =
                openvdb::math::Transform::createLinearTransform(double(test.voxel));
            const openvdb::FloatGrid::Ptr field =
                BuildDistanceField(points, oriented, *transform, bands, interrupter);
            const openvdb::BoolGrid::Ptr built =
                BuildInsideMask(points, oriented, *transform, bands, interrupter);
            const openvdb::BoolGrid::Ptr converted = InsideMask(*field);
            for (const openvdb::BoolGrid::Ptr& mask : {built, converted}) {
                EXPECT_TRUE(mask->tree().hasSameTopology(field->tree()));
                EXPECT_EQ(mask->transform(), field->transform());
                EXPECT_EQ(mask->evalActiveVoxelBoundingBox(), field->evalActiveVoxelBoundingBox());
            }
            // Every voxel and tile of the three trees, in one walk (their nodes are the same).
            std::size_t wrong = 0, insideTiles = 0, values = 0;
            auto f = field->tree().cbeginValueAll();
            auto m = built->tree().cbeginValueAll();
            auto c = converted->tree().cbeginValueAll();
            for (; f && m && c; ++f, ++m, ++c, ++values) {
                const bool expected = 0.0f >= *f;
                if (m.getCoord() != f.getCoord() || m.getLevel() != f.getLevel() ||
                    c.getCoord() != f.getCoord() || *m != expected || *c != expected) {
                    ++wrong;
                }
                if (f.isTileValue() && expected) ++insideTiles;
            }
            EXPECT_FALSE(f || m || c) << "the trees hold different numbers of values";
            EXPECT_FALSE(built->background());
            EXPECT_GT(insideTiles, 50u) << values;
            EXPECT_EQ(wrong, 0u);
        }
}

// ---- Constant grids against the library's conversion ----

struct ReferenceCase {
    const char* name;
    std::function<MeshPtr()> mesh;
    // Where the reference is wrong: inside a cavity (mesh coordinates).
    std::function<bool(const Vector3d&)> cavity;
    bool separateParts = false;
};

std::unique_ptr<ConstantGrids> constantGrids(const Geometry::Mesh& mesh, VoxelizerSettings settings,
                                             bool library) {
    settings.libraryConversion = library;
    ConstantGridsJob job(mesh, settings);
    if (Testing::RunAsJob([&](Base::JobHandle handle) { return job.Run(handle); }) !=
        Base::JobStatus::Completed) {
        return nullptr;
    }
    return job.GetConstantGrids();
}

// The mesh as the constant-grids job places it (the lowest vertices on the print lattice), capped
// and turned consistently, in millimetres.
BruteForce placedMesh(const Geometry::Mesh& mesh, const VoxelizerSettings& settings) {
    const Geometry::HoleCapping::Result capped =
        Geometry::HoleCapping::Cap(mesh.positions, mesh.triangles);
    const auto& positions = capped.holeCount > 0 ? capped.positions : mesh.positions;
    const auto& indices = capped.holeCount > 0 ? capped.indices : mesh.triangles;
    const Vector3f& print = settings.voxelSize;
    const Vector3f& min = mesh.boundingBox.min;
    BruteForce brute;
    for (const Vector3f& p : positions) {
        Vector3f q;
        for (int a = 0; a < 3; ++a) {
            const float anchor = print[a] * std::round(min[a] / print[a]);
            q[a] = std::max(p[a] + (anchor - min[a] - print[a] / 100.0f), anchor);
        }
        brute.points.push_back(q.cast<double>());
    }
    brute.indices = OrientTriangles(positions, indices);
    return brute;
}

struct Comparison {
    std::size_t compared = 0;
    // Where the two roads differ, and which of them brute force takes side with.
    std::size_t signDiffers = 0;
    std::size_t valueDiffers = 0;
    std::size_t oursWrong = 0;
    double largestDifference = 0.0;
};

// Calls visit(voxel, position in mm) for the voxels of the active box of both grids (tiles
// included) outside the cavity, leaving out those where the reference is within a thousandth of
// a voxel of the surface (too close to tell a side).
template <class Ours, class Visit>
void forComparedVoxels(const Ours& ours, const openvdb::FloatGrid& reference,
                       const std::function<bool(const Vector3d&)>& cavity, Visit visit) {
    const double voxel = ours.voxelSize().x();
    openvdb::CoordBBox box = ours.evalActiveVoxelBoundingBox();
    box.expand(reference.evalActiveVoxelBoundingBox());
    auto b = reference.getConstAccessor();
    for (auto it = box.begin(); it; ++it) {
        if (std::abs(b.getValue(*it)) < 1e-3 * voxel) continue;
        const openvdb::Vec3d world = ours.indexToWorld(*it);
        const Vector3d p(world.x(), world.y(), world.z());
        if (cavity && cavity(p)) continue;
        visit(*it, p);
    }
}

// Signs over the active box of both grids (tiles included) and values where both are active.
// Where they differ, brute force over the placed mesh decides.
Comparison compareFields(const openvdb::FloatGrid& ours, const openvdb::FloatGrid& reference,
                         const std::function<bool(const Vector3d&)>& cavity,
                         const BruteForce& brute) {
    Comparison result;
    const double voxel = ours.voxelSize().x();
    auto a = ours.getConstAccessor();
    auto b = reference.getConstAccessor();
    forComparedVoxels(ours, reference, cavity, [&](const openvdb::Coord& c, const Vector3d& p) {
        const float x = a.getValue(c), y = b.getValue(c);
        if (std::abs(x) < 1e-3 * voxel) return;
        ++result.compared;
        if ((x < 0.0f) != (y < 0.0f)) {
            ++result.signDiffers;
            if ((x < 0.0f) != (std::abs(brute.Winding(p)) > 0.5)) ++result.oursWrong;
            return;
        }
        if (a.isValueOn(c) && b.isValueOn(c)) {
            const double difference = std::abs(double(x) - double(y)) / voxel;
            result.largestDifference = std::max(result.largestDifference, difference);
            if (difference > 0.1) {
                ++result.valueDiffers;
                if (std::abs(std::abs(x) - brute.Distance(p)) > 1e-3 * voxel) ++result.oursWrong;
            }
        }
    });
    return result;
}

// Inside and outside of our boundary mask against the reference's boundary field, the same way.
Comparison compareInside(const openvdb::BoolGrid& ours, const openvdb::FloatGrid& reference,
                         const std::function<bool(const Vector3d&)>& cavity,
                         const BruteForce& brute) {
    Comparison result;
    auto a = ours.getConstAccessor();
    auto b = reference.getConstAccessor();
    forComparedVoxels(ours, reference, cavity, [&](const openvdb::Coord& c, const Vector3d& p) {
        ++result.compared;
        const bool in = a.getValue(c);
        if (in != (b.getValue(c) < 0.0f)) {
            ++result.signDiffers;
            if (in != (std::abs(brute.Winding(p)) > 0.5)) ++result.oursWrong;
        }
    });
    return result;
}

TEST(DistanceFieldBuilder, ConstantGridsMatchTheLibrarysConversionOrBruteForce) {
    Init();
    // The reference fills the cavity and, inside its interior band around it, measures from the
    // outer surface only.
    auto nearCavity = [](double radius) {
        return [radius](const Vector3d& p) { return p.norm() < radius + 1.25 + 0.25; };
    };
    const ReferenceCase cases[] = {
        {"sphere", [] { return sphere(4.0f); }, nullptr},
        {"torus", [] { return torus(4.0f, 1.5f); }, nullptr},
        {"thin wall",
         [] {
             return box({6.0f, 0.5f, 5.0f});
         },
         nullptr},
        {"overlapping boxes", overlappingBoxes, nullptr, true},
        {"nested shells", [] { return nestedShells(sphere(4.5f), sphere(2.5f)); }, nearCavity(2.5)},
        {"open box", openBox, nullptr},
        {"sphere with flipped faces", [] { return flippedEveryTenth(sphere(4.0f)); }, nullptr},
    };
    VoxelizerSettings settings;
    settings.sdfVoxelSize = Vector3f::Constant(0.25f);
    settings.voxelSize = Vector3f::Constant(0.2f);
    for (const ReferenceCase& test : cases) {
        SCOPED_TRACE(test.name);
        const MeshPtr mesh = test.mesh();
        const auto ours = constantGrids(*mesh, settings, false);
        const auto reference = constantGrids(*mesh, settings, true);
        ASSERT_TRUE(ours && reference);
        const BruteForce brute = placedMesh(*mesh, settings);
        const Comparison coarse =
            compareFields(*ours->distanceField, *reference->distanceField, test.cavity, brute);
        const Comparison boundary =
            compareInside(*ours->distanceFieldBoundaryInside, *reference->distanceFieldBoundary,
                          test.cavity, brute);
        std::printf(
            "%-26s coarse: %6zu voxels, %3zu signs and %4zu values (largest %.3f voxel) "
            "differ (%zu not as brute force); boundary: %6zu voxels, %3zu signs differ\n",
            test.name, coarse.compared, coarse.signDiffers, coarse.valueDiffers,
            coarse.largestDifference, coarse.oursWrong, boundary.compared, boundary.signDiffers);
        // The halftoning box, and with it the layers' seeds, starts where the reference's does.
        EXPECT_EQ(ours->distanceFieldBoundaryInside->evalActiveVoxelBoundingBox(),
                  reference->distanceFieldBoundary->evalActiveVoxelBoundingBox());
        EXPECT_GT(coarse.compared, 1000u);
        // Where the roads differ, brute force sides with ours; the reference misses a few signs
        // next to faces that pass close to voxel centres, and measures from the outer surface
        // only where parts overlap.
        // Except next to where separate parts cross: growing the wide band from closest
        // triangles does not always pass from one part to the other there.
        if (test.separateParts) {
            EXPECT_LE(double(coarse.oursWrong), 1e-3 * double(coarse.compared));
        } else {
            EXPECT_EQ(coarse.oursWrong, 0u);
        }
        EXPECT_EQ(boundary.oursWrong, 0u);
        EXPECT_LE(double(coarse.signDiffers), 1e-3 * double(coarse.compared));
        EXPECT_LE(double(boundary.signDiffers), 2e-3 * double(boundary.compared));
    }
}

TEST(DistanceFieldBuilder, SphereWithFlippedFacesGivesTheSphereFields) {
    Init();
    VoxelizerSettings settings;
    settings.sdfVoxelSize = Vector3f::Constant(0.25f);
    settings.voxelSize = Vector3f::Constant(0.2f);
    const MeshPtr proper = sphere(4.0f);
    const auto expected = constantGrids(*proper, settings, false);
    const auto flipped = constantGrids(*flippedEveryTenth(proper), settings, false);
    ASSERT_TRUE(expected && flipped);
    EXPECT_TRUE(flipped->distanceField->tree().hasSameTopology(expected->distanceField->tree()));
    std::size_t differ = 0;
    auto accessor = expected->distanceField->getConstAccessor();
    for (auto it = flipped->distanceField->cbeginValueAll(); it; ++it) {
        if (it.isVoxelValue() && *it != accessor.getValue(it.getCoord())) ++differ;
    }
    EXPECT_EQ(differ, 0u);
}

// ---- The sliced result ----

struct SlicedCase {
    const char* name;
    std::function<MeshPtr()> mesh;
    std::function<bool(const Vector3d&)> cavity;
};

struct SettingsCase {
    const char* name;
    std::vector<double> ratios;
    WrappingSettings wrapping;
    SupportSettings support;
    Materials::ElephantFootSettings foot;
};

struct Sliced {
    LabelGrid::ConstPtr labels;
    std::shared_ptr<LabelGrid> wrap;
    Vector3f localOffset;
};

Sliced slice(const MeshPtr& mesh, const SettingsCase& setup, bool library) {
    SceneGraph::MasterSceneGraph master;
    auto edit = master.Edit();
    const Vector3f position(60, 60, mesh->boundingBox.Extent().z() * 0.5f);
    const auto id =
        SlicingTest::addModel(edit, edit.RootId(), "model", mesh, position, position, setup.ratios);
    master.Commit(edit);

    SlicingSettings settings = SlicingTest::coarseSettings(0.25f);
    settings.halftoning.materialConfig.elephantFoot = setup.foot;
    settings.voxelizer.libraryConversion = library;
    if (!library) LimitDistanceFieldReach(settings, setup.wrapping);
    TraySlicingJob tray(master.Read(), settings);
    Sliced result;
    if (SlicingTest::runJob([&](Base::JobHandle handle) { return tray.Run(handle); }).status !=
        Base::JobStatus::Completed) {
        return result;
    }
    auto scene = tray.GetSceneGraph();
    auto& grids = *Component::EditVoxelGridsComponent(scene->EditNode(id)).voxelGrids;
    if (SlicingTest::runJob([&](Base::JobHandle handle) {
            return WrapSupportJob(handle, setup.wrapping, setup.support, grids);
        }).status != Base::JobStatus::Completed) {
        return result;
    }
    result.labels = Voxelization::WithStoredLabels(grids.GetVersionedGridsNewest().labelGrid);
    result.wrap = grids.GetWrapSupportGrid();
    result.localOffset = grids.LocalSpaceOffset();
    return result;
}

struct LabelDifferences {
    std::size_t total = 0;
    // Of the voxels labelled on one road only, outside the elephant foot's layers: those where
    // brute force sides with the reference (beyond a thousandth of a voxel from the surface).
    std::size_t oursWrong = 0;
};

// Voxels whose label (or absence of one) differs, outside the cavity. With a placed mesh, voxels
// labelled on one road only are checked against brute force.
LabelDifferences differingVoxels(const LabelGrid& ours, const LabelGrid& reference,
                                 const std::function<bool(const Vector3d&)>& cavity,
                                 const Vector3f& localOffset, const BruteForce* placed,
                                 double footTop) {
    openvdb::CoordBBox box = ours.evalActiveVoxelBoundingBox();
    box.expand(reference.evalActiveVoxelBoundingBox());
    auto a = ours.getConstAccessor();
    auto b = reference.getConstAccessor();
    const double voxel = ours.voxelSize().x();
    LabelDifferences result;
    for (auto it = box.begin(); it; ++it) {
        const bool onA = a.isValueOn(*it), onB = b.isValueOn(*it);
        if (onA == onB && (!onA || a.getValue(*it) == b.getValue(*it))) continue;
        const openvdb::Vec3d world = ours.indexToWorld(*it);
        const Vector3d local(world.x(), world.y(), world.z());
        if (cavity && cavity(local - localOffset.cast<double>())) continue;
        ++result.total;
        if (placed == nullptr || world.z() < footTop) continue;
        if (onA == onB) {
            ++result.oursWrong;  // a different label: the layers' seeds would be off
        } else if (onA != (std::abs(placed->Winding(local)) > 0.5) &&
                   placed->Distance(local) > 1e-3 * voxel) {
            ++result.oursWrong;
        }
    }
    return result;
}

TEST(DistanceFieldBuilder, SlicedLabelsAndShellsMatchTheReferenceRoad) {
    Init();
    const std::filesystem::path data(LUMETRA_TESTDATA_DIR);
    const SlicedCase meshes[] = {
        {"spot", [&] { return Testing::LoadScaledMesh(data / "spot" / "spot.obj", 8.0f); },
         nullptr},
        {"bunny", [&] { return Testing::LoadScaledMesh(data / "bunny" / "bunny.obj", 8.0f); },
         nullptr},
        {"sphere", [] { return sphere(3.0f); }, nullptr},
        {"torus", [] { return torus(3.0f, 1.0f); }, nullptr},
        {"thin wall",
         [] {
             return box({5.0f, 0.5f, 4.0f});
         },
         nullptr},
        {"overlapping boxes", overlappingBoxes, nullptr},
        {"nested shells", [] { return nestedShells(sphere(3.5f), sphere(2.0f)); },
         [](const Vector3d& p) { return p.norm() < 2.0 + 0.75; }},
        {"open box", openBox, nullptr},
    };
    const SettingsCase settings[] = {
        {"one material", {1, 0, 0, 0}, {}, {}, {}},
        {"three materials", {0.5, 0.3, 0.2, 0}, {}, {}, {}},
        {"clear shell and support", {0.5, 0.5, 0, 0}, {0.5f, 0.5f}, {}, {}},
        {"support below", {1, 0, 0, 0}, {}, {1, 0}, {}},
        {"elephant foot", {1, 0, 0, 0}, {}, {}, {4.0f, 0.5f, 1.0f}},
    };
    for (const SlicedCase& meshCase : meshes) {
        const MeshPtr mesh = meshCase.mesh();
        ASSERT_TRUE(mesh) << meshCase.name;
        for (const SettingsCase& setup : settings) {
            SCOPED_TRACE(std::string(meshCase.name) + ", " + setup.name);
            const Sliced ours = slice(mesh, setup, false);
            const Sliced reference = slice(mesh, setup, true);
            ASSERT_TRUE(ours.labels && reference.labels && ours.wrap && reference.wrap);
            // Brute force looks at the labels of the first settings; the others label the
            // same voxels.
            BruteForce placed;
            if (&setup == &settings[0]) {
                Geometry::Mesh placedInput = *mesh;
                for (Vector3f& p : placedInput.positions) p += ours.localOffset;
                placedInput.UpdateBoundingBox();
                placed = placedMesh(placedInput, SlicingTest::coarseSettings(0.25f).voxelizer);
            }
            const double footTop = setup.foot.heightMM > 0.0f ? setup.foot.heightMM : -1e9;
            const LabelDifferences labels =
                differingVoxels(*ours.labels, *reference.labels, meshCase.cavity, ours.localOffset,
                                &setup == &settings[0] ? &placed : nullptr, footTop);
            const LabelDifferences shell = differingVoxels(
                *ours.wrap, *reference.wrap, meshCase.cavity, ours.localOffset, nullptr, 0.0);
            const auto objectVoxels = std::size_t(ours.labels->activeVoxelCount());
            const auto shellVoxels = std::size_t(ours.wrap->activeVoxelCount());
            std::printf("%-18s %-24s %6zu of %6zu labels and %5zu of %6zu shell voxels differ\n",
                        meshCase.name, setup.name, labels.total, objectVoxels, shell.total,
                        shellVoxels);
            EXPECT_GT(objectVoxels, 500u);
            // Labels differ only where the reference takes a voxel next to the surface for the
            // wrong side; the shells follow those voxels and the reference's values.
            EXPECT_EQ(labels.oursWrong, 0u);
            EXPECT_LE(double(labels.total), 0.02 * double(objectVoxels));
            EXPECT_LE(double(shell.total), 0.02 * double(shellVoxels) + 100.0);
        }
    }
}

// A hollow box prints the volume between its walls, not the whole box.
TEST(DistanceFieldBuilder, HollowObjectPrintsTheVolumeBetweenItsShells) {
    Init();
    const MeshPtr hollow = nestedShells(box({8, 8, 8}), box({5, 5, 5}));
    const SettingsCase setup{"one material", {1, 0, 0, 0}, {}, {}, {}};
    const Sliced sliced = slice(hollow, setup, false);
    ASSERT_TRUE(sliced.labels);
    const double voxelVolume = 0.25 * 0.25 * 0.25;
    const double printed = double(sliced.labels->activeVoxelCount()) * voxelVolume;
    const double expected = 8.0 * 8.0 * 8.0 - 5.0 * 5.0 * 5.0;
    EXPECT_NEAR(printed, expected, expected * 0.01);
}

// ---- Copies of triangles ----

// The mesh's triangles `copies` times over; every `opposite`-th triangle (0: none) also gets a
// pair of copies that run opposite ways, which cancel each other.
MeshPtr repeated(const MeshPtr& source, int copies, int opposite = 0) {
    auto mesh = std::make_shared<Geometry::Mesh>();
    mesh->positions = source->positions;
    const std::vector<std::uint32_t>& t = source->triangles;
    for (int copy = 0; copy < copies; ++copy) {
        mesh->triangles.insert(mesh->triangles.end(), t.begin(), t.end());
    }
    for (std::size_t i = 0; opposite > 0 && i < t.size(); i += 3 * std::size_t(opposite)) {
        mesh->triangles.insert(mesh->triangles.end(), {t[i], t[i + 1], t[i + 2]});
        mesh->triangles.insert(mesh->triangles.end(), {t[i], t[i + 2], t[i + 1]});
    }
    mesh->UpdateBoundingBox();
    return mesh;
}

openvdb::FloatGrid::Ptr fieldOf(const Geometry::Mesh& mesh, float voxel, float band) {
    std::vector<openvdb::Vec3s> points;
    for (const Vector3f& p : mesh.positions)
        points.emplace_back(p.x() / voxel, p.y() / voxel, p.z() / voxel);
    DistanceFieldBands bands;
    bands.exterior = bands.builtExterior = band;
    bands.interior = bands.builtInterior = band;
    openvdb::util::NullInterrupter interrupter;
    const auto transform = openvdb::math::Transform::createLinearTransform(double(voxel));
    return BuildDistanceField(points, OrientTriangles(mesh.positions, mesh.triangles), *transform,
                              bands, interrupter);
}

// Copies of a triangle add nothing to a surface: the field is that of one copy, voxel for voxel,
// in a narrow and in a grown band.
TEST(DistanceFieldBuilder, CopiesOfTrianglesGiveTheFieldOfOneCopy) {
    struct Case {
        const char* name;
        MeshPtr mesh;
        MeshPtr single;
    };
    const MeshPtr ball = sphere(4.0f, 2);
    const MeshPtr cube = box({4.0f, 3.0f, 2.0f});
    const Case cases[] = {
        {"sphere three times over", repeated(ball, 3), ball},
        {"sphere with cancelling pairs", repeated(ball, 1, 7), ball},
        {"box 500 times over with cancelling pairs", repeated(cube, 500, 2), cube},
    };
    for (const float band : {3.0f, 6.0f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", band " + std::to_string(band));
            const openvdb::FloatGrid::Ptr expected = fieldOf(*c.single, 0.5f, band);
            const openvdb::FloatGrid::Ptr field = fieldOf(*c.mesh, 0.5f, band);
            EXPECT_EQ(field->activeVoxelCount(), expected->activeVoxelCount());
            std::size_t differences = 0;
            auto other = expected->getConstAccessor();
            for (auto it = field->cbeginValueOn(); it; ++it) {
                if (!other.isValueOn(it.getCoord()) || other.getValue(it.getCoord()) != *it) {
                    ++differences;
                }
            }
            EXPECT_EQ(differences, 0u);
        }
    }
}

// Building the field of 100,000 copies of a box holds what one copy holds plus the mesh and its
// working copies: it succeeds within 512 MiB more address space than the process has mapped, in
// a child process of its own where the limit cannot harm the other tests.
TEST(DistanceFieldBuilder, CopiesOfTrianglesCostNoMoreMemoryThanTheMesh) {
    const MeshPtr cube = box({8.0f, 8.0f, 8.0f});
    if (std::getenv("LUMETRA_COPIES_CHILD") != nullptr) {
        const MeshPtr mesh = repeated(cube, 100000);
        const rlim_t limit = rlim_t(TestSupport::MappedBytes() + (std::uint64_t(512) << 20));
        const rlimit bound{limit, limit};
        ASSERT_EQ(setrlimit(RLIMIT_AS, &bound), 0);
        const openvdb::FloatGrid::Ptr field = fieldOf(*mesh, 0.25f, 3.0f);
        EXPECT_EQ(field->activeVoxelCount(), fieldOf(*cube, 0.25f, 3.0f)->activeVoxelCount());
        return;
    }
    const int status = TestSupport::RunTestInChild(
        "LUMETRA_COPIES_CHILD",
        "DistanceFieldBuilder.CopiesOfTrianglesCostNoMoreMemoryThanTheMesh");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

}  // namespace
}  // namespace Voxelization
