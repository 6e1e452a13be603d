#include "voxelization/DistanceFieldBuilder.h"

#include <openvdb/tools/SignedFloodFill.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <Eigen/Geometry>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <type_traits>
#include <unordered_map>

#include "geometry/VertexJoiner.h"

namespace Voxelization {

namespace {

using Vec3f = openvdb::Vec3f;
using Vec3d = openvdb::Vec3d;
using FloatLeaf = openvdb::FloatTree::LeafNodeType;
using MaskLeaf = openvdb::BoolTree::LeafNodeType;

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
    // The copies of the triangle the mesh holds, counted -1 for each that runs the other way.
    int copies = 1;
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
    const double side =
        differenceOfProducts(double(to.x()) - double(from.x()), double(y) - double(from.y()),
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

using Columns = std::array<std::vector<Crossing>, LeafDim * LeafDim>;

// Bands up to this many voxels are built from the triangles near each voxel alone. Wider ones
// start from a shell of this many voxels and grow outward ring by ring, each new voxel measuring
// the triangles closest to its known neighbours and the triangles around the nearest of them.
// Beyond the shell a value can then exceed the exact distance where the closest triangle is
// none of those (by a tenth of a voxel at most in the tests, as in the library's conversion).
constexpr float SplatLimit = 4.0f;
constexpr float ShellReach = 2.0f;

// A leaf of a wide band while it grows.
struct WideLeaf {
    openvdb::Coord origin;
    // Closest triangles of known voxels. Their distances are measured again when the leaf is
    // made: a wide band holds many leaves, and the triangle alone gives the same value.
    std::array<std::uint32_t, LeafVoxels> closest;
    // The ring a voxel became known in (1 for the shell); 0 while unknown, Beyond when too far.
    std::array<std::atomic<std::uint16_t>, LeafVoxels> ring;
    std::bitset<LeafVoxels> inside;
    int visited = 0;
    bool grew = false;
    // The leaf and its 26 neighbours, once they all exist.
    std::array<WideLeaf*, 27> around{};
    bool aroundReady = false;
    static constexpr std::uint16_t Beyond = 0xffff;
};

std::uint64_t leafKey(const openvdb::Coord& origin) {
    const auto part = [](int v) { return std::uint64_t(std::uint32_t(v >> LeafLog) & 0x1fffffu); };
    return (part(origin.x()) << 42) | (part(origin.y()) << 21) | part(origin.z());
}

std::size_t voxelOffset(int x, int y, int z) {
    return std::size_t((x << (2 * LeafLog)) + (y << LeafLog) + z);
}

// Voxel range [lo, hi] of whole coordinates within reach of the interval [min, max].
void voxelRange(float min, float max, float reach, int& lo, int& hi) {
    lo = int(std::ceil(double(min) - reach));
    hi = int(std::floor(double(max) + reach));
}

// Inside tiles of a mask whose leaves are complete, found as the signed flood fill finds them
// for a distance field: scanning a node in x, y, z order, a tile takes the inside state of the
// child before it in the scan (its last value), or of the first child for the tiles before it.
// The values at a node's first and last voxel. (The library's first and last value of a bool leaf
// answer its active states instead.)
bool firstValue(const MaskLeaf& leaf) { return leaf.getValue(0); }
bool lastValue(const MaskLeaf& leaf) { return leaf.getValue(MaskLeaf::SIZE - 1); }
template <class Node>
bool firstValue(const Node& node) {
    return node.isChildMaskOn(0) ? firstValue(*node.getTable()[0].getChild())
                                 : node.getTable()[0].getValue();
}
template <class Node>
bool lastValue(const Node& node) {
    constexpr openvdb::Index last = Node::NUM_VALUES - 1;
    return node.isChildMaskOn(last) ? lastValue(*node.getTable()[last].getChild())
                                    : node.getTable()[last].getValue();
}

template <class Node>
void fillNodeTiles(Node& node) {
    const typename Node::NodeMaskType& children = node.getChildMask();
    auto* table = const_cast<typename Node::UnionType*>(node.getTable());
    const openvdb::Index first = children.findFirstOn();
    if (first >= Node::NUM_VALUES) {
        const bool value = table[0].getValue();
        for (openvdb::Index i = 0; i < Node::NUM_VALUES; ++i) table[i].setValue(value);
        return;
    }
    constexpr openvdb::Index Dim = 1u << Node::LOG2DIM;
    bool xInside = firstValue(*table[first].getChild());
    for (openvdb::Index x = 0; x != Dim; ++x) {
        const openvdb::Index x00 = x << (2 * Node::LOG2DIM);
        if (children.isOn(x00)) xInside = lastValue(*table[x00].getChild());
        bool yInside = xInside;
        for (openvdb::Index y = 0; y != Dim; ++y) {
            const openvdb::Index xy0 = x00 + (y << Node::LOG2DIM);
            if (children.isOn(xy0)) yInside = lastValue(*table[xy0].getChild());
            bool zInside = yInside;
            for (openvdb::Index z = 0; z != Dim; ++z) {
                const openvdb::Index xyz = xy0 + z;
                if (children.isOn(xyz)) {
                    zInside = lastValue(*table[xyz].getChild());
                } else {
                    table[xyz].setValue(zInside);
                }
            }
        }
    }
}

void fillInsideTiles(openvdb::BoolTree& tree) {
    using Root = openvdb::BoolTree::RootNodeType;
    using Upper = Root::ChildNodeType;
    using Lower = Upper::ChildNodeType;
    // Bottom up: a node reads the first and last values of its children.
    std::vector<Lower*> lower;
    tree.getNodes(lower);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, lower.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              fillNodeTiles(*lower[i]);
                          }
                      });
    std::vector<Upper*> upper;
    tree.getNodes(upper);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, upper.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              fillNodeTiles(*upper[i]);
                          }
                      });
    // Between two children of the root in one z scanline, inside on both facing ends.
    Root& root = tree.root();
    std::map<openvdb::Coord, Upper*> byOrigin;
    for (auto it = root.beginChildOn(); it; ++it) byOrigin.emplace(it.getCoord(), &*it);
    if (byOrigin.size() < 2) return;
    const auto dim = openvdb::Int32(Upper::DIM);
    for (auto a = byOrigin.begin(), b = std::next(a); b != byOrigin.end(); ++a, ++b) {
        const openvdb::Coord d = b->first - a->first;
        if (d[0] != 0 || d[1] != 0 || d[2] == dim) continue;
        if (!lastValue(*a->second) || !firstValue(*b->second)) continue;
        for (openvdb::Coord c = a->first + openvdb::Coord(0, 0, dim); c[2] != b->first[2];
             c[2] += dim) {
            root.addTile(c, true, false);
        }
    }
}

