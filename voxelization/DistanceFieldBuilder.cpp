#include "voxelization/DistanceFieldBuilder.h"

#include <openvdb/tools/SignedFloodFill.h>
#include <Eigen/Geometry>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "geometry/VertexJoiner.h"

namespace Voxelization {

namespace {

using Vec3f = openvdb::Vec3f;
using Vec3d = openvdb::Vec3d;
using FloatLeaf = openvdb::FloatTree::LeafNodeType;

constexpr int LeafLog = 3;
constexpr int LeafDim = 1 << LeafLog;
constexpr int LeafVoxels = LeafDim * LeafDim * LeafDim;
// Every value is lowered by this much (mm), as the library's conversion does: faces often lie
// exactly on the lattice, and a voxel exactly one band width outside a face then stays in the
// band, and one exactly a shell's thickness away falls within the shell, on both roads.
constexpr double ValueOffsetMM = 1e-7;

// Corners in double precision: distances near a face stay exact to well below a millionth of a
// voxel, so ties at the band's edge come out as in the library's conversion.
struct Triangle {
    Vec3d a, b, c;
    Vec3f lo, hi;
    // Unit normal; zero for a degenerate triangle.
    Vec3d normal;
    bool degenerate = false;
};

double segmentDistanceSquared(const Vec3d& p, const Vec3d& a, const Vec3d& b) {
    const Vec3d ab = b - a;
    const Vec3d ap = p - a;
    const double length = ab.dot(ab);
    double t = length > 0.0 ? ap.dot(ab) / length : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return (ap - ab * t).lengthSqr();
}

// Squared distance from p to the closest point of the triangle (by its Voronoi regions).
double distanceSquared(const Vec3d& p, const Triangle& t) {
    if (t.degenerate) {
        return std::min({segmentDistanceSquared(p, t.a, t.b), segmentDistanceSquared(p, t.b, t.c),
                         segmentDistanceSquared(p, t.c, t.a)});
    }
    const Vec3d ab = t.b - t.a;
    const Vec3d ac = t.c - t.a;
    const Vec3d ap = p - t.a;
    const double d1 = ab.dot(ap);
    const double d2 = ac.dot(ap);
    if (d1 <= 0.0 && d2 <= 0.0) return ap.lengthSqr();
    const Vec3d bp = p - t.b;
    const double d3 = ab.dot(bp);
    const double d4 = ac.dot(bp);
    if (d3 >= 0.0 && d4 <= d3) return bp.lengthSqr();
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
        const double v = d1 / (d1 - d3);
        return (ap - ab * v).lengthSqr();
    }
    const Vec3d cp = p - t.c;
    const double d5 = ab.dot(cp);
    const double d6 = ac.dot(cp);
    if (d6 >= 0.0 && d5 <= d6) return cp.lengthSqr();
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
        const double w = d2 / (d2 - d6);
        return (ap - ac * w).lengthSqr();
    }
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return (bp - (t.c - t.b) * w).lengthSqr();
    }
    const double sum = va + vb + vc;
    if (!(sum > 0.0)) {
        return std::min({segmentDistanceSquared(p, t.a, t.b), segmentDistanceSquared(p, t.b, t.c),
                         segmentDistanceSquared(p, t.c, t.a)});
    }
    const double v = vb / sum;
    const double w = vc / sum;
    return (ap - ab * v - ac * w).lengthSqr();
}

// a * b - c * d with the sign of the exact result (Kahan's difference of products).
double differenceOfProducts(double a, double b, double c, double d) {
    const double w = c * d;
    const double e = std::fma(-c, d, w);
    const double f = std::fma(a, b, -w);
    return f + e;
}

// Side of the column (x, y) against the projected edge p -> q: positive on its left. The edge is
// always evaluated from the same end, so two triangles sharing it see opposite signs exactly.
double edgeSide(const Vec3d& p, const Vec3d& q, int x, int y) {
    const bool forward = p.x() < q.x() || (p.x() == q.x() && p.y() < q.y());
    const Vec3d& from = forward ? p : q;
    const Vec3d& to = forward ? q : p;
    const double side = differenceOfProducts(
        double(to.x()) - double(from.x()), double(y) - double(from.y()),
        double(to.y()) - double(from.y()), double(x) - double(from.x()));
    return forward ? side : -side;
}

