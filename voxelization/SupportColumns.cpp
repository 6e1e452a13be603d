#include "voxelization/SupportColumns.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace Voxelization {

namespace {

// The map's bounds: at most this many columns, and about this many visits of a column by a
// triangle; beyond either, columns of several leaves a side are counted.
constexpr double MaxColumns = double(1 << 19);
constexpr double MaxVisits = double(1 << 26);
// Crossings kept per column: a column crossing the surface more often is counted as holding no
// solid.
constexpr std::uint8_t MaxCrossings = 16;
// Separate height ranges where the surface meets a column, kept per column: beyond, the two
// closest are joined (the gap between them then counts as met, never as solid).
constexpr std::uint8_t MaxTouches = 4;
// Where a column's centre line runs, as a fraction of the column: off the middle, so that the
// edges of meshes built on round coordinates rarely pass exactly through it.
constexpr double LineX = 0.50037;
constexpr double LineY = 0.49971;
constexpr double Unset = -std::numeric_limits<double>::infinity();

struct ColumnCrossing {
    std::uint32_t column;
    // +1 where the face turns upwards, -1 where it turns downwards.
    std::int8_t facing;
    // Height of the surface on the centre line, and how steeply it rises there (mm per mm).
    double z;
    double slope;
};

// Heights (mm) between which the surface meets a column somewhere in it.
struct Touch {
    float low;
    float high;
};

double cross2(const Eigen::Vector2d& u, const Eigen::Vector2d& v) {
    return u.x() * v.y() - u.y() * v.x();
}

// What the first pass learns: the triangles' box and the columns their boxes cover, in leaves.
struct Survey {
    Eigen::AlignedBox3d box;
    double triangles = 0.0;
    double sumXY = 0.0;
    double sumX = 0.0;
    double sumY = 0.0;

    // Visits of columns k leaves a side by the triangles besides the four columns around each
    // triangle's corner (each box one column wider per side).
    double visits(double k) const { return sumXY / (k * k) + 2.0 * (sumX + sumY) / k; }
};

class ColumnMap {
public:
    ColumnMap(const SupportColumnsSetup& setup, const Survey& survey, double leavesPerColumn)
        : k(leavesPerColumn) {
        const Eigen::Vector3d& voxel = setup.voxelSize;
        size = Eigen::Vector2d(k * setup.leafDim * voxel.x(), k * setup.leafDim * voxel.y());
        // The shell's width on each side, and below the lowest x and y one column more: a column
        // of the grids starts anywhere in a column of the map, and is counted in that one.
        radius = Eigen::Vector2i(int(std::ceil(setup.shellMM / size.x())),
                                 int(std::ceil(setup.shellMM / size.y())));
        const Eigen::Vector2d low = survey.box.min().head<2>();
        const Eigen::Vector2d extent = survey.box.sizes().head<2>();
        origin = low - ((radius.cast<double>().array() + 1.0) * size.array()).matrix();
        cells = Eigen::Vector2i(int(std::floor(extent.x() / size.x())) + 2 + 2 * radius.x(),
                                int(std::floor(extent.y() / size.y())) + 2 + 2 * radius.y());
        const std::size_t columns = std::size_t(cells.x()) * std::size_t(cells.y());
        top.assign(columns, Unset);
        crossingCount.assign(columns, 0);
        touches.resize(columns * MaxTouches);
        touchCount.assign(columns, 0);
        // The line that runs from one corner of a column of the grids to the far corner of the
        // map's column it is counted in.
        reach = 1.5 * size.norm();
    }

    static double columns(const SupportColumnsSetup& setup, const Survey& survey, double k) {
        const Eigen::Vector3d& voxel = setup.voxelSize;
        const Eigen::Vector3d extent = survey.box.sizes();
        double total = 1.0;
        for (int axis = 0; axis < 2; ++axis) {
            const double side = k * setup.leafDim * voxel[axis];
            total *= std::floor(extent[axis] / side) + 3.0 + 2.0 * std::ceil(setup.shellMM / side);
        }
        return total;
    }