// The triangles of a mesh with each set of copies (the same three corners, in any order) made
// one, which counts the copies that run its way minus those that run the other way. Distances
// and windings stay what all copies give together, while the work and memory of the build follow
// the distinct triangles: a mesh of many copies of a few triangles costs what those few cost.
struct MergedCopies {
    std::vector<std::uint32_t> indices;
    std::vector<int> copies;
};

MergedCopies MergeCopies(const std::vector<std::uint32_t>& indices) {
    const std::size_t count = indices.size() / 3;
    struct Corners {
        std::array<std::uint32_t, 3> sorted;
        std::uint32_t triangle;
        bool operator<(const Corners& other) const {
            return sorted < other.sorted || (sorted == other.sorted && triangle < other.triangle);
        }
    };
    std::vector<Corners> keys(count);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 4096),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t t = range.begin(); t != range.end(); ++t) {
                              std::array<std::uint32_t, 3> corners{
                                  indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
                              std::sort(corners.begin(), corners.end());
                              keys[t] = {corners, std::uint32_t(t)};
                          }
                      });
    tbb::parallel_sort(keys.begin(), keys.end());
    // Each set is kept as its first copy, in the mesh's order, so that a mesh without copies
    // comes out as it went in.
    std::vector<std::uint32_t> firstOf(count);
    std::vector<int> copies(count, 0);
    // Whether the corners run as the first copy's do: an even permutation of them.
    const auto sameWay = [&](std::uint32_t a, std::uint32_t b) {
        const std::uint32_t* p = &indices[3 * std::size_t(a)];
        const std::uint32_t* q = &indices[3 * std::size_t(b)];
        for (int shift = 0; shift < 3; ++shift) {
            if (p[0] == q[shift] && p[1] == q[(shift + 1) % 3] && p[2] == q[(shift + 2) % 3]) {
                return true;
            }
        }
        return false;
    };
    for (std::size_t i = 0; i < count;) {
        std::size_t j = i + 1;
        while (j < count && keys[j].sorted == keys[i].sorted) ++j;
        const std::uint32_t first = keys[i].triangle;
        for (std::size_t k = i; k < j; ++k) {
            firstOf[keys[k].triangle] = first;
            copies[first] += k == i || sameWay(first, keys[k].triangle) ? 1 : -1;
        }
        i = j;
    }
    MergedCopies merged;
    for (std::size_t t = 0; t < count; ++t) {
        if (firstOf[t] != t) continue;
        merged.indices.insert(merged.indices.end(), indices.begin() + std::ptrdiff_t(3 * t),
                              indices.begin() + std::ptrdiff_t(3 * t + 3));
        merged.copies.push_back(copies[t]);
    }
    return merged;
}

