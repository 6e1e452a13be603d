// Generates base/ARTSamplerTables.cpp, the tile table of the hierarchical sample sequence
// (Base::ARTSampler). The output depends only on the fixed seed below, so running the program
// again reproduces the committed file byte for byte (a base test checks this).
//
//   lumetra_tile_table_generator <output file>
//
// How the table is built:
//  1. children: every tile t = 44a + b has as children all pairs of the four vertical child
//     components of a and the four horizontal ones of b (the child groups of the component ids).
//  2. Five anchor rows are fixed in full. Their points are base-4 expansions whose digits pass
//     through further tiles; the first digit (order[0]) of every tile on those paths is fixed so
//     that the anchor points come out exactly.
//  3. Every other tile draws its first digit. A tile's point is the limit of always descending
//     through digit 0, so it follows from the first digits along its chain of order[0] children;
//     chains whose point would round to 0 or come too close to 1 are redrawn.
//  4. The remaining 15 entries of each order put the next sample into the free sub-cell farthest
//     from the ones already taken (ties drawn at random), so every prefix of a tile's sequence
//     is spread over the tile. Duplicate permutations are redrawn.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/PCGRandom.h"

namespace {

constexpr int ComponentCount = 44;
constexpr int TileCount = ComponentCount * ComponentCount;
constexpr int ChildCount = 16;
constexpr uint64_t GeneratorSeed = 0x4c756d6574726131ULL;

// Coordinates must stay below this so that sums of up to eight levels of tile offsets plus the
// scaled point never round up to the next cell's edge in single precision.
constexpr long double UpperCoordinateLimit = 1.0L - 1.0L / 256.0L;

constexpr std::array<uint16_t, 48> IdList = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
    24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 14, 15, 38, 39, 40, 41, 42, 43, 30, 31};

constexpr std::array<int, ComponentCount> ChildGroup = {
    0, 1, 2,  3,  4, 5, 6, 7, 8, 9, 10, 11, 0,  1,  2, 3, 4,  5,  6, 7, 0, 1,
    2, 3, 10, 11, 8, 9, 4, 5, 6, 7, 8,  9,  10, 11, 0, 1, 10, 11, 8, 9, 4, 5};

struct AnchorRow {
    int row;
    const char* x;
    const char* y;
    std::array<int, ChildCount> order;
};

const std::array<AnchorRow, 5> Anchors = {{
    {0, "0.733747165", "0.725123234", {10, 4, 13, 0, 2, 15, 9, 1, 7, 12, 6, 14, 3, 8, 5, 11}},
    {1, "0.709114411", "0.662190757", {10, 2, 5, 4, 12, 3, 11, 6, 0, 13, 8, 15, 1, 7, 9, 14}},
    {90, "0.934988661", "0.900492937", {15, 9, 3, 4, 6, 10, 0, 7, 12, 1, 14, 8, 5, 13, 2, 11}},
    {1933, "0.307953992", "0.823742603", {13, 15, 6, 4, 1, 3, 11, 9, 8, 0, 2, 10, 7, 14, 5, 12}},
    {1935, "0.116480272", "0.821842825", {12, 6, 4, 10, 0, 15, 3, 9, 14, 7, 8, 5, 2, 13, 1, 11}},
}};

// Slightly inside half a unit of the ninth decimal, so that every value in the box prints as
// the anchor's decimal.
constexpr long double DecimalTolerance = 4.99e-10L;

struct Box {
    long double xMin, xMax, yMin, yMax;
};

using Children = std::array<uint16_t, ChildCount>;
using Order = std::array<int, ChildCount>;

Children ChildrenOf(int tile) {
    const int vertical = ChildGroup[tile / ComponentCount];
    const int horizontal = ChildGroup[tile % ComponentCount];
    Children children{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            children[4 * i + j] = static_cast<uint16_t>(ComponentCount * IdList[4 * vertical + i] +
                                                        IdList[4 * horizontal + j]);
        }
    }
    return children;
}

