/*
 * Places objects on a rectangular tray in two ways. FindPlacement puts one new box on a 10 mm grid
 * of candidates, choosing least overlap with occupied boxes, then a footprint on the tray, then
 * nearness to the centre. PackFootprints arranges all objects at once in three steps.
 * BuildRectangles turns footprints into whole-millimetre rectangles enlarged by the spacing,
 * FindBinSize searches for the smallest bin the packer fills, and ComputePlacements turns the
 * packed corners into tray positions. FindBinSize writes into the set the positions that
 * ComputePlacements reads, so it must run between the other two. Impl holds the tray numbers,
 * which are fixed at construction.
 */
#include "printer/RectangularTrayDistributor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Printer {

namespace {

// Candidate centres of FindPlacement lie this many millimetres apart, counted from the tray
// minimum.
constexpr float GridPitch = 10.0f;
// Overlaps, distances and edge tests that differ by no more than this count as equal, so float
// noise does not decide between candidates.
constexpr float ScoreTolerance = 0.0001f;

// Float to int32 without undefined behaviour for values no tray has (infinite, NaN or huge
// extents of an empty build volume).
std::int32_t ToInt32(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    constexpr float limit = 1.0e9f;
    return static_cast<std::int32_t>(std::clamp(value, -limit, limit));
}

// Whole millimetres of an extent: a fraction below 0.001 counts as none.
float WholeMillimetres(float extent) {
    // Example: 20.0004 gives 20 and 20.4 gives 21.
    return std::fmod(extent, 1.0f) < 0.001f ? std::floor(extent) : std::ceil(extent);
}

// Multiplies the overlaps on each axis. An axis with no positive overlap, including faces that
// only touch, gives 0; written as !(hi > lo), the test also gives 0 when a bound is NaN.
float OverlapVolume(const Eigen::Vector3f& minA, const Eigen::Vector3f& maxA,
                    const Base::BoundingBox<float, 3>& b) {
    float volume = 1.0f;
    for (int k = 0; k < 3; ++k) {
        const float lo = std::max(minA[k], b.min[k]);
        const float hi = std::min(maxA[k], b.max[k]);
        if (!(hi > lo)) {
            return 0.0f;
        }
        volume *= hi - lo;
    }
    return volume;
}

}  // namespace

struct RectangularTrayDistributor::Impl {
    Eigen::Vector3f position;
    Eigen::Vector2f extent;
    // Any fillAxis other than 1 becomes 0, and growthAxis is the other axis.
    int fillAxis;    // A
    int growthAxis;  // G
    float step;
    float spacing;
    float margin;

    Eigen::Vector2f centre;
    std::int32_t intStep;
    std::int32_t intSpacing;
    std::int32_t intMargin;
    std::array<std::int32_t, 2> usable;
    std::int64_t usableArea;

    Impl(const Eigen::Vector3f& position, const Eigen::Vector2f& extent, std::int32_t fillAxis,
         float step, float spacing, float margin)
        : position(position),
          extent(extent),
          fillAxis(fillAxis == 1 ? 1 : 0),
          growthAxis((this->fillAxis + 1) % 2),
          step(step),
          spacing(spacing),
          margin(margin) {
        centre = position.head<2>() + 0.5f * extent;
        // A step below one would let the bin search grow by nothing.
        intStep = std::max<std::int32_t>(1, ToInt32(std::floor(step)));
        // Spacing and margin are rounded up, so the integer values are at least the float ones.
        intSpacing = ToInt32(std::ceil(spacing));
        intMargin = ToInt32(std::ceil(margin));
        for (int k = 0; k < 2; ++k) {
            // The usable side is the tray side, less a margin at each edge, plus one spacing. Each
            // rectangle carries its own spacing, and the last one on a side needs none beyond the
            // margin. Example: a 200 mm side with spacing 2.3 and margin 5 gives 200 + 3 - 10 =
            // 193.
            usable[k] = ToInt32(std::floor(extent[k])) + intSpacing - 2 * intMargin;
        }
        usableArea = std::int64_t(usable[0]) * usable[1];
    }