    void add(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
        const Eigen::Vector3d normal = (b - a).cross(c - a);
        if (!normal.allFinite() || !a.allFinite() || !b.allFinite() || !c.allFinite()) return;
        const std::array<Eigen::Vector2d, 3> corner{a.head<2>(), b.head<2>(), c.head<2>()};
        const double zMax = std::max({a.z(), b.z(), c.z()});
        const double zMin = std::min({a.z(), b.z(), c.z()});
        // A face seen edge-on from above has no height of its own over a column: its highest
        // point counts, and it crosses no centre line.
        const bool sloped = std::abs(normal.z()) > 1e-9 * normal.norm();
        const double slope = sloped ? std::hypot(normal.x(), normal.y()) / std::abs(normal.z())
                                    : std::numeric_limits<double>::infinity();
        const auto height = [&](double x, double y) {
            return a.z() - (normal.x() * (x - a.x()) + normal.y() * (y - a.y())) / normal.z();
        };
        const Eigen::Vector2i first =
            cell(Eigen::Vector2d(std::min({a.x(), b.x(), c.x()}), std::min({a.y(), b.y(), c.y()})));
        const Eigen::Vector2i last =
            cell(Eigen::Vector2d(std::max({a.x(), b.x(), c.x()}), std::max({a.y(), b.y(), c.y()})));
        for (int j = first.y(); j <= last.y(); ++j) {
            for (int i = first.x(); i <= last.x(); ++i) {
                const Eigen::Vector2d low = origin + Eigen::Vector2d(i * size.x(), j * size.y());
                const Eigen::Vector2d high = low + size;
                if (!overlaps(corner, low, high)) continue;
                const std::size_t index = std::size_t(j) * std::size_t(cells.x()) + std::size_t(i);
                double z = zMax;
                double zLow = zMin;
                if (sloped) {
                    // A plane is highest and lowest at corners of the rectangle.
                    const std::array<double, 4> corners{
                        height(low.x(), low.y()), height(high.x(), low.y()),
                        height(low.x(), high.y()), height(high.x(), high.y())};
                    z = std::min(zMax, *std::max_element(corners.begin(), corners.end()));
                    zLow = std::max(zMin, *std::min_element(corners.begin(), corners.end()));
                    const Eigen::Vector2d line(low.x() + LineX * size.x(),
                                               low.y() + LineY * size.y());
                    if (inside(corner, line)) {
                        addCrossing(index, height(line.x(), line.y()), slope,
                                    normal.z() > 0.0 ? 1 : -1);
                    }
                }
                top[index] = std::max(top[index], z);
                addTouch(index, std::min(zLow, z), z);
            }
        }
    }

