#include "voxelization/RankTiles.h"

#include <limits>
#include <stdexcept>

#include "base/ARTSampler.h"

namespace Voxelization {

namespace {

bool isSquarePowerOfFour(std::uint64_t width, std::uint64_t height) {
    return width == height && width != 0 && (width & (width - 1)) == 0 &&
           (width & 0x5555555555555555ull) != 0;
}

// Maps the sample points of a seed into cells, shifted by the seed's random offset and wrapped
// around the tile. Products are single precision and truncate toward zero.
class CellWalk {
public:
    CellWalk(std::uint64_t width, std::uint64_t height, const Base::PCGSeed& seed)
        : width(width),
          height(height),
          widthF(static_cast<float>(width)),
          heightF(static_cast<float>(height)),
          sampler(seed.state) {
        Base::PCGRandom random(seed);
        const auto [u, v] = random.next_2D();
        offsetX = static_cast<std::uint64_t>(widthF * u);
        offsetY = static_cast<std::uint64_t>(heightF * v);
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

}  // namespace

std::vector<RankTile> MakeThresholdTiles(std::pair<std::uint64_t, std::uint64_t> size,
                                         const std::vector<Base::PCGSeed>& seeds) {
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
        CellWalk walk(width, height, seeds[k]);
        if (stratified) {
            // The first width * height points fall one into each cell.
            for (std::uint64_t rank = 0; rank < cellCount; ++rank) {
                ranks[walk.Next()] = static_cast<unsigned int>(rank);
            }
        } else {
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