class Builder {
public:
    Builder(const std::vector<openvdb::Vec3s>& points,
            const std::vector<std::uint32_t>& meshIndices,
            const openvdb::math::Transform& transform, const DistanceFieldBands& bands,
            openvdb::util::NullInterrupter& interrupter)
        : points(points),
          merged(MergeCopies(meshIndices)),
          indices(merged.indices),
          bands(bands),
          interrupter(interrupter) {
        scale = float(transform.voxelSize()[0]);
        exteriorWidth = bands.exterior * scale;
        interiorWidth = bands.interior * scale;
        builtExteriorWidth = double(bands.builtExterior) * scale;
        builtInteriorWidth = double(bands.builtInterior) * scale;
        const float widest = std::max(bands.builtExterior, bands.builtInterior);
        wideBand = widest > SplatLimit;
        reach = (wideBand ? ShellReach : widest) + 1e-3f;
    }

    // FloatGrid: the distance field. BoolGrid: its inside mask (see BuildInsideMask).
    template <class Grid>
    typename Grid::Ptr Build(const openvdb::math::Transform& transform);

private:
    void prepareTriangles();
    void binTriangles();
    template <class Leaf>
    void buildTile(std::size_t tile, std::vector<Leaf*>& narrow, std::vector<WideLeaf*>& wide);
    // Squared distances (index space) and closest triangles of the leaf's voxels within reach.
    void splatLeaf(const openvdb::Coord& origin, const std::vector<std::uint32_t>& candidates,
                   std::array<double, LeafVoxels>& distance,
                   std::array<std::uint32_t, LeafVoxels>& closest) const;
    void windings(const openvdb::Coord& origin, const Columns& columns,
                  std::array<bool, LeafVoxels>& inside) const;
    void windingsAt(const openvdb::Coord& origin, std::array<bool, LeafVoxels>& inside) const;
    template <class Leaf>
    Leaf* makeLeaf(const openvdb::Coord& origin, const std::array<double, LeafVoxels>& distance,
                   const std::array<bool, LeafVoxels>& inside) const;
    void columnCrossings(const Triangle& triangle, int x0, int y0, Columns& columns) const;
    void growBand(std::vector<WideLeaf*>& leaves);
    // Squared index-space distances of the leaf's known voxels to their closest triangles;
    // infinity for the others.
    void knownDistances(const WideLeaf& leaf, std::array<double, LeafVoxels>& distance) const;
    void growLeaf(WideLeaf& leaf, int ring,
                  const std::unordered_map<std::uint64_t, WideLeaf*>& byKey) const;

    const std::vector<openvdb::Vec3s>& points;
    const MergedCopies merged;
    // One triangle for all copies of it (see MergeCopies).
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
    bool wideBand = false;
    // Crossings of the voxel columns of each tile, kept for growing a wide band.
    std::vector<Columns> tileColumns;
    std::unordered_map<std::uint64_t, std::size_t> tileIndex;
    std::vector<std::unique_ptr<WideLeaf>> wideLeaves;
    // Triangles around each vertex (start offsets and triangle numbers).
    std::vector<std::uint32_t> vertexStart;
    std::vector<std::uint32_t> vertexTriangles;
    // Per pool thread: the voxel each triangle was last measured for.
    mutable tbb::enumerable_thread_specific<std::vector<std::uint32_t>> seen;
    mutable tbb::enumerable_thread_specific<std::uint32_t> seenVoxel{0u};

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
                              t.copies = merged.copies[i];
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
                              counts[i + 1] =
                                  std::size_t(tx1 - tx0 + 1) * std::size_t(ty1 - ty0 + 1);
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
void Builder::columnCrossings(const Triangle& t, int x0, int y0, Columns& columns) const {
    const double area =
        differenceOfProducts(double(t.b.x()) - double(t.a.x()), double(t.c.y()) - double(t.a.y()),
                             double(t.b.y()) - double(t.a.y()), double(t.c.x()) - double(t.a.x()));
    if (area == 0.0 || t.copies == 0) return;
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
            columns[std::size_t((x - x0) + LeafDim * (y - y0))].push_back(
                {z, orientation * t.copies});
        }
    }
}