class Generator {
public:
    Generator() : random_(Base::PCGSeed{GeneratorSeed, 1}) {
        for (int t = 0; t < TileCount; ++t) {
            children_[t] = ChildrenOf(t);
        }
        firstDigit_.fill(-1);
        fixedFirstDigit_.fill(false);
        orderKnown_.fill(false);
    }

    void Run() {
        placeAnchors();
        traceAnchorPoints();
        drawFirstDigits();
        computePoints();
        drawRemainingOrders();
        checkAnchorPoints();
    }

    std::string Source() const;

private:
    uint32_t below(uint32_t bound) { return random_.next_uint32() % bound; }

    void fixFirstDigit(int tile, int digit) {
        if (firstDigit_[tile] >= 0 && firstDigit_[tile] != digit) {
            throw std::runtime_error("anchor points disagree about the first digit of tile " +
                                     std::to_string(tile));
        }
        firstDigit_[tile] = digit;
        fixedFirstDigit_[tile] = true;
    }

    void placeAnchors() {
        for (const AnchorRow& anchor : Anchors) {
            orders_[anchor.row] = anchor.order;
            orderKnown_[anchor.row] = true;
            fixFirstDigit(anchor.row, anchor.order[0]);
        }
    }

    // An anchor point is known to nine decimals, i.e. as a small box. While the box lies in one
    // sub-cell, that sub-cell fixes the first digit of the tile the expansion passes through and
    // the box, scaled up, moves on to the child. Where a box straddles sub-cell edges, the
    // sub-cell holding most of it is taken, unless the child there already carries a box from
    // another anchor that disagrees; those choices are made only after every certain digit is
    // known. Once a box covers half the tile on both axes it stays as a constraint on that
    // tile's point, which the drawing below meets easily.
    void traceAnchorPoints() {
        std::vector<int> pending;
        for (const AnchorRow& anchor : Anchors) {
            const long double x = std::stold(anchor.x);
            const long double y = std::stold(anchor.y);
            constrain(anchor.row,
                      Box{x - DecimalTolerance, x + DecimalTolerance, y - DecimalTolerance,
                          y + DecimalTolerance},
                      pending);
        }
        settle(pending, false);
        for (int t = 0; t < TileCount; ++t) {
            if (constraint_[t]) pending.push_back(t);
        }
        std::reverse(pending.begin(), pending.end());
        settle(pending, true);
    }

    static bool wide(const Box& box) {
        return box.xMax - box.xMin >= 0.5L && box.yMax - box.yMin >= 0.5L;
    }

    static Box clipToSubCell(const Box& box, int digit) {
        const int row = digit / 4;
        const int column = digit % 4;
        return Box{std::max(box.xMin, column / 4.0L), std::min(box.xMax, (column + 1) / 4.0L),
                   std::max(box.yMin, row / 4.0L), std::min(box.yMax, (row + 1) / 4.0L)};
    }

    static long double area(const Box& box) {
        return std::max(0.0L, box.xMax - box.xMin) * std::max(0.0L, box.yMax - box.yMin);
    }

    static bool disjoint(const Box& a, const Box& b) {
        return a.xMax < b.xMin || b.xMax < a.xMin || a.yMax < b.yMin || b.yMax < a.yMin;
    }

    // Sub-cells that hold part of the box, the largest part first.
    static std::vector<int> overlappedSubCells(const Box& box) {
        std::vector<int> digits;
        for (int digit = 0; digit < ChildCount; ++digit) {
            if (area(clipToSubCell(box, digit)) > 0.0L) digits.push_back(digit);
        }
        std::stable_sort(digits.begin(), digits.end(), [&box](int a, int b) {
            return area(clipToSubCell(box, a)) > area(clipToSubCell(box, b));
        });
        return digits;
    }

