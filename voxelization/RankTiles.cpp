#include "voxelization/RankTiles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "base/ARTSampler.h"

namespace Voxelization {

namespace {

bool isSquarePowerOfFour(std::uint64_t width, std::uint64_t height) {
    return width == height && width != 0 && (width & (width - 1)) == 0 &&
           (width & 0x5555555555555555ull) != 0;
}

// The toroidal offset of a seed's pattern. Products are single precision and truncate toward
// zero.
std::pair<std::uint64_t, std::uint64_t> patternOffset(std::uint64_t width, std::uint64_t height,
                                                      const Base::PCGSeed& seed) {
    Base::PCGRandom random(seed);
    const auto [u, v] = random.next_2D();
    return {static_cast<std::uint64_t>(static_cast<float>(width) * u),
            static_cast<std::uint64_t>(static_cast<float>(height) * v)};
}

// Maps the sample points of a seed into cells, one point after the other, shifted by the seed's
// random offset and wrapped around the tile.
class CellWalk {
public:
    CellWalk(std::uint64_t width, std::uint64_t height, const Base::PCGSeed& seed)
        : width(width),
          height(height),
          widthF(static_cast<float>(width)),
          heightF(static_cast<float>(height)),
          sampler(seed.state) {
        std::tie(offsetX, offsetY) = patternOffset(width, height, seed);
    }

    // Linear index of the cell of the next sample point.
    std::uint64_t Next() {
        const auto [sx, sy] = sampler.next_2D();
        const std::uint64_t x = (offsetX + static_cast<std::uint64_t>(widthF * sx)) % width;
        const std::uint64_t y = (offsetY + static_cast<std::uint64_t>(heightF * sy)) % height;
        return x + y * width;
    }

private:
    std::uint64_t width;
    std::uint64_t height;
    float widthF;
    float heightF;
    Base::ARTSampler sampler;
    std::uint64_t offsetX = 0;
    std::uint64_t offsetY = 0;
};

// Whether two runs of cells on a circle of `side` cells meet: `lengthA` cells from `a` and
// `lengthB` cells from `b`.
bool runsMeet(std::uint64_t a, std::uint64_t lengthA, std::uint64_t b, std::uint64_t lengthB,
              std::uint64_t side) {
    if (lengthA >= side || lengthB >= side) return true;
    return (b + side - a) % side < lengthA || (a + side - b) % side < lengthB;
}

// The stratified path as one walk down the sample hierarchy instead of one walk per sample.
// Sample n takes one step per base-16 digit of n, lowest digit first, and ends on the own point
// of the tile reached; samples that share their low digits share those steps, so every step is
// taken once for all of them. Each step is the same single-precision arithmetic getSample does,
// so every point, and every cell, comes out the same. A sample's point lies inside the square of
// every step it took (tile points lie inside their square, and sub-squares inside their parent),
// so a step whose square, grown by a cell against rounding, misses the window is not followed.
// Where two points share a cell the later sample's rank stands, as writing them in order would
// leave it.
class StratifiedWalk {
public:
    StratifiedWalk(std::uint64_t side, const Base::PCGSeed& seed, const RankTileWindow& window,
                   unsigned int* ranks)
        : side(side),
          sideF(static_cast<float>(side)),
          window(window),
          whole(window.width >= side && window.height >= side),
          ranks(ranks) {
        std::tie(offsetX, offsetY) = patternOffset(side, side, seed);
        while ((std::uint64_t{1} << (2 * levels)) < side) ++levels;
        lastSample = side * side;
        visit(Base::ARTSampler::StartTile(seed.state), {1.0f, 0.0f, 0.0f}, 0, 1, 0);
    }

private:
    using Matrix = Base::ARTSampler::Matrix;

    // Follows the steps below a tile reached after `depth` digits that spell `prefix`; the next
    // digit counts `weight` (16 to the power of depth).
    void visit(std::uint32_t tile, const Matrix& m, std::uint64_t prefix, std::uint64_t weight,
               std::uint32_t depth) {
        const Base::ARTSampler::Tile& row = Base::ARTSampler::TileAt(tile);
        for (std::uint32_t digit = 0; digit < Base::ARTSampler::nChildren; ++digit) {
            const std::uint32_t subCell = row.order[digit];
            const std::uint32_t child = row.children[subCell];
            const Matrix& cell = Base::ARTSampler::SubCellMatrix(subCell);
            const Matrix next{m.scale * cell.scale, m.scale * cell.offsetX + m.offsetX,
                              m.scale * cell.offsetY + m.offsetY};
            if (!whole && !reachesWindow(next)) continue;
            const std::uint64_t sample = prefix + digit * weight;
            // A zero top digit is a shorter sample, already placed higher up.
            if (digit != 0 && sample <= lastSample) write(sample, child, next);
            if (depth + 1 < levels) {
                visit(child, next, sample, weight * Base::ARTSampler::nChildren, depth + 1);
            } else if (depth + 1 == levels && sample == 0) {
                // The last sample, side * side, has one digit more: 1 after `levels` zeros.
                const Base::ARTSampler::Tile& last = Base::ARTSampler::TileAt(child);
                const std::uint32_t lastCell = last.order[1];
                const Matrix& step = Base::ARTSampler::SubCellMatrix(lastCell);
                write(lastSample, last.children[lastCell],
                      {next.scale * step.scale, next.scale * step.offsetX + next.offsetX,
                       next.scale * step.offsetY + next.offsetY});
            }
        }
    }