void Builder::splatLeaf(const openvdb::Coord& origin, const std::vector<std::uint32_t>& candidates,
                        std::array<double, LeafVoxels>& distance,
                        std::array<std::uint32_t, LeafVoxels>& closest) const {
    distance.fill(std::numeric_limits<double>::infinity());
    closest.fill(0);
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
                    if (d < best) {
                        best = d;
                        closest[std::size_t(row + z)] = index;
                    }
                }
            }
        }
    }
}

// Inside where the winding number of the crossings above the voxel centre is not 0.
void Builder::windings(const openvdb::Coord& origin, const Columns& columns,
                       std::array<bool, LeafVoxels>& inside) const {
    for (int x = 0; x < LeafDim; ++x) {
        for (int y = 0; y < LeafDim; ++y) {
            const std::vector<Crossing>& column = columns[std::size_t(x + LeafDim * y)];
            // Crossings are sorted from the top down.
            std::size_t next = 0;
            int winding = 0;
            for (int z = LeafDim - 1; z >= 0; --z) {
                const double zc = double(origin.z() + z);
                while (next < column.size() && column[next].z > zc) {
                    winding += column[next].winding;
                    ++next;
                }
                inside[voxelOffset(x, y, z)] = winding != 0;
            }
        }
    }
}

// As windings, for a leaf anywhere: a tile without crossings lies wholly outside.
void Builder::windingsAt(const openvdb::Coord& origin, std::array<bool, LeafVoxels>& inside) const {
    const auto found = tileIndex.find(tileKey(origin.x() >> LeafLog, origin.y() >> LeafLog));
    if (found == tileIndex.end()) {
        inside.fill(false);
        return;
    }
    windings(origin, tileColumns[found->second], inside);
}

// A mask leaf holds, for every voxel, whether the field's value there is at or below 0.
template <class Leaf>
Leaf* Builder::makeLeaf(const openvdb::Coord& origin,
                        const std::array<double, LeafVoxels>& distance,
                        const std::array<bool, LeafVoxels>& inside) const {
    constexpr bool mask = std::is_same_v<Leaf, MaskLeaf>;
    std::array<bool, LeafVoxels> active;
    std::array<float, LeafVoxels> values;
    bool anyActive = false;
    for (std::size_t offset = 0; offset < std::size_t(LeafVoxels); ++offset) {
        const double d = std::sqrt(distance[offset]) * scale;
        const double value = (inside[offset] ? -d : d) - ValueOffsetMM;
        const bool on = inside[offset] ? value > -builtInteriorWidth : value < builtExteriorWidth;
        active[offset] = on;
        anyActive = anyActive || on;
        values[offset] = on ? float(value) : (inside[offset] ? -interiorWidth : exteriorWidth);
    }
    if (!anyActive) return nullptr;
    Leaf* leaf = nullptr;
    if constexpr (mask) {
        leaf = new Leaf(origin, false, false);
    } else {
        leaf = new Leaf(origin, exteriorWidth, false);
    }
    for (std::size_t offset = 0; offset < std::size_t(LeafVoxels); ++offset) {
        if constexpr (mask) {
            leaf->setValueOnly(openvdb::Index(offset), 0.0f >= values[offset]);
        } else {
            leaf->setValueOnly(openvdb::Index(offset), values[offset]);
        }
        if (active[offset]) leaf->setValueOn(openvdb::Index(offset));
    }
    return leaf;
}

