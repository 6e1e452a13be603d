/*
 * Checks MappingRGBtoCMYKW, which loads a colour table file and maps an RGB colour to mixture
 * ratios for five materials. A table holds a 32-bit sample count N followed by N^3 records of five
 * doubles, stored raw or compressed with zlib or gzip. TableBytes builds such tables with values
 * that reveal each record's index, Deflate packs them, and the fixture writes them into a
 * temporary folder for the constructor to read. The tests cover the accepted packings,
 * nearest-sample lookup, rejection of every malformed file with one message, and placing columns
 * at the matching positions of a material list. The last tests check the table file in the build's
 * data folder against the colour model that produced it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "base/tests/TestSupport.h"
#include "tools/ColourTableModel.h"
#include "voxelization/MappingRGBtoCMYKW.h"
#include "voxelization/tests/TemporaryFolder.h"

using Voxelization::MappingRGBtoCMYKW;

namespace {

// Every load failure, from a missing file to a NaN value, is expected to throw runtime_error with
// exactly this text.
const char* const CorruptText = "Required resource missing or installation is corrupted.";

// Identifiers of the tables written by these tests, in column order C, M, Y, K, W.
const std::vector<Materials::MaterialIdentifier> GenericIdentifiers = {{"Generic", "Cyan"},
                                                                       {"Generic", "Magenta"},
                                                                       {"Generic", "Yellow"},
                                                                       {"Generic", "Black"},
                                                                       {"Generic", "White"}};

// The record at index r holds (r, r + 0.125, r + 0.25, r + 0.375, r + 0.5), so a looked-up
// record tells its own index.
std::string TableBytes(std::int32_t samples, std::uint64_t records) {
    // The sample count is copied as four raw bytes in host byte order, and the doubles that follow
    // are in host order too.
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &samples, 4);
    for (std::uint64_t r = 0; r < records; ++r) {
        for (int column = 0; column < 5; ++column) {
            const double value = double(r) + 0.125 * column;
            bytes.append(reinterpret_cast<const char*>(&value), sizeof(value));
        }
    }
    return bytes;
}

// A complete table has N^3 records: 27 for N = 3 and 8 for N = 2.
std::string TableBytes(std::int32_t samples) {
    const std::uint64_t n = static_cast<std::uint64_t>(samples);
    return TableBytes(samples, n * n * n);
}

enum class Packing { Raw, Gzip, Zlib };

std::string Deflate(const std::string& data, Packing packing) {
    // Raw returns the data unchanged; the other packings compress it at level 9 in a single call.
    if (packing == Packing::Raw) return data;
    z_stream stream{};
    // Adding 16 to the 15 window bits asks zlib for a gzip wrapper; plain 15 gives a zlib header
    // and trailer.
    const int windowBits = packing == Packing::Gzip ? 15 + 16 : 15;
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives room for the whole output, so one Z_FINISH call completes the stream
    // without a loop.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // The buffer is cut back to the bytes actually produced.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

class MappingRGBtoCMYKWTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        const auto path = folder.Path() / name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the path is returned and used.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    std::string WriteTable(std::int32_t samples, Packing packing = Packing::Gzip) {
        return Write("table", Deflate(TableBytes(samples), packing));
    }

    Voxelization::Testing::TemporaryFolder folder;
};

// Column 0 of record r holds r, so this reads back which record a lookup chose.
double RecordIndex(const MappingRGBtoCMYKW::Record& record) { return record[0]; }

Materials::Material MakeMaterial(const std::string& manufacturer, const std::string& name) {
    Materials::Material material;
    material.manufacturer = manufacturer;
    material.name = name;
    return material;
}

}  // namespace

TEST_F(MappingRGBtoCMYKWTest, ReadsGzipZlibRawAndMultiMemberGzipTables) {
    const std::string data = TableBytes(3);
    const struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"gzip", Deflate(data, Packing::Gzip)},
        {"zlib", Deflate(data, Packing::Zlib)},
        {"raw", data},
        {"two gzip members",
         Deflate(data.substr(0, 1001), Packing::Gzip) + Deflate(data.substr(1001), Packing::Gzip)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::LogCapture log;
        // Each case reads its own file, named after the case.
        const MappingRGBtoCMYKW mapping(GenericIdentifiers, Write(c.name, c.bytes));
        for (std::uint64_t i = 0; i < 3; ++i) {
            for (std::uint64_t j = 0; j < 3; ++j) {
                for (std::uint64_t k = 0; k < 3; ++k) {
                    // The first coordinate varies slowest: (1, 2, 0) is record (1 * 3 + 2) * 3 + 0
                    // = 15.
                    const double index = double((i * 3 + j) * 3 + k);
                    const MappingRGBtoCMYKW::Record expected{index, index + 0.125, index + 0.25,
                                                             index + 0.375, index + 0.5};
                    ASSERT_EQ(mapping.at(i, j, k), expected) << i << ", " << j << ", " << k;
                }
            }
        }
        // The only line logged per load is the sample count at debug level, whatever the packing.
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"Debug: Samples per Axis: 3"});
    }
}

TEST_F(MappingRGBtoCMYKWTest, LooksUpTheNearestSample) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct Case {
        std::int32_t samples;
        double r, g, b;
        double index;
    } cases[] = {
        {2, 0.0, 0.0, 0.0, 0},
        {2, 0.49, 0.3, 0.4999, 0},
        {2, 0.5, 0.5, 0.5, 7},  // halves round away from zero
        {2, 0.5, 0.0, 0.49, 4},
        {2, 0.0, 1.0, 0.0, 2},
        {17, 1.0, 0.0, 0.0, 4624},
        {17, 1.0, 1.0, 1.0, 4912},
        {17, 0.03125, 0.0, 0.0, 289},  // 16 * 0.03125 = 0.5 rounds up
        {17, 0.25, 0.5, 0.75, (4 * 17 + 8) * 17 + 12},
        // Outside the unit cube and NaN stay inside the table.
        {2, -0.5, 7.0, nan, 2},
        {17, nan, nan, 1.5, 16},
    };
    // One table is built per sample count, and each is checked only against the cases written for
    // it.
    for (const std::int32_t samples : {2, 17}) {
        const MappingRGBtoCMYKW mapping(GenericIdentifiers, WriteTable(samples));
        for (const Case& c : cases) {
            if (c.samples != samples) continue;
            // Each channel is scaled by N - 1, rounded and kept within 0..N-1, and NaN goes to
            // sample 0. For N = 17, (0.25, 0.5, 0.75) gives samples (4, 8, 12), which is record (4
            // * 17 + 8) * 17 + 12 = 1304.
            EXPECT_EQ(RecordIndex(mapping.getCmykwMixture(c.r, c.g, c.b)), c.index)
                << "N " << samples << " at " << c.r << ", " << c.g << ", " << c.b;
        }
    }
}

TEST_F(MappingRGBtoCMYKWTest, RejectsMissingShortLongAndCorruptFiles) {
    // A header alone announces a table but supplies no records.
    const auto header = [](std::int32_t samples) { return TableBytes(samples, 0); };
    const std::string table = TableBytes(2);
    std::string flipped = Deflate(table, Packing::Gzip);
    // XOR with 0x55 alters one byte in the middle of the compressed stream, and the load must
    // refuse the result.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
    const std::string gzip = Deflate(table, Packing::Gzip);
    // The table of two samples with one value of its last record replaced.
    const auto withValue = [&table](int column, double value) {
        std::string bytes = table;
        // Each record is 40 bytes of five 8-byte doubles, so the last record starts 40 bytes from
        // the end and column c lies 8 * c bytes into it.
        std::memcpy(bytes.data() + bytes.size() - 40 + 8 * column, &value, sizeof(value));
        return Deflate(bytes, Packing::Gzip);
    };
    const struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"half a header", table.substr(0, 2)},
        {"one sample per axis", TableBytes(1)},
        {"no samples", header(0)},
        {"negative sample count", TableBytes(-2, 8)},
        {"more than 256 samples", header(257)},
        {"largest sample count", header(std::numeric_limits<std::int32_t>::max())},
        {"raw, one byte short", table.substr(0, table.size() - 1)},
        {"raw, one byte extra", table + '\0'},
        {"gzip, one record short", Deflate(TableBytes(2, 7), Packing::Gzip)},
        {"gzip, one record extra", Deflate(TableBytes(2, 9), Packing::Gzip)},
        {"zlib, one byte short", Deflate(table.substr(0, table.size() - 1), Packing::Zlib)},
        {"256 samples announced, one record given", Deflate(TableBytes(256, 1), Packing::Gzip)},
        {"gzip cut off", gzip.substr(0, gzip.size() - 12)},
        {"gzip without its trailer", gzip.substr(0, gzip.size() - 8)},
        {"gzip with a damaged byte", flipped},
        {"gzip followed by junk", gzip + "junk"},
        {"a NaN in the last record", withValue(4, std::numeric_limits<double>::quiet_NaN())},
        {"an infinity in the last record", withValue(0, -std::numeric_limits<double>::infinity())},
    };
    // Every case must be refused with the same message: wrong lengths, counts of 1, 0, -2 and 257
    // or more, truncated or trailing compressed data, and non-finite values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        try {
            MappingRGBtoCMYKW mapping(GenericIdentifiers, path);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), CorruptText);
        }
    }
    // A path that does not exist and a path that names a folder fail with the same message.
    for (const std::string& path : {(folder.Path() / "missing").string(), folder.Path().string()}) {
        SCOPED_TRACE(path);
        try {
            MappingRGBtoCMYKW mapping(GenericIdentifiers, path);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), CorruptText);
        }
    }
}

TEST_F(MappingRGBtoCMYKWTest, PlacesFractionsAtTheMaterialsPositions) {
    const MappingRGBtoCMYKW mapping(GenericIdentifiers, WriteTable(2));
    const Eigen::Vector3f white(1.0f, 1.0f, 1.0f);  // record 7: 7, 7.125, 7.25, 7.375, 7.5
    // The mixture has one entry per given material; converting it to std::vector lets whole
    // results compare at once.
    const auto ratios = [&](const std::vector<Materials::Material>& materials) {
        const Eigen::VectorXd result = mapping.getCmykwMixture(white, materials);
        return std::vector<double>(result.begin(), result.end());
    };

    // Another order, other letter case and further materials.
    EXPECT_EQ(ratios({MakeMaterial("Generic", "Clear"), MakeMaterial("GENERIC", "white"),
                      MakeMaterial("generic", "Black"), MakeMaterial("Generic", "YELLOW"),
                      MakeMaterial("Generic", "Magenta"), MakeMaterial("Generic", "Cyan"),
                      MakeMaterial("Other", "Cyan")}),
              (std::vector<double>{0.0, 7.5, 7.375, 7.25, 7.125, 7.0, 0.0}));

    {
        // Matching ignores letter case in manufacturer and name, and materials that match no
        // column get 0. Here White is absent, which is logged once, and its 7.5 is dropped, so the
        // four ratios no longer hold the whole record.
        TestSupport::LogCapture log;
        EXPECT_EQ(ratios({MakeMaterial("Generic", "Cyan"), MakeMaterial("Generic", "Magenta"),
                          MakeMaterial("Generic", "Yellow"), MakeMaterial("Generic", "Black")}),
                  (std::vector<double>{7.0, 7.125, 7.25, 7.375}));
        EXPECT_EQ(log.Lines(),
                  std::vector<std::string>{"Debug: Material [Generic: White] not found in "
                                           "material config. Using AIR label as fallback."});
    }
    // Neither material matches any column, so both get 0.
    EXPECT_EQ(ratios({MakeMaterial("Generic", "Clear"), MakeMaterial("Generic", "Support")}),
              (std::vector<double>{0.0, 0.0}));
    // An empty material list yields an empty mixture.
    EXPECT_EQ(ratios({}), std::vector<double>{});
}

TEST_F(MappingRGBtoCMYKWTest, ColumnsNamingOneMaterialAndShortIdentifierLists) {
    const std::string path = WriteTable(2);
    const std::vector<Materials::Material> materials = {MakeMaterial("Generic", "Cyan"),
                                                        MakeMaterial("Generic", "White")};
    const Eigen::Vector3f black(0.0f, 0.0f, 0.0f);  // record 0: 0, 0.125, 0.25, 0.375, 0.5

    // The later column wins.
    const MappingRGBtoCMYKW twice(
        {{"Generic", "Cyan"}, {"Generic", "White"}, {"Generic", "Cyan"}, {"x", "y"}, {"x", "z"}},
        path);
    // Columns 0 and 2 both name Cyan, so Cyan gets the later column's 0.25 and White gets 0.125
    // from column 1.
    EXPECT_EQ(twice.getCmykwMixture(black, materials), Eigen::Vector2d(0.25, 0.125));

    // Fewer than five identifiers: only the columns that have one are placed.
    const Eigen::Vector3f white(1.0f, 1.0f, 1.0f);  // record 7: 7, 7.125, 7.25, 7.375, 7.5
    const MappingRGBtoCMYKW shortList({{"Generic", "White"}}, path);
    // With one identifier, only column 0 (7.0) is placed, at White's position, and Cyan gets 0.
    EXPECT_EQ(shortList.getCmykwMixture(white, materials), Eigen::Vector2d(0.0, 7.0));
    const MappingRGBtoCMYKW none({}, path);
    // Without identifiers, every material gets 0.
    EXPECT_EQ(none.getCmykwMixture(white, materials), Eigen::Vector2d(0.0, 0.0));
}

namespace {

// Identifiers for the table file tested below, in column order C, M, Y, K, W.
const std::vector<Materials::MaterialIdentifier> ResinIdentifiers = {
    {"Prusa Polymers", "Prusament Resin Model Bright Cyan"},
    {"Prusa Polymers", "Prusament Resin Model Bright Magenta"},
    {"Prusa Polymers", "Prusament Resin Model Bright Yellow"},
    {"Prusa Polymers", "Prusament Resin Model Rich Black"},
    {"Prusa Polymers", "Prusament Resin Model Alabaster White"}};

const std::string ShippedTablePath =
    std::string(LUMETRA_BINARY_DIR) + "/data/a370d104-ae11-4a57-8f16-72f494b20322";

// The load log confirms this count of samples per axis.
constexpr std::uint64_t ShippedSamples = 33;

// Copies the five columns into the model's ratio type so they compare with Solve and can feed
// Reflectance.
ColourTableModel::Ratios ToRatios(const MappingRGBtoCMYKW::Record& record) {
    return {record[0], record[1], record[2], record[3], record[4]};
}

}  // namespace

TEST(ShippedColourTable, HoldsMixturesOfRatiosSummingToOne) {
    TestSupport::LogCapture log;
    const MappingRGBtoCMYKW mapping(ResinIdentifiers, ShippedTablePath);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Debug: Samples per Axis: 33"});
    for (std::uint64_t i = 0; i < ShippedSamples; ++i) {
        for (std::uint64_t j = 0; j < ShippedSamples; ++j) {
            for (std::uint64_t k = 0; k < ShippedSamples; ++k) {
                const MappingRGBtoCMYKW::Record& record = mapping.at(i, j, k);
                // No ratio may be negative, and the sum must be exactly 1.0 with no tolerance.
                ASSERT_TRUE((record.array() >= 0.0).all()) << i << ", " << j << ", " << k;
                ASSERT_EQ(record.sum(), 1.0) << i << ", " << j << ", " << k;
            }
        }
    }
}

// The generator is deterministic: records solved again here equal the shipped ones exactly.
TEST(ShippedColourTable, EqualsWhatTheGeneratorComputes) {
    const MappingRGBtoCMYKW mapping(ResinIdentifiers, ShippedTablePath);
    const ColourTableModel::Model model(ColourTableModel::ResinSet);
    // Sample s stands for colour value s / 32, so 16 is 0.5 and 32 is 1.0.
    const double last = double(ShippedSamples - 1);
    // Five indices per axis, including both ends, keep the work at 125 solves instead of 33^3 =
    // 35937.
    for (const std::uint64_t i : {0, 5, 13, 21, 32}) {
        for (const std::uint64_t j : {0, 8, 16, 27, 32}) {
            for (const std::uint64_t k : {0, 3, 19, 30, 32}) {
                EXPECT_EQ(ToRatios(mapping.at(i, j, k)),
                          model.Solve({double(i) / last, double(j) / last, double(k) / last}))
                    << i << ", " << j << ", " << k;
            }
        }
    }
}

// A colour that the resins can show, looked up in the table, gives a mixture that shows nearly
// that colour. What remains comes from the nearest-sample lookup, which moves the colour by up
// to half a sample step (1/64) per channel, and from that sample lying just outside what the
// resins can show: at most one sample step (1/32) per linear channel and a CIELAB difference
// of at most 3 (reached by pure black, where a linear step is large to the eye).
TEST(ShippedColourTable, MixturesReproduceColoursTheResinsCanShow) {
    const MappingRGBtoCMYKW mapping(ResinIdentifiers, ShippedTablePath);
    const ColourTableModel::Model model(ColourTableModel::ResinSet);
    // Each resin alone (a == b), every half-and-half pair and the even mixture.
    std::vector<ColourTableModel::Ratios> mixtures;
    // A single resin has a equal to b, so x[a] gets 0.5 twice. Five singles, ten pairs and the
    // even mixture make 16 mixtures.
    for (int a = 0; a < 5; ++a) {
        for (int b = a; b < 5; ++b) {
            ColourTableModel::Ratios x{};
            x[a] += 0.5;
            x[b] += 0.5;
            mixtures.push_back(x);
        }
    }
    mixtures.push_back({0.2, 0.2, 0.2, 0.2, 0.2});
    for (const ColourTableModel::Ratios& x : mixtures) {
        // The colour of a real mixture is, by construction, one the resins can show.
        const ColourTableModel::Rgb colour = model.Reflectance(x);
        const ColourTableModel::Rgb shown =
            model.Reflectance(ToRatios(mapping.getCmykwMixture(colour[0], colour[1], colour[2])));
        const ColourTableModel::Lab expected = ColourTableModel::LabFromLinearRgb(colour);
        const ColourTableModel::Lab actual = ColourTableModel::LabFromLinearRgb(shown);
        const double difference =
            std::hypot(actual.l - expected.l, actual.a - expected.a, actual.b - expected.b);
        EXPECT_LE(difference, 3.0) << "mixture " << ::testing::PrintToString(x);
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(shown[channel], colour[channel], 1.0 / 32.0)
                << "channel " << channel << " of mixture " << ::testing::PrintToString(x);
        }
    }
}
