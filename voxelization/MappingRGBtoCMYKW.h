// Colour-to-mixture table: maps a linear RGB colour to fractions of five printer materials
// (cyan, magenta, yellow, black, white) by the nearest sample of a precomputed N x N x N table
// over the RGB unit cube. The application controller loads one table per supported material set
// and turns a picked colour into an object's material ratios with it; the slicing settings carry
// a pointer to one, but slicing itself never reads it.
//
// Table file: a signed 32-bit little-endian N, then N^3 records of five little-endian IEEE-754
// doubles (C, M, Y, K, W), red slowest and blue fastest. The file is normally gzip-compressed;
// zlib-wrapped and uncompressed files are read as well. tools/ColourTableGenerator.cpp writes the
// table that ships with the program.
//
// A mapping is immutable after construction, so concurrent lookups need no lock.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <vector>

#include "materials/Material.h"

namespace Voxelization {

class MappingRGBtoCMYKW {
public:
    // Fractions of C, M, Y, K and W, in that order.
    using Record = Eigen::Matrix<double, 5, 1>;

    // Sample counts a table may have; anything else marks a corrupt file.
    static constexpr std::int64_t MinSamplesPerAxis = 2;
    static constexpr std::int64_t MaxSamplesPerAxis = 256;

    // Copies the identifiers (columns C, M, Y, K, W) and reads the table at path. Any failure
    // (missing or unreadable file, corrupt compressed data, a sample count outside
    // [MinSamplesPerAxis, MaxSamplesPerAxis], a file shorter or longer than its sample count
    // announces, a record holding NaN or infinity, an allocation failure) throws std::runtime_error
    // "Required resource missing or installation is corrupted.". Logs "Samples per Axis: %i" at
    // Debug on success.
    MappingRGBtoCMYKW(const std::vector<Materials::MaterialIdentifier>& identifiers,
                      const std::string& path);
    MappingRGBtoCMYKW(const MappingRGBtoCMYKW& other) = default;
    MappingRGBtoCMYKW(MappingRGBtoCMYKW&& other) noexcept = default;
    ~MappingRGBtoCMYKW() = default;

    // The record of sample (i, j, k): red i, green j, blue k, each below the sample count.
    const Record& at(std::uint64_t i, std::uint64_t j, std::uint64_t k) const;

    // The record nearest to (r, g, b): index round((N - 1) * component) per axis, halves away
    // from zero. Components are meant to lie in [0, 1]; values outside are taken as the nearest
    // bound and NaN as 0, so that no input reads outside the table.
    Record getCmykwMixture(double r, double g, double b) const;

    // One ratio per material of `materials`: the nearest record's five fractions at the
    // positions of the table's materials (matched by manufacturer and name, ignoring case),
    // zero elsewhere. A table material missing from the list is logged at Debug and its
    // fraction dropped; when two columns name the same material the later one wins.
    Eigen::VectorXd getCmykwMixture(const Eigen::Vector3f& colour,
                                    const std::vector<Materials::Material>& materials) const;

private:
    void readFromFile(const std::string& path);
    std::uint64_t gridElementsCount() const;
    std::uint64_t gridBytesCount() const;

    std::vector<Materials::MaterialIdentifier> materialIdentifiers;
    std::vector<Record> grid;
    std::uint64_t samplesPerAxis = 0;
};

}  // namespace Voxelization