struct Crossing {
    double z;
    int winding;
};

std::uint64_t tileKey(int tx, int ty) {
    return (std::uint64_t(std::uint32_t(tx)) << 32) | std::uint64_t(std::uint32_t(ty));
}
int tileX(std::uint64_t key) { return int(std::int32_t(std::uint32_t(key >> 32))); }
int tileY(std::uint64_t key) { return int(std::int32_t(std::uint32_t(key & 0xffffffffu))); }

struct TileEntry {
    std::uint64_t key;
    std::uint32_t triangle;
    bool operator<(const TileEntry& other) const {
        return key < other.key || (key == other.key && triangle < other.triangle);
    }
};

// Voxel range [lo, hi] of whole coordinates within reach of the interval [min, max].
void voxelRange(float min, float max, float reach, int& lo, int& hi) {
    lo = int(std::ceil(double(min) - reach));
    hi = int(std::floor(double(max) + reach));
}

class Builder {
public:
    Builder(const std::vector<openvdb::Vec3s>& points, const std::vector<std::uint32_t>& indices,
            const openvdb::math::Transform& transform, const DistanceFieldBands& bands,
            openvdb::util::NullInterrupter& interrupter)
        : points(points), indices(indices), bands(bands), interrupter(interrupter) {
        scale = float(transform.voxelSize()[0]);
        exteriorWidth = bands.exterior * scale;
        interiorWidth = bands.interior * scale;
        builtExteriorWidth = double(bands.builtExterior) * scale;
        builtInteriorWidth = double(bands.builtInterior) * scale;
        reach = std::max(bands.builtExterior, bands.builtInterior) + 1e-3f;
    }

    openvdb::FloatGrid::Ptr Build(const openvdb::math::Transform& transform);

private:
    void prepareTriangles();
    void binTriangles();
    void buildTile(std::size_t tile, std::vector<FloatLeaf*>& leaves) const;
    FloatLeaf* buildLeaf(const openvdb::Coord& origin, const std::vector<std::uint32_t>& candidates,
                         const std::array<std::vector<Crossing>, LeafDim * LeafDim>& columns) const;
    void columnCrossings(const Triangle& triangle, int x0, int y0,
                         std::array<std::vector<Crossing>, LeafDim * LeafDim>& columns) const;

    const std::vector<openvdb::Vec3s>& points;
    const std::vector<std::uint32_t>& indices;
    DistanceFieldBands bands;
    openvdb::util::NullInterrupter& interrupter;
    float scale = 1.0f;
    float exteriorWidth = 0.0f;
    float interiorWidth = 0.0f;
    double builtExteriorWidth = 0.0;
    double builtInteriorWidth = 0.0;
    // Triangles are looked at for voxels this close to their box (voxels).
    float reach = 0.0f;

    std::vector<Triangle> triangles;
    std::vector<TileEntry> entries;
    std::vector<std::size_t> tileStarts;
    bool stopped = false;
};

void Builder::prepareTriangles() {
    triangles.resize(indices.size() / 3);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, triangles.size(), 4096),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              Triangle& t = triangles[i];
                              const Vec3f& a = points[indices[3 * i]];
                              const Vec3f& b = points[indices[3 * i + 1]];
                              const Vec3f& c = points[indices[3 * i + 2]];
                              t.a = Vec3d(a);
                              t.b = Vec3d(b);
                              t.c = Vec3d(c);
                              t.lo = minComponent(minComponent(a, b), c);
                              t.hi = maxComponent(maxComponent(a, b), c);
                              const Vec3d normal = (t.b - t.a).cross(t.c - t.a);
                              const double length = normal.length();
                              t.degenerate = !(length > 0.0);
                              t.normal = t.degenerate ? Vec3d(0.0) : normal / length;
                          }
                      });
}