    SupportLeaves count(const SupportColumnsSetup& setup, double zLow, double zHigh) {
        const Eigen::Vector3d& voxel = setup.voxelSize;
        const double leafHeight = setup.leafDim * voxel.z();
        const double bottom = zLow - std::max(setup.shellBelowMM, 0.0) -
                              double(std::max(setup.additionalLayers, 0)) * voxel.z();
        std::sort(crossings.begin(), crossings.end(),
                  [](const ColumnCrossing& l, const ColumnCrossing& r) {
                      return l.column != r.column ? l.column < r.column : l.z < r.z;
                  });
        // Per column: the height below which support may lie, the leaves of solid under it, and
        // the leaves the surface passes through.
        std::vector<double> ceiling(top.size(), Unset);
        std::vector<float> solid(top.size(), 0.0f);
        std::vector<float> along(top.size(), 0.0f);
        auto next = crossings.begin();
        for (std::size_t index = 0; index < top.size(); ++index) {
            const auto begin = next;
            while (next != crossings.end() && next->column == index) ++next;
            if (top[index] == Unset) continue;
            // Where the centre line tells nothing: everything under the top.
            ceiling[index] = top[index];
            const std::ptrdiff_t crossed = next - begin;
            if (crossingCount[index] > MaxCrossings) {
                along[index] = std::numeric_limits<float>::infinity();
                continue;
            }
            if (crossed == 0) continue;
            for (std::ptrdiff_t n = 0; n < crossed; ++n) {
                const double rise = std::min(begin[n].slope * reach, zHigh - bottom);
                along[index] += float(1.0 + std::ceil(rise / leafHeight));
            }
            // Walked from the top down, each face crossed turns the winding by its facing, and the
            // column lies in the solid where the winding is not 0, as slicing decides it; faces
            // crossed at one height turn it together (two parts touching there leave no gap). A
            // column whose winding does not come back to 0 below the object runs through a hole
            // of the surface, a stray sheet or faces turned the wrong way: which of its heights
            // slicing fills is unknown, so everything under its top counts. Otherwise support
            // lies below where the column leaves its highest run (the highest that can be
            // anywhere in the column), and between the runs below.
            int total = 0;
            for (std::ptrdiff_t n = 0; n < crossed; ++n) total += begin[n].facing;
            if (total != 0) continue;
            const Touches met = touchesOf(index);
            int winding = 0;
            bool below = false;
            double runTop = 0.0;
            for (std::ptrdiff_t n = crossed - 1; n >= 0;) {
                const double z = begin[n].z;
                int turn = 0;
                double slope = 0.0;
                for (; n >= 0 && begin[n].z == z; --n) {
                    turn += begin[n].facing;
                    slope = std::max(slope, begin[n].slope);
                }
                const int before = winding;
                winding += turn;
                if (before == 0 && winding != 0) {
                    runTop = z - slope * reach - voxel.z();
                } else if (before != 0 && winding == 0) {
                    const double runBottom = z + slope * reach + voxel.z();
                    if (!below) {
                        // Where the surface meets the columns below the run's top, as along a
                        // pin under a plate, their runs may end sooner: support may lie there,
                        // the solid only between.
                        double highest = z + slope * 0.5 * size.norm() + voxel.z();
                        for (std::size_t t = 0; t < met.count; ++t) {
                            if (double(met.range[t].low) < runTop) {
                                highest = std::max(highest, double(met.range[t].high) + voxel.z());
                            }
                        }
                        ceiling[index] = std::min(ceiling[index], highest);
                        solid[index] +=
                            float(solidLeaves(met, runBottom, std::min(runTop, ceiling[index]),
                                              voxel.z(), leafHeight));
                        below = true;
                    } else {
                        solid[index] +=
                            float(solidLeaves(met, runBottom, runTop, voxel.z(), leafHeight));
                    }
                }
            }
        }
        ceiling = widened(ceiling, setup.shellMM);

        SupportLeaves leaves;
        for (int j = 0; j < cells.y(); ++j) {
            for (int i = 0; i < cells.x(); ++i) {
                const std::size_t index = std::size_t(j) * std::size_t(cells.x()) + std::size_t(i);
                if (ceiling[index] == Unset) continue;
                const double columnVoxels =
                    std::floor(std::max((ceiling[index] - bottom) / voxel.z(), 0.0)) + 1.0;
                // The run of voxels starts anywhere in a leaf.
                const double slots = std::ceil((columnVoxels + setup.leafDim - 1) / setup.leafDim);
                const double support = std::max(slots - double(solid[index]), 0.0);
                leaves.filled += k * k * support;
                leaves.partial +=
                    k * k * (rim(ceiling, i, j) ? support : std::min(support, 2.0 + along[index]));
            }
        }
        leaves.regionVoxels =
            Eigen::Vector3d(cells.x() * size.x() / voxel.x(), cells.y() * size.y() / voxel.y(),
                            std::max((zHigh + setup.shellMM - bottom) / voxel.z() + 1.0, 0.0));
        return leaves;
    }

private:
    // Where the surface meets the columns of the grids counted in a column (which reach into the
    // next ones along x and y), lowest first.
    struct Touches {
        std::array<Touch, 4 * MaxTouches> range;
        std::size_t count = 0;
    };

