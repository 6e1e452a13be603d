// The optical model behind the colour-to-mixture table (Voxelization::MappingRGBtoCMYKW): which
// mixture of five materials (cyan, magenta, yellow, black, white) looks like a given linear RGB
// colour. tools/ColourTableGenerator.cpp writes the shipped table with it; the voxelization tests
// recompute records with it to check the shipped file.
//
// Model, per RGB channel (the optical data is given per channel under D65, so a reflectance is a
// linear sRGB value):
//  1. Each material's scattering and absorption coefficients come from its albedo a and
//     extinction e in single precision, as the preview computes them: s = a * e, k = e - s.
//  2. A mixture with ratios x (non-negative, summing to 1) is one homogeneous medium whose
//     coefficients mix linearly: sigma_a = sum x_i k_i, sigma_s = sum x_i s_i (the preview mixes
//     the same way).
//  3. The medium is seen as a thick (opaque) diffusing layer. Kubelka-Munk gives its diffuse
//     reflectance from q = K / S with K = 2 sigma_a and S = sigma_s:
//        R = 1 + q - sqrt(q^2 + 2q) = 1 / (1 + q + sqrt(q^2 + 2q)),
//     the second form avoiding cancellation for dark mixtures. Surface reflection at the
//     object's boundary is not modelled.
//  4. Colours are compared in CIELAB (D65 white = linear RGB (1, 1, 1)) by a distance that
//     counts hue differences twice (SquaredDifference): a mixture's cost is that squared
//     distance to the target plus RegularisationWeight * sum x_i^2. Targets outside what the
//     materials can show (their gamut is small: black reflects about 8 %, no mixture comes near
//     a saturated primary) thus go to the nearest mixture of about the same hue. The small
//     second term picks, among the many mixtures of (nearly) equal colour, the most even one, so
//     neighbouring samples get similar mixtures.
//  5. The best mixture is searched over the simplex: first every mixture in steps of
//     1 / LatticeDivisions, then from the best of these a pattern search that moves a share h
//     from one material to another while the cost falls, halving h down to MinimumStep. At most
//     MovesPerStep moves are made per step size: the colour converges within a few, and the
//     rest would only crawl along the flat valley of equal-looking mixtures.
//  6. The result is rounded to multiples of 1 / 65536 that sum to exactly 1 (largest remainders
//     first, ties to the earlier material). This is finer than halftoning can resolve and lets
//     the table compress well.
// Every target is solved on its own, so the result does not depend on the order of solving or
// on threads.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ColourTableModel {

using Rgb = std::array<double, 3>;
using Ratios = std::array<double, 5>;  // cyan, magenta, yellow, black, white

struct MaterialOptics {
    std::array<float, 3> albedo;
    std::array<float, 3> extinction;  // per millimetre
};

struct MaterialSet {
    const char* name;
    std::array<MaterialOptics, 5> materials;  // cyan, magenta, yellow, black, white
};

// The resins of the built-in colour-table catalogue (Prusa Polymers' Prusament Resin Model
// Bright Cyan, Bright Magenta, Bright Yellow, Rich Black and Alabaster White) under D65.
inline constexpr MaterialSet ResinSet{
    "resin",
    {{{{0.0006f, 0.8961f, 0.975f}, {5.647f, 5.6544f, 5.9256f}},
      {{0.9905f, 0.5264f, 0.8881f}, {5.9923f, 7.5516f, 6.82f}},
      {{1.0f, 0.9912f, 0.6013f}, {4.8928f, 6.1677f, 6.3328f}},
      {{0.281f, 0.2718f, 0.2774f}, {2.9417f, 3.1887f, 3.5088f}},
      {{0.9959f, 0.9958f, 0.9928f}, {16.1657f, 19.5423f, 19.6843f}}}}};

// The "Generic" Cyan, Magenta, Yellow, Black and White materials under D65.
inline constexpr MaterialSet GenericSet{
    "generic",
    {{{{0.1876f, 0.2591f, 0.5663f}, {3.5382f, 0.8228f, 0.3798f}},
      {{0.8467f, 0.2439f, 0.2285f}, {0.2265f, 4.2182f, 1.3767f}},
      {{0.9999f, 0.5363f, 0.2436f}, {0.3047f, 0.2738f, 13.2673f}},
      {{0.3225f, 0.3404f, 0.3288f}, {3.3639f, 3.4339f, 3.2769f}},
      {{0.9966f, 0.9957f, 0.9921f}, {4.0352f, 7.1493f, 10.3264f}}}}};

inline constexpr double RegularisationWeight = 0.1;
inline constexpr int LatticeDivisions = 20;
inline constexpr double MinimumStep = 1.0 / (1 << 20);
inline constexpr int MovesPerStep = 32;
inline constexpr std::uint32_t QuantisationSteps = 65536;

struct Lab {
    double l, a, b;
    double chroma;
};

// Squared colour difference of a sample from a reference colour in CIELAB, with the hue
// difference counted twice: dL^2 + dC^2 + (2 dH)^2. For colours the materials can show this
// only sharpens the optimum; for the many they cannot, it keeps the hue, which the eye holds
// on to before chroma and lightness.
inline double SquaredDifference(const Lab& sample, const Lab& reference) {
    const double dl = sample.l - reference.l;
    const double da = sample.a - reference.a;
    const double db = sample.b - reference.b;
    const double dc = reference.chroma - sample.chroma;
    const double dh2 = std::max(0.0, da * da + db * db - dc * dc);
    return dl * dl + dc * dc + 4.0 * dh2;
}