    // Writes the rank of a sample (its number minus 1) into the cell of its point.
    void write(std::uint64_t sample, std::uint32_t tile, const Matrix& m) {
        const Base::ARTSampler::Tile& row = Base::ARTSampler::TileAt(tile);
        const float sx = m.scale * row.x + m.offsetX;
        const float sy = m.scale * row.y + m.offsetY;
        const std::uint64_t x = (offsetX + static_cast<std::uint64_t>(sideF * sx)) % side;
        const std::uint64_t y = (offsetY + static_cast<std::uint64_t>(sideF * sy)) % side;
        unsigned int& rank = ranks[x + y * side];
        rank = std::max(rank, static_cast<unsigned int>(sample - 1));
    }

    bool reachesWindow(const Matrix& m) const {
        const double first = std::floor(double(side) * double(m.offsetX)) - 1.0;
        const double last = std::floor(double(side) * (double(m.offsetX) + double(m.scale))) + 1.0;
        const double firstY = std::floor(double(side) * double(m.offsetY)) - 1.0;
        const double lastY =
            std::floor(double(side) * (double(m.offsetY) + double(m.scale))) + 1.0;
        auto start = [this](double cell, std::uint64_t offset) {
            const auto s = static_cast<std::int64_t>(side);
            return static_cast<std::uint64_t>(
                ((static_cast<std::int64_t>(cell) + static_cast<std::int64_t>(offset)) % s + s) %
                s);
        };
        return runsMeet(start(first, offsetX), static_cast<std::uint64_t>(last - first + 1.0),
                        window.x % side, window.width, side) &&
               runsMeet(start(firstY, offsetY), static_cast<std::uint64_t>(lastY - firstY + 1.0),
                        window.y % side, window.height, side);
    }

    std::uint64_t side;
    float sideF;
    RankTileWindow window;
    bool whole;
    unsigned int* ranks;
    std::uint64_t offsetX = 0;
    std::uint64_t offsetY = 0;
    std::uint32_t levels = 0;
    std::uint64_t lastSample = 0;
};

}  // namespace

std::vector<RankTile> MakeThresholdTiles(std::pair<std::uint64_t, std::uint64_t> size,
                                         const std::vector<Base::PCGSeed>& seeds) {
    return MakeThresholdTiles(size, seeds, RankTileWindow{0, 0, size.first, size.second});
}

std::vector<RankTile> MakeThresholdTiles(std::pair<std::uint64_t, std::uint64_t> size,
                                         const std::vector<Base::PCGSeed>& seeds,
                                         const RankTileWindow& window) {
    const auto [width, height] = size;
    // Larger tiles could not be completed: float cell positions would skip cells, and the
    // ranks would not fit the 32-bit count.
    if (width > MaxRankTileSide || height > MaxRankTileSide ||
        width * height > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::invalid_argument("Rank tile size too large");
    }
    const std::uint64_t cellCount = width * height;

    std::vector<RankTile> tiles(seeds.size());
    if (seeds.empty() || (width == 0 && height == 0)) return tiles;

    const bool stratified = isSquarePowerOfFour(width, height);
    for (size_t k = 0; k < seeds.size(); ++k) {
        RankTile tile(width, height);
        unsigned int* ranks = tile.DataValues();
        if (stratified) {
            // The first width * height points fall one into each cell.
            StratifiedWalk(width, seeds[k], window, ranks);
        } else {
            CellWalk walk(width, height, seeds[k]);
            std::vector<unsigned char> unvisited(cellCount, 1);
            for (std::uint64_t rank = 0; rank < cellCount;) {
                const std::uint64_t cell = walk.Next();
                if (unvisited[cell] == 0) continue;
                unvisited[cell] = 0;
                ranks[cell] = static_cast<unsigned int>(rank++);
            }
        }
        tiles[k] = std::move(tile);
    }
    return tiles;
}

}  // namespace Voxelization