    void settle(std::vector<int>& pending, bool resolveStraddles) {
        while (!pending.empty()) {
            const int tile = pending.back();
            pending.pop_back();
            const Box box = *constraint_[tile];
            if (wide(box)) continue;
            std::vector<int> digits = overlappedSubCells(box);
            if (firstDigit_[tile] >= 0) {
                digits.assign(1, firstDigit_[tile]);
            } else if (digits.size() > 1 && !resolveStraddles) {
                continue;
            }
            int chosen = -1;
            for (int digit : digits) {
                const auto& childBox = constraint_[children_[tile][digit]];
                if (!childBox ||
                    !disjoint(*childBox, scaleIntoChild(clipToSubCell(box, digit), digit))) {
                    chosen = digit;
                    break;
                }
            }
            if (chosen < 0) {
                throw std::runtime_error("anchor points disagree at tile " + std::to_string(tile));
            }
            fixFirstDigit(tile, chosen);
            constrain(children_[tile][chosen], scaleIntoChild(clipToSubCell(box, chosen), chosen),
                      pending);
        }
    }

    static Box scaleIntoChild(const Box& box, int digit) {
        const int row = digit / 4;
        const int column = digit % 4;
        return Box{4.0L * box.xMin - column, 4.0L * box.xMax - column, 4.0L * box.yMin - row,
                   4.0L * box.yMax - row};
    }

    void constrain(int tile, Box box, std::vector<int>& pending) {
        if (constraint_[tile]) {
            const Box& old = *constraint_[tile];
            box = Box{std::max(box.xMin, old.xMin), std::min(box.xMax, old.xMax),
                      std::max(box.yMin, old.yMin), std::min(box.yMax, old.yMax)};
            if (box.xMin > box.xMax || box.yMin > box.yMax) {
                throw std::runtime_error("anchor points disagree at tile " + std::to_string(tile));
            }
            if (box.xMin == old.xMin && box.xMax == old.xMax && box.yMin == old.yMin &&
                box.yMax == old.yMax) {
                return;
            }
        }
        constraint_[tile] = box;
        pending.push_back(tile);
    }

    void drawFirstDigits() {
        for (int t = 0; t < TileCount; ++t) {
            if (firstDigit_[t] < 0) {
                firstDigit_[t] = static_cast<int>(below(ChildCount));
            }
        }
    }

    // A point is the limit of the chain of first-digit children: x = sum of column_l * 4^-l.
    // The chain ends in a cycle; 40 digits are far beyond single precision.
    std::pair<long double, long double> limitPoint(int tile) const {
        long double x = 0.0L;
        long double y = 0.0L;
        long double weight = 0.25L;
        for (int level = 0; level < 40; ++level) {
            const int digit = firstDigit_[tile];
            x += weight * (digit % 4);
            y += weight * (digit / 4);
            weight *= 0.25L;
            tile = children_[tile][digit];
        }
        return {x, y};
    }

    bool meetsConstraint(int tile, long double x, long double y) const {
        if (!constraint_[tile]) return true;
        const Box& box = *constraint_[tile];
        return x >= box.xMin && x <= box.xMax && y >= box.yMin && y <= box.yMax;
    }

    static bool acceptable(long double coordinate) {
        return Rounded(coordinate) > 0.0L && coordinate < UpperCoordinateLimit;
    }

    static long double Rounded(long double coordinate) { return std::stold(Decimal(coordinate)); }