    Touches touchesOf(std::size_t index) const {
        const int i = int(index % std::size_t(cells.x()));
        const int j = int(index / std::size_t(cells.x()));
        Touches met;
        for (int t = j; t <= std::min(j + 1, cells.y() - 1); ++t) {
            for (int s = i; s <= std::min(i + 1, cells.x() - 1); ++s) {
                const std::size_t other = std::size_t(t) * std::size_t(cells.x()) + std::size_t(s);
                const Touch* kept = touches.data() + other * MaxTouches;
                for (std::uint8_t n = 0; n < touchCount[other]; ++n)
                    met.range[met.count++] = kept[n];
            }
        }
        std::sort(met.range.begin(), met.range.begin() + met.count,
                  [](const Touch& l, const Touch& r) { return l.low < r.low; });
        return met;
    }

    // Whole leaves of a run of solid between the heights, counted only between the heights where
    // the surface meets the columns: there, as along pins or slats thinner than a column, their
    // leaves hold support beside the solid.
    static double solidLeaves(const Touches& met, double from, double to, double margin,
                              double leafHeight) {
        const auto whole = [&](double low, double high) {
            return high > low ? std::max(std::floor((high - low) / leafHeight) - 1.0, 0.0) : 0.0;
        };
        double leaves = 0.0;
        double free = from;
        for (std::size_t n = 0; n < met.count && free < to; ++n) {
            const double low = double(met.range[n].low) - margin;
            const double high = double(met.range[n].high) + margin;
            if (high <= free) continue;
            leaves += whole(free, std::min(low, to));
            free = std::max(free, high);
        }
        return leaves + whole(free, to);
    }

    Eigen::Vector2i cell(const Eigen::Vector2d& point) const {
        Eigen::Vector2i result;
        for (int axis = 0; axis < 2; ++axis) {
            const double at = std::floor((point[axis] - origin[axis]) / size[axis]);
            result[axis] = int(std::clamp(at, 0.0, double(cells[axis] - 1)));
        }
        return result;
    }

    // Whether the triangle's projection meets the rectangle: the boxes meet (the caller's loop),
    // and no edge of the triangle separates the rectangle from it.
    static bool overlaps(const std::array<Eigen::Vector2d, 3>& corner, const Eigen::Vector2d& low,
                         const Eigen::Vector2d& high) {
        const std::array<Eigen::Vector2d, 4> rectangle{low, Eigen::Vector2d(high.x(), low.y()),
                                                       high, Eigen::Vector2d(low.x(), high.y())};
        for (int e = 0; e < 3; ++e) {
            const Eigen::Vector2d& from = corner[e];
            const Eigen::Vector2d edge = corner[(e + 1) % 3] - from;
            const double opposite = cross2(edge, corner[(e + 2) % 3] - from);
            if (opposite == 0.0) continue;
            bool separated = true;
            for (const Eigen::Vector2d& point : rectangle) {
                if (cross2(edge, point - from) * opposite >= 0.0) {
                    separated = false;
                    break;
                }
            }
            if (separated) return false;
        }
        return true;
    }

    // A point on an edge shared by two faces belongs to one of them only: to the face on whose
    // left the edge runs upwards (or leftwards, when level), taken counter-clockwise.
    static bool inside(const std::array<Eigen::Vector2d, 3>& corner, const Eigen::Vector2d& point) {
        const double area = cross2(corner[1] - corner[0], corner[2] - corner[0]);
        if (area == 0.0 || !std::isfinite(area)) return false;
        const double turn = area > 0.0 ? 1.0 : -1.0;
        for (int e = 0; e < 3; ++e) {
            const Eigen::Vector2d edge = corner[(e + 1) % 3] - corner[e];
            const double side = turn * cross2(edge, point - corner[e]);
            if (side > 0.0) continue;
            if (side < 0.0) return false;
            const Eigen::Vector2d upwards = turn * edge;
            if (!(upwards.y() > 0.0 || (upwards.y() == 0.0 && upwards.x() < 0.0))) return false;
        }
        return true;
    }