    std::array<std::int32_t, 2> findBinSize(RectangleSet& set) const;
    std::array<std::int32_t, 2> stackAlongGrowthAxis(RectangleSet& set, std::int32_t binFill) const;
};

RectangularTrayDistributor::RectangularTrayDistributor(const Eigen::Vector3f& position,
                                                       const Eigen::Vector2f& extent,
                                                       std::int32_t fillAxis, float step,
                                                       float spacing, float margin)
    : impl(std::make_unique<const Impl>(position, extent, fillAxis, step, spacing, margin)) {}

RectangularTrayDistributor::~RectangularTrayDistributor() = default;

std::array<std::int32_t, 2> RectangularTrayDistributor::UsableSize() const { return impl->usable; }
std::int32_t RectangularTrayDistributor::IntegerSpacing() const { return impl->intSpacing; }
std::int32_t RectangularTrayDistributor::IntegerMargin() const { return impl->intMargin; }

Eigen::Vector3f RectangularTrayDistributor::FindPlacement(
    const Base::BoundingBox<float, 3>& box,
    const std::vector<Base::BoundingBox<float, 3>>& occupied) const {
    const Impl& d = *impl;
    const Eigen::Vector3f e = box.max - box.min;
    const Eigen::Vector2f h = 0.5f * e.head<2>();
    const Eigen::Vector2f& S = d.extent;
    const Eigen::Vector3f& P = d.position;
    const Eigen::Vector2f& C = d.centre;
    const float s = static_cast<float>(d.intSpacing);

    // Too large for the tray (or no usable numbers at all): centre it.
    const bool finite = e.allFinite() && S.allFinite() && P.allFinite();
    if (!finite || e.x() >= S.x() || e.y() >= S.y()) {
        return {C.x() - h.x(), C.y() - h.y(), P.z()};
    }

    float bestScore = std::numeric_limits<float>::max();
    float bestDist = std::numeric_limits<float>::max();
    bool bestOffTray = true;
    Eigen::Vector2f bestCorner = C - h;

    // The grid is anchored at the tray minimum, so its first and last candidates can reach past
    // the tray's edge, and such an object would not be printed: among candidates of equal
    // overlap, one whose footprint stays on the tray wins before nearness to the centre counts.
    auto consider = [&](const Eigen::Vector2f& c) {
        const Eigen::Vector2f k = c - h;
        // The test box is the object grown by the integer spacing on each side in x and y, from
        // the tray bottom up to the object's height. Neighbours closer than the spacing therefore
        // count as overlap.
        const Eigen::Vector3f testMin(k.x() - s, k.y() - s, P.z());
        const Eigen::Vector3f testMax(k.x() + e.x() + s, k.y() + e.y() + s, P.z() + e.z());
        float score = 0.0f;
        for (const auto& other : occupied) {
            score += OverlapVolume(testMin, testMax, other);
        }
        const float dist = (c - C).norm();
        const bool offTray = (k.array() < P.head<2>().array() - ScoreTolerance).any() ||
                             ((k + e.head<2>()).array() > (P.head<2>() + S).array() + ScoreTolerance).any();
        const bool sameScore = std::abs(score - bestScore) <= ScoreTolerance;
        // Less overlap wins outright. At equal overlap, an on-tray candidate replaces an off-tray
        // best; at equal overlap and equal tray status, a nearer candidate wins. A tie keeps the
        // earlier candidate, so the centre, tried first, beats grid points that score the same.
        if (bestScore - score > ScoreTolerance || (sameScore && bestOffTray && !offTray) ||
            (sameScore && bestOffTray == offTray && bestDist - dist > ScoreTolerance)) {
            bestScore = score;
            bestDist = dist;
            bestOffTray = offTray;
            bestCorner = k;
        }
    };

    consider(C);
    // Example: a tray 200 wide from x 0 and an object 45 wide give h 22.5, i0 2 and i1 2 + 15 =
    // 17. The centres run from 20 to 170, so the corners run from -2.5, off the tray, to 147.5.
    const auto i0 = std::max<std::int64_t>(1, static_cast<std::int64_t>(h.x() / GridPitch));
    const auto i1 = i0 + static_cast<std::int64_t>((S.x() - e.x()) / GridPitch);
    const auto j0 = std::max<std::int64_t>(1, static_cast<std::int64_t>(h.y() / GridPitch));
    const auto j1 = j0 + static_cast<std::int64_t>((S.y() - e.y()) / GridPitch);
    for (std::int64_t i = i0; i <= i1; ++i) {
        for (std::int64_t j = j0; j <= j1; ++j) {
            consider({P.x() + GridPitch * static_cast<float>(i),
                      P.y() + GridPitch * static_cast<float>(j)});
        }
    }
    return {bestCorner.x(), bestCorner.y(), P.z()};
}