// Every triangle goes to each column of leaves (8 x 8 voxel columns) its reach touches.
void Builder::binTriangles() {
    std::vector<std::size_t> counts(triangles.size() + 1, 0);
    auto tileRange = [&](const Triangle& t, int& tx0, int& tx1, int& ty0, int& ty1) {
        int x0, x1, y0, y1;
        voxelRange(t.lo.x(), t.hi.x(), reach, x0, x1);
        voxelRange(t.lo.y(), t.hi.y(), reach, y0, y1);
        tx0 = x0 >> LeafLog;
        tx1 = x1 >> LeafLog;
        ty0 = y0 >> LeafLog;
        ty1 = y1 >> LeafLog;
    };
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, triangles.size(), 4096),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              int tx0, tx1, ty0, ty1;
                              tileRange(triangles[i], tx0, tx1, ty0, ty1);
                              counts[i + 1] = std::size_t(tx1 - tx0 + 1) * std::size_t(ty1 - ty0 + 1);
                          }
                      });
    for (std::size_t i = 0; i < triangles.size(); ++i) counts[i + 1] += counts[i];
    entries.resize(counts.back());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, triangles.size(), 4096),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              int tx0, tx1, ty0, ty1;
                              tileRange(triangles[i], tx0, tx1, ty0, ty1);
                              std::size_t at = counts[i];
                              for (int tx = tx0; tx <= tx1; ++tx) {
                                  for (int ty = ty0; ty <= ty1; ++ty) {
                                      entries[at++] = {tileKey(tx, ty), std::uint32_t(i)};
                                  }
                              }
                          }
                      });
    tbb::parallel_sort(entries.begin(), entries.end());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i == 0 || entries[i].key != entries[i - 1].key) tileStarts.push_back(i);
    }
    tileStarts.push_back(entries.size());
}

// Crossings of the triangle with the voxel columns of the tile at (x0, y0) that its projection
// covers. Columns on a shared edge or vertex count for exactly one of the triangles around it.
void Builder::columnCrossings(const Triangle& t, int x0, int y0,
                              std::array<std::vector<Crossing>, LeafDim * LeafDim>& columns) const {
    const double area = differenceOfProducts(
        double(t.b.x()) - double(t.a.x()), double(t.c.y()) - double(t.a.y()),
        double(t.b.y()) - double(t.a.y()), double(t.c.x()) - double(t.a.x()));
    if (area == 0.0) return;
    const int orientation = area > 0.0 ? 1 : -1;
    const int xBegin = std::max(x0, int(std::ceil(t.lo.x())));
    const int xEnd = std::min(x0 + LeafDim - 1, int(std::floor(t.hi.x())));
    const int yBegin = std::max(y0, int(std::ceil(t.lo.y())));
    const int yEnd = std::min(y0 + LeafDim - 1, int(std::floor(t.hi.y())));
    if (xBegin > xEnd || yBegin > yEnd) return;
    const Vec3d* corners[3] = {&t.a, &t.b, &t.c};
    for (int x = xBegin; x <= xEnd; ++x) {
        for (int y = yBegin; y <= yEnd; ++y) {
            double weights[3];
            bool inside = true;
            for (int e = 0; e < 3 && inside; ++e) {
                const Vec3d& p = *corners[e];
                const Vec3d& q = *corners[(e + 1) % 3];
                const double side = orientation * edgeSide(p, q, x, y);
                if (side < 0.0) {
                    inside = false;
                } else if (side == 0.0) {
                    // On the edge: the column belongs to the side a tiny shift along +x (then +y)
                    // moves it into.
                    const double dx = orientation * (double(q.x()) - double(p.x()));
                    const double dy = orientation * (double(q.y()) - double(p.y()));
                    inside = dy < 0.0 || (dy == 0.0 && dx > 0.0);
                }
                // The weight of a corner is the side of the edge opposite it.
                weights[(e + 2) % 3] = side;
            }
            if (!inside) continue;
            const double sum = weights[0] + weights[1] + weights[2];
            double z = double(t.a.z());
            if (sum > 0.0) {
                z = (weights[0] * t.a.z() + weights[1] * t.b.z() + weights[2] * t.c.z()) / sum;
            }
            columns[std::size_t((x - x0) + LeafDim * (y - y0))].push_back({z, orientation});
        }
    }
}