    void addCrossing(std::size_t index, double z, double slope, std::int8_t facing) {
        std::uint8_t& n = crossingCount[index];
        if (n > MaxCrossings) return;
        if (n == MaxCrossings) {
            // Crowded: its crossings no longer count.
            ++n;
            return;
        }
        ++n;
        crossings.push_back(ColumnCrossing{std::uint32_t(index), facing, z, slope});
    }

    // Joins the range to those it overlaps; with no room left, the two closest ranges become one.
    void addTouch(std::size_t index, double low, double high) {
        // Rounded outwards, so that the range kept holds the one met.
        float from = float(low);
        float to = float(high);
        if (double(from) > low)
            from = std::nextafter(from, -std::numeric_limits<float>::infinity());
        if (double(to) < high) to = std::nextafter(to, std::numeric_limits<float>::infinity());
        Touch* kept = touches.data() + index * MaxTouches;
        std::uint8_t& n = touchCount[index];
        std::array<Touch, MaxTouches + 1> all;
        std::size_t count = 0;
        for (std::uint8_t t = 0; t < n; ++t) {
            if (kept[t].low <= to && from <= kept[t].high) {
                from = std::min(from, kept[t].low);
                to = std::max(to, kept[t].high);
            } else {
                all[count++] = kept[t];
            }
        }
        all[count++] = Touch{from, to};
        if (count > MaxTouches) {
            std::sort(all.begin(), all.begin() + count,
                      [](const Touch& l, const Touch& r) { return l.low < r.low; });
            std::size_t closest = 0;
            for (std::size_t t = 1; t + 1 < count; ++t) {
                if (all[t + 1].low - all[t].high < all[closest + 1].low - all[closest].high) {
                    closest = t;
                }
            }
            all[closest].high = std::max(all[closest].high, all[closest + 1].high);
            std::copy(all.begin() + closest + 2, all.begin() + count, all.begin() + closest + 1);
            --count;
        }
        std::copy(all.begin(), all.begin() + count, kept);
        n = std::uint8_t(count);
    }

    // The shell hangs under every column within its width: the highest run of the wrapped object
    // over a column takes in the run of the column whose top reaches highest over it, so support
    // lies below where that one's run, lowered by how far the shell's round edge reaches under the
    // column, begins. A column of the grids counted in a column of the map reaches into the next
    // ones along x and y besides.
    std::vector<double> widened(const std::vector<double>& values, double shellMM) const {
        const std::size_t stride = std::size_t(cells.x());
        std::vector<double> shelled(values.size(), Unset);
        for (int j = 0; j < cells.y(); ++j) {
            for (int i = 0; i < cells.x(); ++i) {
                double highest = Unset;
                for (int t = std::max(j - radius.y(), 0);
                     t <= std::min(j + radius.y(), cells.y() - 1); ++t) {
                    for (int s = std::max(i - radius.x(), 0);
                         s <= std::min(i + radius.x(), cells.x() - 1); ++s) {
                        const std::size_t other = std::size_t(t) * stride + std::size_t(s);
                        if (values[other] == Unset) continue;
                        // Reached when their nearest points are; lowered as from their centres.
                        const double nearest =
                            std::hypot(std::max(std::abs(s - i) - 1, 0) * size.x(),
                                       std::max(std::abs(t - j) - 1, 0) * size.y());
                        if (nearest > shellMM) continue;
                        const double distance = std::hypot((s - i) * size.x(), (t - j) * size.y());
                        const double below =
                            std::sqrt(std::max(shellMM * shellMM - distance * distance, 0.0));
                        const std::size_t index = std::size_t(j) * stride + std::size_t(i);
                        if (top[other] + below > highest) {
                            highest = top[other] + below;
                            shelled[index] = values[other] - below;
                        }
                    }
                }
            }
        }
        std::vector<double> result(values.size(), Unset);
        for (int j = 0; j < cells.y(); ++j) {
            for (int i = 0; i < cells.x(); ++i) {
                double highest = Unset;
                for (int t = j; t <= std::min(j + 1, cells.y() - 1); ++t) {
                    for (int s = i; s <= std::min(i + 1, cells.x() - 1); ++s) {
                        highest =
                            std::max(highest, shelled[std::size_t(t) * stride + std::size_t(s)]);
                    }
                }
                result[std::size_t(j) * stride + std::size_t(i)] = highest;
            }
        }
        return result;
    }