// Example: a footprint 30.2 by 10 by 5 with spacing 2 becomes 33 by 12 by 7, because 30.2 rounds
// up to 31 while 10 stays 10.
RectangleSet RectangularTrayDistributor::BuildRectangles(
    const std::vector<Footprint>& footprints) const {
    const Impl& d = *impl;
    const int A = d.fillAxis;
    const int G = d.growthAxis;
    const float s = static_cast<float>(d.intSpacing);

    std::vector<std::array<std::int32_t, 3>> sizes;
    sizes.reserve(footprints.size());
    std::int32_t longest = 0;
    for (const Footprint& footprint : footprints) {
        std::array<std::int32_t, 3> r{};
        for (int k = 0; k < 3; ++k) {
            // An inverted extent counts as 0, so such a footprint becomes a rectangle of the
            // spacing alone, or an empty one that the packer skips when the spacing is 0.
            const float e = std::max(0.0f, footprint.max[k] - footprint.min[k]);
            r[k] = ToInt32(WholeMillimetres(e) + s);
        }
        longest = std::max({longest, r[0], r[1]});
        sizes.push_back(r);
    }

    RectangleSet set;
    // An object that fits the tray itself but not within the margins is packed as if it just
    // fitted the usable size, and centred afterwards.
    const std::int32_t M = std::max(d.usable[0], d.usable[1]);
    // Example: with usable 193 and margin 5, a longest side of 200 is clamped to 193. A longest
    // side of 204 exceeds 203 and stays as it is, and findBinSize widens the bin for it later.
    if (M < longest && longest <= M + 2 * d.intMargin) {
        longest = M;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            ClampedRect entry{i, false, false};
            // Every rectangle longer than M is clamped, not only the longest, and each keeps a
            // record of which sides were cut.
            if (sizes[i][0] > M) {
                sizes[i][0] = M;
                entry.clampedX = true;
            }
            if (sizes[i][1] > M) {
                sizes[i][1] = M;
                entry.clampedY = true;
            }
            if (entry.clampedX || entry.clampedY) {
                set.clamped.push_back(entry);
            }
        }
    }
    set.longestSide = longest;

    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto& r = sizes[i];
        PackRect rect;
        // A long, narrow object is laid with its long side along the fill axis.
        if (r[G] > d.intStep && r[A] <= d.intStep && footprints[i].rotatable) {
            set.preTurned.push_back(i);
            rect.width = r[1];
            rect.depth = r[0];
        } else {
            rect.width = r[0];
            rect.depth = r[1];
        }
        rect.height = r[2];
        rect.rotatable = footprints[i].rotatable;
        // The area uses the unswapped sizes; the product is the same either way.
        set.totalArea += std::int64_t(r[0]) * r[1];
        set.rectangles.push_back(rect);
    }
    return set;
}