FloatLeaf* Builder::buildLeaf(const openvdb::Coord& origin,
                              const std::vector<std::uint32_t>& candidates,
                              const std::array<std::vector<Crossing>, LeafDim * LeafDim>& columns)
    const {
    std::array<double, LeafVoxels> distance;
    distance.fill(std::numeric_limits<double>::infinity());
    const float reachSquared = reach * reach;
    const int ox = origin.x(), oy = origin.y(), oz = origin.z();
    for (std::uint32_t index : candidates) {
        const Triangle& t = triangles[index];
        int x0, x1, y0, y1, z0, z1;
        voxelRange(t.lo.x(), t.hi.x(), reach, x0, x1);
        voxelRange(t.lo.y(), t.hi.y(), reach, y0, y1);
        voxelRange(t.lo.z(), t.hi.z(), reach, z0, z1);
        x0 = std::max(x0, ox);
        x1 = std::min(x1, ox + LeafDim - 1);
        y0 = std::max(y0, oy);
        y1 = std::min(y1, oy + LeafDim - 1);
        z0 = std::max(z0, oz);
        z1 = std::min(z1, oz + LeafDim - 1);
        for (int x = x0; x <= x1; ++x) {
            const float bx = std::max({t.lo.x() - float(x), float(x) - t.hi.x(), 0.0f});
            for (int y = y0; y <= y1; ++y) {
                const float by = std::max({t.lo.y() - float(y), float(y) - t.hi.y(), 0.0f});
                const float bxy = bx * bx + by * by;
                if (bxy > reachSquared) continue;
                const int row = ((x - ox) << (2 * LeafLog)) + ((y - oy) << LeafLog) - oz;
                // Only voxels within reach of the triangle's plane can be within reach of it.
                int zBegin = z0, zEnd = z1;
                if (std::abs(t.normal.z()) > 1e-6) {
                    const double centre =
                        t.a.z() - (t.normal.x() * (x - t.a.x()) + t.normal.y() * (y - t.a.y())) /
                                      t.normal.z();
                    const double half = double(reach) / std::abs(t.normal.z());
                    zBegin = std::max(zBegin, int(std::ceil(centre - half)));
                    zEnd = std::min(zEnd, int(std::floor(centre + half)));
                }
                for (int z = zBegin; z <= zEnd; ++z) {
                    const float bz = std::max({t.lo.z() - float(z), float(z) - t.hi.z(), 0.0f});
                    double& best = distance[std::size_t(row + z)];
                    // The box of the triangle is never farther than the triangle.
                    const float bound = bxy + bz * bz;
                    if (double(bound) >= best || bound > reachSquared) continue;
                    const double d = distanceSquared(Vec3d(x, y, z), t);
                    if (d < best) best = d;
                }
            }
        }
    }

    std::array<bool, LeafVoxels> active;
    std::array<float, LeafVoxels> values;
    bool anyActive = false;
    for (int x = 0; x < LeafDim; ++x) {
        for (int y = 0; y < LeafDim; ++y) {
            const std::vector<Crossing>& column = columns[std::size_t(x + LeafDim * y)];
            // Crossings are sorted from the top down: the winding number of a voxel counts those
            // above its centre.
            std::size_t next = 0;
            int winding = 0;
            for (int z = LeafDim - 1; z >= 0; --z) {
                const double zc = double(oz + z);
                while (next < column.size() && column[next].z > zc) {
                    winding += column[next].winding;
                    ++next;
                }
                const bool inside = winding != 0;
                const std::size_t offset = std::size_t((x << (2 * LeafLog)) + (y << LeafLog) + z);
                const double d = std::sqrt(distance[offset]) * scale;
                const double value = (inside ? -d : d) - ValueOffsetMM;
                const bool on = inside ? value > -builtInteriorWidth : value < builtExteriorWidth;
                active[offset] = on;
                anyActive = anyActive || on;
                values[offset] = on ? float(value) : (inside ? -interiorWidth : exteriorWidth);
            }
        }
    }
    if (!anyActive) return nullptr;
    auto* leaf = new FloatLeaf(origin, exteriorWidth, false);
    for (std::size_t offset = 0; offset < std::size_t(LeafVoxels); ++offset) {
        leaf->setValueOnly(openvdb::Index(offset), values[offset]);
        if (active[offset]) leaf->setValueOn(openvdb::Index(offset));
    }
    return leaf;
}

