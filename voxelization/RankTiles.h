// Rank tiles for halftoning: a W x H tile whose cells hold every rank from 0 to W * H - 1 once.
// A cell's rank is the position at which a hierarchical low-discrepancy sequence first lands in
// it, after the pattern has been shifted toroidally by a random offset drawn from the same seed.
// Each layer of a halftoned object gets the tile of its own seed, repeated over the layer.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/PCGRandom.h"
#include "core/Bitmap.h"

namespace Voxelization {

using RankTile = Core::BitmapImplementation<unsigned int, 1>;

// Largest tile side: above it single-precision cell positions no longer reach every cell.
inline constexpr std::uint64_t MaxRankTileSide = std::uint64_t{1} << 24;

// One tile per seed, tile k from seeds[k] alone (width, height = size). Powers of four on a
// square take the stratified path (one point per cell); any other size draws until every cell
// has been reached. An empty seed list gives no tiles; a 0 x 0 size gives empty tiles.
// Throws std::invalid_argument for a side above MaxRankTileSide or more cells than a 32-bit
// signed count holds.
std::vector<RankTile> MakeThresholdTiles(std::pair<std::uint64_t, std::uint64_t> size,
                                         const std::vector<Base::PCGSeed>& seeds);

// The cells a caller will read: columns x to x + width - 1 and rows y to y + height - 1, both
// wrapping around the tile (a width or height of the tile's side or more takes every column or
// row).
struct RankTileWindow {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// As above, but only the cells of the window are sure to hold their ranks; the others may hold
// anything. On the stratified path the work follows the window's size, so a small object does
// not pay for whole tiles.
std::vector<RankTile> MakeThresholdTiles(std::pair<std::uint64_t, std::uint64_t> size,
                                         const std::vector<Base::PCGSeed>& seeds,
                                         const RankTileWindow& window);

}  // namespace Voxelization