// The fallback layout puts every positive rectangle at 0 on the fill axis, one after another along
// the growth axis. A rectangle is turned when it is rotatable and longer than binFill along the
// fill axis. Empty rectangles go back to the origin, unturned. The growth side is capped at 1e9 so
// it fits in an int32.
std::array<std::int32_t, 2> RectangularTrayDistributor::Impl::stackAlongGrowthAxis(
    RectangleSet& set, std::int32_t binFill) const {
    const int A = fillAxis;
    std::int64_t cursor = 0;
    for (PackRect& rect : set.rectangles) {
        rect.x = 0;
        rect.y = 0;
        rect.rotated = false;
        if (rect.width <= 0 || rect.depth <= 0) {
            continue;
        }
        const std::int32_t alongA = A == 0 ? rect.width : rect.depth;
        rect.rotated = alongA > binFill && rect.rotatable;
        const std::array<std::int32_t, 2> taken =
            rect.rotated ? std::array{rect.depth, rect.width} : std::array{rect.width, rect.depth};
        (A == 0 ? rect.y : rect.x) = static_cast<std::int32_t>(cursor);
        cursor += taken[growthAxis];
    }
    std::array<std::int32_t, 2> bin{};
    bin[A] = binFill;
    bin[growthAxis] = static_cast<std::int32_t>(std::min<std::int64_t>(cursor, 1'000'000'000));
    return bin;
}

std::array<std::int32_t, 2> RectangularTrayDistributor::Impl::findBinSize(RectangleSet& set) const {
    const int A = fillAxis;
    const int G = growthAxis;
    RectanglePacker packer(set);
    // With nothing to pack, the bin is 0 by 0 and no position is written.
    if (!packer.HasWork()) {
        return {0, 0};
    }
    const std::int64_t T = set.totalArea;
    const std::int32_t L = set.longestSide;
    const float fStep = static_cast<float>(intStep);

    const float usableFill = static_cast<float>(std::max(usable[A], 1));
    // The guess is the growth side that holds the total area across the fill side, rounded up to
    // the step. Example: area 30000, usable fill 193 and step 10 give 30000 / 1930 = 15.5, so 16
    // steps, which is 160.
    const auto guess = ToInt32(fStep * std::ceil(static_cast<float>(T) / (usableFill * fStep)));
    std::array<std::int32_t, 2> bin{};
    bin[A] = usable[A];
    bin[G] = T > usableArea ? guess : std::min(guess, usable[G]);
    if (L > std::max(usable[0], usable[1])) {
        bin[A] = L;
    }
    // A rectangle that cannot lie within the fill width in any allowed orientation would never
    // fit however far the bin grows; widen the bin to take it.
    std::int64_t growthLimit = std::max(usable[G], 0) + 2 * std::int64_t(intStep);
    for (const PackRect& rect : set.rectangles) {
        if (rect.width <= 0 || rect.depth <= 0) {
            continue;
        }
        const std::int32_t alongA = A == 0 ? rect.width : rect.depth;
        const std::int32_t needed = rect.rotatable ? std::min(rect.width, rect.depth) : alongA;
        bin[A] = std::max(bin[A], needed);
        growthLimit += std::max(rect.width, rect.depth);
    }

    packer.SetBinSize(bin[0], bin[1]);
    while (!packer.TryPack()) {
        if (bin[G] > growthLimit) {
            // Every rectangle stacked along the growth axis always fits; reached only if the
            // guillotine cuts fail on a bin taller than all rectangles together.
            return stackAlongGrowthAxis(set, bin[A]);
        }
        std::array<std::int32_t, 2> next = bin;
        next[G] = bin[G] + intStep;
        // Once the bin has reached the usable growth side exactly, the next try jumps to the fill
        // side rounded up to the step, which makes the bin roughly square. Example: 193 by 150
        // with usable 150 and step 10 jumps to 200.
        if (bin[G] == usable[G]) {
            const float raised = fStep * std::ceil(static_cast<float>(next[A]) / fStep);
            next[G] = ToInt32(raised);
            if (next[G] <= usable[G]) {
                // The fill side rounded up does not exceed the usable depth (trays deeper than
                // wide): continue with the next multiple of the step beyond it.
                next[G] = (usable[G] / intStep + 1) * intStep;
            }
        } else if (bin[G] < usable[G] && next[G] > usable[G]) {
            next[G] = usable[G];
        }
        bin = next;
        packer.SetBinSize(bin[0], bin[1]);
    }

    // When the bin lies within the tray, the fill side is narrowed, starting from the area bound T
    // divided by the growth side. Otherwise the growth side is narrowed, starting no lower than
    // usable[G] + 1. Example: T 30000 and growth 160 give lo min(188, 193) = 188 and hi 192.
    const bool fitsTray = bin[A] <= usable[A] && bin[G] <= usable[G];
    const int side = fitsTray ? A : G;
    std::int32_t best = bin[side];
    std::int32_t lo =
        fitsTray ? std::min(ToInt32(std::ceil(static_cast<float>(T) / static_cast<float>(bin[G]))),
                            bin[A])
                 : usable[G] + 1;
    std::int32_t hi = best - 1;
    while (lo <= hi) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        bin[side] = mid;
        packer.SetBinSize(bin[0], bin[1]);
        if (packer.TryPack()) {
            best = mid;
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    // The last TryPack of the search may have failed and left other positions behind, so the best
    // size is packed again to rewrite them.
    bin[side] = best;
    packer.SetBinSize(bin[0], bin[1]);
    if (!packer.TryPack()) {
        return stackAlongGrowthAxis(set, bin[A]);
    }
    return bin;
}

std::array<std::int32_t, 2> RectangularTrayDistributor::FindBinSize(RectangleSet& set) const {
    return impl->findBinSize(set);
}

std::vector<RectangularTrayDistributor::Placement> RectangularTrayDistributor::ComputePlacements(
    const RectangleSet& set, const std::vector<Footprint>& footprints) const {
    const Impl& d = *impl;
    const int A = d.fillAxis;
    const int G = d.growthAxis;
    const float m = static_cast<float>(d.intMargin);
    const Eigen::Vector3f& P = d.position;
    const Eigen::Vector2f& S = d.extent;

    std::vector<Placement> placements(set.rectangles.size());
    for (std::size_t i = 0; i < set.rectangles.size(); ++i) {
        const PackRect& rect = set.rectangles[i];
        // A position is the tray minimum, plus the margin, plus the packed corner.
        placements[i].position = {P.x() + m + static_cast<float>(rect.x),
                                  P.y() + m + static_cast<float>(rect.y), P.z()};
        placements[i].rotated = rect.rotated;
    }
    // A pre-turned rectangle that was packed upright lies turned relative to its footprint. One
    // that the packer turned back lies as the footprint does.
    for (const std::size_t i : set.preTurned) {
        placements[i].rotated = !placements[i].rotated;
    }

    auto flag = [](const ClampedRect& entry, int axis) {
        return axis == 0 ? entry.clampedX : entry.clampedY;
    };
    auto extent = [&](std::size_t i, int axis) {
        return footprints[i].max[axis] - footprints[i].min[axis];
    };
    bool centredAlongFill = false;
    for (const ClampedRect& entry : set.clamped) {
        Placement& placement = placements[entry.index];
        const bool rotated = placement.rotated;
        // A clamped side that now lies along the fill axis is centred on the tray along that axis,
        // using the footprint's true extent. Example: a footprint 198 wide on a 200 tray at x 0
        // moves to 1.
        if ((flag(entry, A) && !rotated) || (flag(entry, G) && rotated)) {
            const int k = rotated ? G : A;
            placement.position[A] = P[A] + (S[A] - extent(entry.index, k)) * 0.5f;
            centredAlongFill = true;
        }
    }
    // Centring along the growth axis happens only when no object was centred along the fill axis.
    if (!centredAlongFill) {
        for (const ClampedRect& entry : set.clamped) {
            Placement& placement = placements[entry.index];
            const bool rotated = placement.rotated;
            if ((flag(entry, A) && rotated) || (flag(entry, G) && !rotated)) {
                const int k = rotated ? A : G;
                placement.position[G] = P[G] + (S[G] - extent(entry.index, k)) * 0.5f;
            }
        }
    }
    return placements;
}

std::vector<RectangularTrayDistributor::Placement> RectangularTrayDistributor::PackFootprints(
    const std::vector<Footprint>& footprints) const {
    // Empty input gives no placements and builds no packer.
    if (footprints.empty()) {
        return {};
    }
    RectangleSet set = BuildRectangles(footprints);
    // The returned bin size goes unused; what ComputePlacements needs are the positions written
    // into set.
    FindBinSize(set);
    return ComputePlacements(set, footprints);
}

}  // namespace Printer