void Builder::buildTile(std::size_t tile, std::vector<FloatLeaf*>& leaves) const {
    const std::size_t begin = tileStarts[tile];
    const std::size_t end = tileStarts[tile + 1];
    const std::uint64_t key = entries[begin].key;
    const int x0 = tileX(key) * LeafDim;
    const int y0 = tileY(key) * LeafDim;

    std::array<std::vector<Crossing>, LeafDim * LeafDim> columns;
    int lowest = std::numeric_limits<int>::max();
    int highest = std::numeric_limits<int>::min();
    for (std::size_t i = begin; i < end; ++i) {
        const Triangle& t = triangles[entries[i].triangle];
        columnCrossings(t, x0, y0, columns);
        int z0, z1;
        voxelRange(t.lo.z(), t.hi.z(), reach, z0, z1);
        lowest = std::min(lowest, z0 >> LeafLog);
        highest = std::max(highest, z1 >> LeafLog);
    }
    for (std::vector<Crossing>& column : columns) {
        std::sort(column.begin(), column.end(),
                  [](const Crossing& a, const Crossing& b) { return a.z > b.z; });
    }
    if (lowest > highest) return;

    std::vector<std::vector<std::uint32_t>> layers(std::size_t(highest - lowest + 1));
    for (std::size_t i = begin; i < end; ++i) {
        const Triangle& t = triangles[entries[i].triangle];
        int z0, z1;
        voxelRange(t.lo.z(), t.hi.z(), reach, z0, z1);
        for (int lz = z0 >> LeafLog; lz <= (z1 >> LeafLog); ++lz) {
            layers[std::size_t(lz - lowest)].push_back(entries[i].triangle);
        }
    }
    for (int lz = highest; lz >= lowest; --lz) {
        const std::vector<std::uint32_t>& candidates = layers[std::size_t(lz - lowest)];
        if (candidates.empty()) continue;
        if (FloatLeaf* leaf = buildLeaf(openvdb::Coord(x0, y0, lz * LeafDim), candidates, columns)) {
            leaves.push_back(leaf);
        }
    }
}

openvdb::FloatGrid::Ptr Builder::Build(const openvdb::math::Transform& transform) {
    openvdb::FloatGrid::Ptr grid = openvdb::FloatGrid::create(exteriorWidth);
    grid->setTransform(transform.copy());
    grid->setGridClass(openvdb::GRID_LEVEL_SET);

    prepareTriangles();
    binTriangles();
    if (interrupter.wasInterrupted(1)) return grid;

    // Tiles are built in chunks, and progress is reported between them on this thread only, as
    // the library's conversion does: job progress callbacks need not be thread-safe.
    tbb::enumerable_thread_specific<std::vector<FloatLeaf*>> built;
    const std::size_t tileCount = tileStarts.size() - 1;
    constexpr std::size_t Chunks = 50;
    for (std::size_t chunk = 0; chunk < Chunks && !stopped; ++chunk) {
        const std::size_t begin = tileCount * chunk / Chunks;
        const std::size_t end = tileCount * (chunk + 1) / Chunks;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, 1),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              std::vector<FloatLeaf*>& leaves = built.local();
                              for (std::size_t tile = range.begin(); tile != range.end(); ++tile) {
                                  buildTile(tile, leaves);
                              }
                          });
        if (interrupter.wasInterrupted(int((chunk + 1) * 100 / Chunks))) stopped = true;
    }
    openvdb::FloatTree& tree = grid->tree();
    for (std::vector<FloatLeaf*>& leaves : built) {
        for (FloatLeaf* leaf : leaves) tree.addLeaf(leaf);
    }
    if (stopped) return grid;
    // Leaves carry their inside and outside values; the nodes above them get theirs from them.
    openvdb::tools::signedFloodFillWithValues(tree, exteriorWidth, -interiorWidth, true, 1, 1);
    return grid;
}

}  // namespace

openvdb::FloatGrid::Ptr BuildDistanceField(const std::vector<openvdb::Vec3s>& points,
                                           const std::vector<std::uint32_t>& indices,
                                           const openvdb::math::Transform& transform,
                                           const DistanceFieldBands& bands,
                                           openvdb::util::NullInterrupter& interrupter) {
    Builder builder(points, indices, transform, bands, interrupter);
    return builder.Build(transform);
}