template <class Leaf>
void Builder::buildTile(std::size_t tile, std::vector<Leaf*>& narrow,
                        std::vector<WideLeaf*>& wide) {
    const std::size_t begin = tileStarts[tile];
    const std::size_t end = tileStarts[tile + 1];
    const std::uint64_t key = entries[begin].key;
    const int x0 = tileX(key) * LeafDim;
    const int y0 = tileY(key) * LeafDim;

    Columns localColumns;
    Columns& columns = wideBand ? tileColumns[tile] : localColumns;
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
    std::array<double, LeafVoxels> distance;
    std::array<std::uint32_t, LeafVoxels> closest;
    std::array<bool, LeafVoxels> inside;
    const double shell = double(ShellReach) * ShellReach;
    for (int lz = highest; lz >= lowest; --lz) {
        const std::vector<std::uint32_t>& candidates = layers[std::size_t(lz - lowest)];
        if (candidates.empty()) continue;
        const openvdb::Coord origin(x0, y0, lz * LeafDim);
        splatLeaf(origin, candidates, distance, closest);
        windings(origin, columns, inside);
        if (!wideBand) {
            if (std::unique_ptr<Leaf> leaf{makeLeaf<Leaf>(origin, distance, inside)}) {
                narrow.push_back(leaf.get());
                leaf.release();
            }
            continue;
        }
        // The shell: voxels within its reach of the surface know their closest triangle.
        if (std::none_of(distance.begin(), distance.end(), [&](double d) { return d <= shell; })) {
            continue;
        }
        auto leaf = std::make_unique<WideLeaf>();
        leaf->origin = origin;
        for (std::size_t offset = 0; offset < std::size_t(LeafVoxels); ++offset) {
            const bool known = distance[offset] <= shell;
            leaf->inside[offset] = inside[offset];
            leaf->closest[offset] = closest[offset];
            leaf->ring[offset].store(known ? 1 : 0, std::memory_order_relaxed);
        }
        wide.push_back(leaf.get());
        leaf.release();
    }
}

// One ring of growth in one leaf: every unknown voxel next to voxels known in earlier rings
// measures their closest triangles, and becomes known when that is within the band.
void Builder::growLeaf(WideLeaf& leaf, int ring,
                       const std::unordered_map<std::uint64_t, WideLeaf*>& byKey) const {
    std::array<WideLeaf*, 27> around = leaf.around;
    for (int i = 0; i < 27 && !leaf.aroundReady; ++i) {
        const openvdb::Coord origin =
            leaf.origin +
            openvdb::Coord((i / 9 - 1) * LeafDim, (i / 3 % 3 - 1) * LeafDim, (i % 3 - 1) * LeafDim);
        const auto found = byKey.find(leafKey(origin));
        around[std::size_t(i)] = found == byKey.end() ? nullptr : found->second;
    }
    std::vector<std::uint32_t>& stamp = seen.local();
    if (stamp.size() != triangles.size()) stamp.assign(triangles.size(), 0);
    std::uint32_t& voxelStamp = seenVoxel.local();
    const double exterior = double(bands.builtExterior);
    const double interior = double(bands.builtInterior);
    std::array<std::uint32_t, 26> candidates;
    for (int x = 0; x < LeafDim; ++x) {
        for (int y = 0; y < LeafDim; ++y) {
            for (int z = 0; z < LeafDim; ++z) {
                const std::size_t offset = voxelOffset(x, y, z);
                if (leaf.ring[offset].load(std::memory_order_relaxed) != 0) continue;
                std::size_t count = 0;
                for (int n = 0; n < 27; ++n) {
                    if (n == 13) continue;
                    const int nx = x + n / 9 - 1, ny = y + n / 3 % 3 - 1, nz = z + n % 3 - 1;
                    const int lx = nx < 0 ? 0 : (nx >= LeafDim ? 2 : 1);
                    const int ly = ny < 0 ? 0 : (ny >= LeafDim ? 2 : 1);
                    const int lz = nz < 0 ? 0 : (nz >= LeafDim ? 2 : 1);
                    const WideLeaf* other = around[std::size_t(lx * 9 + ly * 3 + lz)];
                    if (other == nullptr) continue;
                    const std::size_t o =
                        voxelOffset(nx & (LeafDim - 1), ny & (LeafDim - 1), nz & (LeafDim - 1));
                    const std::uint16_t known = other->ring[o].load(std::memory_order_acquire);
                    if (known == 0 || known >= ring) continue;
                    const std::uint32_t triangle = other->closest[o];
                    if (std::find(candidates.begin(), candidates.begin() + std::ptrdiff_t(count),
                                  triangle) == candidates.begin() + std::ptrdiff_t(count)) {
                        candidates[count++] = triangle;
                    }
                }
                if (count == 0) continue;
                const Vec3d p(leaf.origin.x() + x, leaf.origin.y() + y, leaf.origin.z() + z);
                // The closest triangle of a voxel is that of a neighbour, or shares a corner
                // with the nearest of those: measure them, once each.
                if (++voxelStamp == 0) {
                    std::fill(stamp.begin(), stamp.end(), 0);
                    voxelStamp = 1;
                }
                double best = std::numeric_limits<double>::infinity();
                std::uint32_t bestTriangle = 0;
                auto measure = [&](std::uint32_t triangle) {
                    if (stamp[triangle] == voxelStamp) return;
                    stamp[triangle] = voxelStamp;
                    const double d = distanceSquared(p, triangles[triangle]);
                    if (d < best) {
                        best = d;
                        bestTriangle = triangle;
                    }
                };
                for (std::size_t c = 0; c < count; ++c) measure(candidates[c]);
                const std::uint32_t nearest = bestTriangle;
                for (int corner = 0; corner < 3; ++corner) {
                    const std::uint32_t vertex =
                        indices[3 * std::size_t(nearest) + std::size_t(corner)];
                    for (std::uint32_t k = vertexStart[vertex]; k < vertexStart[vertex + 1]; ++k) {
                        measure(vertexTriangles[k]);
                    }
                }
                const double limit = (leaf.inside[offset] ? interior : exterior) + 1e-3;
                if (best > limit * limit) {
                    leaf.ring[offset].store(WideLeaf::Beyond, std::memory_order_relaxed);
                    continue;
                }
                leaf.closest[offset] = bestTriangle;
                leaf.ring[offset].store(std::uint16_t(ring), std::memory_order_release);
                leaf.grew = true;
            }
        }
    }
}