// CIELAB of a linear sRGB colour, white point D65 (linear RGB (1, 1, 1)).
inline Lab LabFromLinearRgb(const Rgb& rgb) {
    constexpr double M[3][3] = {{0.4124564, 0.3575761, 0.1804375},
                                {0.2126729, 0.7151522, 0.0721750},
                                {0.0193339, 0.1191920, 0.9503041}};
    const auto f = [](double t) {
        constexpr double delta = 6.0 / 29.0;
        return t > delta * delta * delta ? std::cbrt(t) : t / (3.0 * delta * delta) + 4.0 / 29.0;
    };
    std::array<double, 3> scaled;
    for (int row = 0; row < 3; ++row) {
        const double white = M[row][0] + M[row][1] + M[row][2];
        scaled[row] = f((M[row][0] * rgb[0] + M[row][1] * rgb[1] + M[row][2] * rgb[2]) / white);
    }
    const double a = 500.0 * (scaled[0] - scaled[1]);
    const double b = 200.0 * (scaled[1] - scaled[2]);
    return {116.0 * scaled[1] - 16.0, a, b, std::sqrt(a * a + b * b)};
}

class Model {
public:
    explicit Model(const MaterialSet& set) {
        for (std::size_t m = 0; m < 5; ++m) {
            for (std::size_t c = 0; c < 3; ++c) {
                const float s = set.materials[m].albedo[c] * set.materials[m].extinction[c];
                const float k = set.materials[m].extinction[c] - s;
                scattering[m][c] = s;
                absorption[m][c] = k;
            }
        }
        BuildLattice();
    }

    // Kubelka-Munk reflectance of a thick layer of the mixture, per channel.
    Rgb Reflectance(const Ratios& ratios) const {
        Rgb reflectance;
        for (std::size_t c = 0; c < 3; ++c) {
            double k = 0.0, s = 0.0;
            for (std::size_t m = 0; m < 5; ++m) {
                k += absorption[m][c] * ratios[m];
                s += scattering[m][c] * ratios[m];
            }
            if (!(s > 0.0)) {
                reflectance[c] = 0.0;
                continue;
            }
            const double q = 2.0 * k / s;
            reflectance[c] = 1.0 / (1.0 + q + std::sqrt(q * q + 2.0 * q));
        }
        return reflectance;
    }

    // The mixture whose look is closest to the target colour, rounded as described above.
    Ratios Solve(const Rgb& target) const {
        const Lab goal = LabFromLinearRgb(target);
        std::size_t bestIndex = 0;
        double bestCost = Cost(latticeColours[0], lattice[0], goal);
        for (std::size_t i = 1; i < lattice.size(); ++i) {
            const double cost = Cost(latticeColours[i], lattice[i], goal);
            if (cost < bestCost) {
                bestCost = cost;
                bestIndex = i;
            }
        }
        Ratios x = lattice[bestIndex];
        for (double step = 1.0 / LatticeDivisions; step >= MinimumStep; step *= 0.5) {
            for (int move = 0; move < MovesPerStep; ++move) {
                Ratios bestMove = x;
                double bestMoveCost = bestCost;
                for (std::size_t from = 0; from < 5; ++from) {
                    const double amount = std::min(step, x[from]);
                    if (!(amount > 0.0)) continue;
                    for (std::size_t to = 0; to < 5; ++to) {
                        if (to == from) continue;
                        Ratios y = x;
                        y[from] -= amount;
                        y[to] += amount;
                        const double cost = Cost(LabFromLinearRgb(Reflectance(y)), y, goal);
                        if (cost < bestMoveCost) {
                            bestMoveCost = cost;
                            bestMove = y;
                        }
                    }
                }
                if (!(bestMoveCost < bestCost)) break;
                x = bestMove;
                bestCost = bestMoveCost;
            }
        }
        return Quantise(x);
    }

private:
    static double Cost(const Lab& colour, const Ratios& x, const Lab& goal) {
        double evenness = 0.0;
        for (double share : x) evenness += share * share;
        return SquaredDifference(colour, goal) + RegularisationWeight * evenness;
    }

    void BuildLattice() {
        constexpr int n = LatticeDivisions;
        for (int c = 0; c <= n; ++c) {
            for (int m = 0; m <= n - c; ++m) {
                for (int y = 0; y <= n - c - m; ++y) {
                    for (int k = 0; k <= n - c - m - y; ++k) {
                        const int w = n - c - m - y - k;
                        const Ratios x{double(c) / n, double(m) / n, double(y) / n, double(k) / n,
                                       double(w) / n};
                        lattice.push_back(x);
                        latticeColours.push_back(LabFromLinearRgb(Reflectance(x)));
                    }
                }
            }
        }
    }

    static Ratios Quantise(const Ratios& x) {
        double total = 0.0;
        for (double share : x) total += std::max(share, 0.0);
        std::array<std::uint32_t, 5> counts;
        std::array<double, 5> remainders;
        std::uint32_t assigned = 0;
        for (std::size_t m = 0; m < 5; ++m) {
            const double exact = std::max(x[m], 0.0) / total * QuantisationSteps;
            counts[m] = static_cast<std::uint32_t>(std::floor(exact));
            remainders[m] = exact - counts[m];
            assigned += counts[m];
        }
        while (assigned < QuantisationSteps) {
            std::size_t largest = 0;
            for (std::size_t m = 1; m < 5; ++m) {
                if (remainders[m] > remainders[largest]) largest = m;
            }
            ++counts[largest];
            remainders[largest] = -1.0;
            ++assigned;
        }
        Ratios quantised;
        for (std::size_t m = 0; m < 5; ++m) quantised[m] = double(counts[m]) / QuantisationSteps;
        return quantised;
    }

    double absorption[5][3];
    double scattering[5][3];
    std::vector<Ratios> lattice;
    std::vector<Lab> latticeColours;
};

}  // namespace ColourTableModel