    // A column next to one without support, or at the map's edge: its leaves are partly filled.
    bool rim(const std::vector<double>& ceiling, int i, int j) const {
        for (int t = j - 1; t <= j + 1; ++t) {
            for (int s = i - 1; s <= i + 1; ++s) {
                if (s < 0 || t < 0 || s >= cells.x() || t >= cells.y()) return true;
                if (ceiling[std::size_t(t) * std::size_t(cells.x()) + std::size_t(s)] == Unset) {
                    return true;
                }
            }
        }
        return false;
    }

    double k;
    Eigen::Vector2d size;
    Eigen::Vector2d origin;
    Eigen::Vector2i radius;
    Eigen::Vector2i cells;
    double reach = 0.0;
    std::vector<double> top;
    std::vector<std::uint8_t> crossingCount;
    std::vector<ColumnCrossing> crossings;
    std::vector<Touch> touches;
    std::vector<std::uint8_t> touchCount;
};

}  // namespace

SupportLeaves CountSupportLeaves(const SupportColumnsSetup& setup,
                                 const TriangleSource& triangles) {
    const Eigen::Vector3d& voxel = setup.voxelSize;
    if (!voxel.allFinite() || !(voxel.minCoeff() > 0.0) || setup.leafDim <= 0 ||
        !std::isfinite(setup.shellMM) || !std::isfinite(setup.shellBelowMM)) {
        return {};
    }
    Survey survey;
    const Eigen::Vector2d leaf(setup.leafDim * voxel.x(), setup.leafDim * voxel.y());
    triangles([&](const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
        if (!a.allFinite() || !b.allFinite() || !c.allFinite()) return;
        Eigen::AlignedBox3d box(a);
        box.extend(b);
        box.extend(c);
        survey.box.extend(box);
        const double x = box.sizes().x() / leaf.x();
        const double y = box.sizes().y() / leaf.y();
        survey.triangles += 1.0;
        survey.sumXY += x * y;
        survey.sumX += x;
        survey.sumY += y;
    });
    if (survey.box.isEmpty()) return {};

    double k = 1.0;
    while ((ColumnMap::columns(setup, survey, k) > MaxColumns || survey.visits(k) > MaxVisits) &&
           k < 0x1p20) {
        k *= 2.0;
    }
    if (ColumnMap::columns(setup, survey, k) > MaxColumns) {
        // Far beyond any tray: every leaf of the box under the object and its shell.
        SupportLeaves leaves;
        const Eigen::Vector3d extent = survey.box.sizes();
        const double bottomMM = std::max(setup.shellBelowMM, 0.0) +
                                double(std::max(setup.additionalLayers, 0)) * voxel.z();
        leaves.regionVoxels = Eigen::Vector3d((extent.x() + 2.0 * setup.shellMM) / voxel.x(),
                                              (extent.y() + 2.0 * setup.shellMM) / voxel.y(),
                                              (extent.z() + setup.shellMM + bottomMM) / voxel.z());
        leaves.filled = (leaves.regionVoxels / double(setup.leafDim)).array().ceil().prod();
        leaves.partial = leaves.filled;
        return leaves;
    }
    ColumnMap map(setup, survey, k);
    triangles([&](const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
        map.add(a, b, c);
    });
    return map.count(setup, survey.box.min().z(), survey.box.max().z());
}

}  // namespace Voxelization