void Builder::knownDistances(const WideLeaf& leaf, std::array<double, LeafVoxels>& distance) const {
    for (int x = 0; x < LeafDim; ++x) {
        for (int y = 0; y < LeafDim; ++y) {
            for (int z = 0; z < LeafDim; ++z) {
                const std::size_t offset = voxelOffset(x, y, z);
                const std::uint16_t ring = leaf.ring[offset].load(std::memory_order_relaxed);
                distance[offset] =
                    ring == 0 || ring == WideLeaf::Beyond
                        ? std::numeric_limits<double>::infinity()
                        : distanceSquared(
                              Vec3d(leaf.origin.x() + x, leaf.origin.y() + y, leaf.origin.z() + z),
                              triangles[leaf.closest[offset]]);
            }
        }
    }
}

void Builder::growBand(std::vector<WideLeaf*>& shellLeaves) {
    vertexStart.assign(points.size() + 1, 0);
    for (std::uint32_t v : indices) ++vertexStart[v + 1];
    for (std::size_t v = 0; v < points.size(); ++v) vertexStart[v + 1] += vertexStart[v];
    vertexTriangles.resize(vertexStart.back());
    {
        std::vector<std::uint32_t> fill(vertexStart.begin(), vertexStart.end() - 1);
        for (std::size_t i = 0; i < triangles.size() * 3; ++i) {
            vertexTriangles[fill[indices[i]]++] = std::uint32_t(i / 3);
        }
    }
    std::unordered_map<std::uint64_t, WideLeaf*> byKey;
    std::vector<WideLeaf*> frontier;
    for (WideLeaf* leaf : shellLeaves) {
        byKey.emplace(leafKey(leaf->origin), leaf);
        frontier.push_back(leaf);
    }
    const double widest = std::max(bands.builtExterior, bands.builtInterior);
    // Each ring reaches at least one voxel further out.
    const int rings = int(std::ceil(widest - double(ShellReach))) + 2;
    std::vector<WideLeaf*> visit;
    for (int ring = 2; ring <= rings + 1 && !frontier.empty(); ++ring) {
        visit.clear();
        for (WideLeaf* leaf : frontier) {
            for (int i = 0; i < 27 && !leaf->aroundReady; ++i) {
                const openvdb::Coord origin =
                    leaf->origin + openvdb::Coord((i / 9 - 1) * LeafDim, (i / 3 % 3 - 1) * LeafDim,
                                                  (i % 3 - 1) * LeafDim);
                WideLeaf*& slot = byKey[leafKey(origin)];
                if (slot == nullptr) {
                    auto created = std::make_unique<WideLeaf>();
                    created->origin = origin;
                    for (auto& r : created->ring) r.store(0, std::memory_order_relaxed);
                    std::array<bool, LeafVoxels> inside;
                    windingsAt(origin, inside);
                    for (std::size_t offset = 0; offset < std::size_t(LeafVoxels); ++offset) {
                        created->inside[offset] = inside[offset];
                    }
                    slot = created.get();
                    wideLeaves.push_back(std::move(created));
                }
                leaf->around[std::size_t(i)] = slot;
            }
            leaf->aroundReady = true;
            for (WideLeaf* slot : leaf->around) {
                if (slot->visited != ring) {
                    slot->visited = ring;
                    visit.push_back(slot);
                }
            }
        }
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, visit.size(), 4),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t i = range.begin(); i != range.end(); ++i) {
                                  visit[i]->grew = false;
                                  growLeaf(*visit[i], ring, byKey);
                              }
                          });
        frontier.clear();
        for (WideLeaf* leaf : visit) {
            if (leaf->grew) frontier.push_back(leaf);
        }
        const int percent = 50 + 45 * (ring - 1) / std::max(rings, 1);
        if (interrupter.wasInterrupted(std::min(percent, 95))) {
            stopped = true;
            return;
        }
    }
}