std::vector<std::uint32_t> OrientTriangles(const std::vector<Eigen::Vector3f>& positions,
                                           const std::vector<std::uint32_t>& indices) {
    const std::size_t count = indices.size() / 3;
    std::vector<std::uint32_t> oriented(indices.begin(), indices.begin() + std::ptrdiff_t(count * 3));
    if (count == 0) return oriented;
    const Geometry::VertexJoiner::Result joined = Geometry::VertexJoiner::Join(positions);

    struct Edge {
        std::uint64_t key;
        std::uint32_t triangle;
        bool forward;
        bool operator<(const Edge& other) const {
            return key < other.key || (key == other.key && triangle < other.triangle);
        }
    };
    std::vector<Edge> edges;
    edges.reserve(count * 3);
    for (std::size_t t = 0; t < count; ++t) {
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t u = joined.remap[indices[3 * t + std::size_t(e)]];
            const std::uint32_t v = joined.remap[indices[3 * t + std::size_t((e + 1) % 3)]];
            if (u == v) continue;
            const std::uint64_t key = u < v ? (std::uint64_t(u) << 32 | v) : (std::uint64_t(v) << 32 | u);
            edges.push_back({key, std::uint32_t(t), u < v});
        }
    }
    tbb::parallel_sort(edges.begin(), edges.end());

    // Neighbours across manifold edges, and whether the pair runs the same way along it (then
    // one of the two must be turned).
    std::vector<std::uint32_t> start(count + 1, 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    std::vector<bool> pairSame;
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i + 1;
        while (j < edges.size() && edges[j].key == edges[i].key) ++j;
        if (j - i == 2 && edges[i].triangle != edges[i + 1].triangle) {
            pairs.emplace_back(edges[i].triangle, edges[i + 1].triangle);
            pairSame.push_back(edges[i].forward == edges[i + 1].forward);
        }
        i = j;
    }
    for (const auto& pair : pairs) {
        ++start[pair.first + 1];
        ++start[pair.second + 1];
    }
    for (std::size_t t = 0; t < count; ++t) start[t + 1] += start[t];
    std::vector<std::uint32_t> neighbour(start.back());
    std::vector<char> neighbourSame(start.back());
    {
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t p = 0; p < pairs.size(); ++p) {
            const auto [a, b] = pairs[p];
            neighbour[fill[a]] = b;
            neighbourSame[fill[a]++] = pairSame[p];
            neighbour[fill[b]] = a;
            neighbourSame[fill[b]++] = pairSame[p];
        }
    }

    auto area = [&](std::size_t t) {
        const Eigen::Vector3d a = positions[indices[3 * t]].cast<double>();
        const Eigen::Vector3d b = positions[indices[3 * t + 1]].cast<double>();
        const Eigen::Vector3d c = positions[indices[3 * t + 2]].cast<double>();
        return (b - a).cross(c - a).norm();
    };

    std::vector<signed char> turn(count, -1);
    std::vector<std::uint32_t> component;
    std::vector<std::uint32_t> queue;
    for (std::size_t seed = 0; seed < count; ++seed) {
        if (turn[seed] >= 0) continue;
        component.clear();
        queue.assign(1, std::uint32_t(seed));
        turn[seed] = 0;
        double kept = 0.0;
        double turned = 0.0;
        while (!queue.empty()) {
            const std::uint32_t t = queue.back();
            queue.pop_back();
            component.push_back(t);
            (turn[t] ? turned : kept) += area(t);
            for (std::uint32_t n = start[t]; n < start[t + 1]; ++n) {
                const std::uint32_t other = neighbour[n];
                if (turn[other] >= 0) continue;
                turn[other] = static_cast<signed char>(neighbourSame[n] ? !turn[t] : turn[t]);
                queue.push_back(other);
            }
        }
        // The larger part of the area keeps its orientation.
        const signed char flipAll = turned > kept ? 1 : 0;
        for (std::uint32_t t : component) {
            if ((turn[t] != 0) != (flipAll != 0)) std::swap(oriented[3 * t + 1], oriented[3 * t + 2]);
        }
    }
    return oriented;
}

}  // namespace Voxelization