    static std::string Decimal(long double coordinate) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.9Lf", coordinate);
        return text;
    }

    // Redraws the first free digit on the chain of every tile whose point is unacceptable until
    // every point is.
    void computePoints() {
        for (int round = 0; round < 1000; ++round) {
            bool changed = false;
            for (int t = 0; t < TileCount; ++t) {
                const auto [x, y] = limitPoint(t);
                if (acceptable(x) && acceptable(y) && meetsConstraint(t, x, y)) {
                    points_[t] = {x, y};
                    continue;
                }
                int tile = t;
                for (int step = 0; fixedFirstDigit_[tile]; ++step) {
                    if (step > TileCount) {
                        throw std::runtime_error("fixed tiles give an unusable point at tile " +
                                                 std::to_string(t));
                    }
                    tile = children_[tile][firstDigit_[tile]];
                }
                firstDigit_[tile] = static_cast<int>(below(ChildCount));
                changed = true;
            }
            if (!changed) {
                return;
            }
        }
        throw std::runtime_error("tile points did not settle");
    }

    // Farthest free sub-cell first, measured to the nearest sub-cell already in the sequence.
    Order spreadOrder(int first) {
        Order order{};
        std::array<bool, ChildCount> taken{};
        order[0] = first;
        taken[first] = true;
        for (int position = 1; position < ChildCount; ++position) {
            int best = -1;
            std::vector<int> candidates;
            for (int cell = 0; cell < ChildCount; ++cell) {
                if (taken[cell]) continue;
                int nearest = 1 << 30;
                for (int p = 0; p < position; ++p) {
                    const int di = cell / 4 - order[p] / 4;
                    const int dj = cell % 4 - order[p] % 4;
                    nearest = std::min(nearest, di * di + dj * dj);
                }
                if (nearest > best) {
                    best = nearest;
                    candidates.clear();
                }
                if (nearest == best) candidates.push_back(cell);
            }
            const int cell = candidates[below(static_cast<uint32_t>(candidates.size()))];
            order[position] = cell;
            taken[cell] = true;
        }
        return order;
    }

    void drawRemainingOrders() {
        std::set<Order> used;
        for (const AnchorRow& anchor : Anchors) {
            used.insert(anchor.order);
        }
        for (int t = 0; t < TileCount; ++t) {
            if (orderKnown_[t]) continue;
            for (int attempt = 0;; ++attempt) {
                if (attempt == 10000) {
                    throw std::runtime_error("no distinct order for tile " + std::to_string(t));
                }
                Order order = spreadOrder(firstDigit_[t]);
                if (used.insert(order).second) {
                    orders_[t] = order;
                    orderKnown_[t] = true;
                    break;
                }
            }
        }
    }

    void checkAnchorPoints() const {
        for (const AnchorRow& anchor : Anchors) {
            const auto& point = points_[anchor.row];
            if (Decimal(point.first) != anchor.x || Decimal(point.second) != anchor.y) {
                throw std::runtime_error("anchor row " + std::to_string(anchor.row) +
                                         " does not reproduce its point: " + Decimal(point.first) +
                                         ", " + Decimal(point.second));
            }
        }
    }

    Base::PCGRandom random_;
    std::array<Children, TileCount> children_{};
    std::array<Order, TileCount> orders_{};
    std::array<int, TileCount> firstDigit_{};
    std::array<bool, TileCount> fixedFirstDigit_{};
    std::array<bool, TileCount> orderKnown_{};
    std::array<std::pair<long double, long double>, TileCount> points_{};
    std::array<std::optional<Box>, TileCount> constraint_{};
};

std::string Generator::Source() const {
    std::string text =
        "// Tile table of the hierarchical sample sequence (Base::ARTSampler).\n"
        "// Generated by tools/TileTableGenerator.cpp; do not edit. Regenerate with\n"
        "//   lumetra_tile_table_generator base/ARTSamplerTables.cpp\n"
        "// Row t: point (x, y), children (tile ids by sub-cell), order (sub-cell by digit).\n"
        "// clang-format off\n"
        "#include \"base/ARTSampler.h\"\n"
        "\n"
        "namespace Base {\n"
        "\n"
        "const ARTSampler::Tile ARTSampler::tiles[ARTSampler::tileCount] = {\n";
    char line[512];
    for (int t = 0; t < TileCount; ++t) {
        std::string children;
        std::string order;
        for (int k = 0; k < ChildCount; ++k) {
            if (k > 0) {
                children += ',';
                order += ',';
            }
            children += std::to_string(children_[t][k]);
            order += std::to_string(orders_[t][k]);
        }
        std::snprintf(line, sizeof(line), "    {%sf, %sf, {%s}, {%s}},\n",
                      Decimal(points_[t].first).c_str(), Decimal(points_[t].second).c_str(),
                      children.c_str(), order.c_str());
        text += line;
    }
    text += "};\n\n}  // namespace Base\n// clang-format on\n";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    try {
        Generator generator;
        generator.Run();
        const std::string source = generator.Source();
        std::FILE* file = std::fopen(argv[1], "wb");
        if (file == nullptr) {
            std::fprintf(stderr, "cannot create %s\n", argv[1]);
            return 1;
        }
        const bool written = std::fwrite(source.data(), 1, source.size(), file) == source.size();
        if (std::fclose(file) != 0 || !written) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tile table generation failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