template <class Grid>
typename Grid::Ptr Builder::Build(const openvdb::math::Transform& transform) {
    using Leaf = typename Grid::TreeType::LeafNodeType;
    constexpr bool mask = std::is_same_v<Grid, openvdb::BoolGrid>;
    typename Grid::Ptr grid;
    if constexpr (mask) {
        grid = Grid::create(false);
    } else {
        grid = Grid::create(exteriorWidth);
        grid->setGridClass(openvdb::GRID_LEVEL_SET);
    }
    grid->setTransform(transform.copy());

    prepareTriangles();
    binTriangles();
    if (interrupter.wasInterrupted(1)) return grid;
    const std::size_t tileCount = tileStarts.size() - 1;
    if (wideBand) {
        tileColumns.resize(tileCount);
        for (std::size_t tile = 0; tile < tileCount; ++tile) {
            const std::uint64_t key = entries[tileStarts[tile]].key;
            tileIndex.emplace(key, tile);
        }
    }

    // Tiles are built in chunks, and progress is reported between them on this thread only, as
    // the library's conversion does: job progress callbacks need not be thread-safe.
    tbb::enumerable_thread_specific<std::vector<Leaf*>> built;
    tbb::enumerable_thread_specific<std::vector<WideLeaf*>> shell;
    // The leaves these lists hold until the tree (or wideLeaves) takes them: freed here when an
    // allocation failure ends the build early.
    struct FreeLoose {
        decltype(built)& leaves;
        decltype(shell)& wide;
        ~FreeLoose() {
            for (std::vector<Leaf*>& list : leaves) {
                for (Leaf* leaf : list) delete leaf;
            }
            for (std::vector<WideLeaf*>& list : wide) {
                for (WideLeaf* leaf : list) delete leaf;
            }
        }
    } freeLoose{built, shell};
    constexpr std::size_t Chunks = 50;
    const int splatShare = wideBand ? 50 : 100;
    for (std::size_t chunk = 0; chunk < Chunks && !stopped; ++chunk) {
        const std::size_t begin = tileCount * chunk / Chunks;
        const std::size_t end = tileCount * (chunk + 1) / Chunks;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, 1),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              std::vector<Leaf*>& leaves = built.local();
                              std::vector<WideLeaf*>& wide = shell.local();
                              for (std::size_t tile = range.begin(); tile != range.end(); ++tile) {
                                  buildTile(tile, leaves, wide);
                              }
                          });
        if (interrupter.wasInterrupted(int((chunk + 1) * std::size_t(splatShare) / Chunks))) {
            stopped = true;
        }
    }
    std::vector<WideLeaf*> shellLeaves;
    for (std::vector<WideLeaf*>& leaves : shell) {
        shellLeaves.insert(shellLeaves.end(), leaves.begin(), leaves.end());
    }
    wideLeaves.reserve(wideLeaves.size() + shellLeaves.size());
    for (WideLeaf* leaf : shellLeaves) wideLeaves.emplace_back(leaf);
    for (std::vector<WideLeaf*>& leaves : shell) leaves.clear();
    if (wideBand) {
        if (!stopped) growBand(shellLeaves);
        // Each grown leaf is freed as soon as its final leaf is made: no leaf reads another now.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, wideLeaves.size(), 16),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              std::vector<Leaf*>& leaves = built.local();
                              std::array<double, LeafVoxels> distance;
                              std::array<bool, LeafVoxels> inside;
                              for (std::size_t i = range.begin(); i != range.end(); ++i) {
                                  const WideLeaf& wide = *wideLeaves[i];
                                  knownDistances(wide, distance);
                                  for (std::size_t offset = 0; offset < std::size_t(LeafVoxels);
                                       ++offset) {
                                      inside[offset] = wide.inside[offset];
                                  }
                                  if (std::unique_ptr<Leaf> leaf{
                                          makeLeaf<Leaf>(wide.origin, distance, inside)}) {
                                      leaves.push_back(leaf.get());
                                      leaf.release();
                                  }
                                  wideLeaves[i].reset();
                              }
                          });
        wideLeaves.clear();
#ifdef __GLIBC__
        // The grown leaves were many small blocks spread over the pool threads' heaps: give
        // their pages back, or they stay with the process while the layers are exported.
        malloc_trim(0);
#endif
    }
    typename Grid::TreeType& tree = grid->tree();
    for (std::vector<Leaf*>& leaves : built) {
        for (Leaf*& leaf : leaves) {
            tree.addLeaf(leaf);
            leaf = nullptr;
        }
    }
    if (stopped) return grid;
    // Leaves carry their inside and outside values; the nodes above them get theirs from them.
    if constexpr (mask) {
        fillInsideTiles(tree);
    } else {
        openvdb::tools::signedFloodFillWithValues(tree, exteriorWidth, -interiorWidth, true, 1, 1);
    }
    return grid;
}

}  // namespace

openvdb::FloatGrid::Ptr BuildDistanceField(const std::vector<openvdb::Vec3s>& points,
                                           const std::vector<std::uint32_t>& indices,
                                           const openvdb::math::Transform& transform,
                                           const DistanceFieldBands& bands,
                                           openvdb::util::NullInterrupter& interrupter) {
    Builder builder(points, indices, transform, bands, interrupter);
    return builder.Build<openvdb::FloatGrid>(transform);
}

openvdb::BoolGrid::Ptr BuildInsideMask(const std::vector<openvdb::Vec3s>& points,
                                       const std::vector<std::uint32_t>& indices,
                                       const openvdb::math::Transform& transform,
                                       const DistanceFieldBands& bands,
                                       openvdb::util::NullInterrupter& interrupter) {
    Builder builder(points, indices, transform, bands, interrupter);
    return builder.Build<openvdb::BoolGrid>(transform);
}

openvdb::BoolGrid::Ptr InsideMask(const openvdb::FloatGrid& field) {
    auto tree = std::make_shared<openvdb::BoolTree>(field.tree(), false, openvdb::TopologyCopy());
    // Tiles of the root and internal nodes, visited in the same order in both trees.
    auto from = field.tree().cbeginValueAll();
    auto to = tree->beginValueAll();
    from.setMaxDepth(openvdb::FloatTree::ValueAllCIter::LEAF_DEPTH - 1);
    to.setMaxDepth(openvdb::BoolTree::ValueAllIter::LEAF_DEPTH - 1);
    for (; from && to; ++from, ++to) to.setValue(0.0f >= *from);
    std::vector<const FloatLeaf*> leaves;
    field.tree().getNodes(leaves);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, leaves.size(), 64),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          openvdb::tree::ValueAccessor<openvdb::BoolTree> access(*tree);
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              const FloatLeaf& source = *leaves[i];
                              MaskLeaf* target = access.probeLeaf(source.origin());
                              for (openvdb::Index n = 0; n < FloatLeaf::SIZE; ++n) {
                                  target->setValueOnly(n, 0.0f >= source.getValue(n));
                              }
                          }
                      });
    openvdb::BoolGrid::Ptr mask = openvdb::BoolGrid::create(tree);
    mask->setTransform(field.transform().copy());
    return mask;
}

std::vector<std::uint32_t> OrientTriangles(const std::vector<Eigen::Vector3f>& positions,
                                           const std::vector<std::uint32_t>& indices) {
    const std::size_t count = indices.size() / 3;
    const Geometry::VertexJoiner::Result joined = Geometry::VertexJoiner::Join(positions);
    // Corners at one position refer to the first vertex there, so that the triangles around a
    // corner share its index.
    std::vector<std::uint32_t> first(joined.positions.size(), UINT32_MAX);
    for (std::size_t v = 0; v < joined.remap.size(); ++v) {
        if (first[joined.remap[v]] == UINT32_MAX) first[joined.remap[v]] = std::uint32_t(v);
    }
    std::vector<std::uint32_t> oriented(count * 3);
    for (std::size_t i = 0; i < count * 3; ++i) oriented[i] = first[joined.remap[indices[i]]];
    if (count == 0) return oriented;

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
            const std::uint64_t key =
                u < v ? (std::uint64_t(u) << 32 | v) : (std::uint64_t(v) << 32 | u);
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
            if ((turn[t] != 0) != (flipAll != 0))
                std::swap(oriented[3 * t + 1], oriented[3 * t + 2]);
        }
    }
    return oriented;
}

}  // namespace Voxelization
