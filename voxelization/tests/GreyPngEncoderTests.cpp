#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "voxelization/GreyPngEncoder.h"
#include "voxelization/tests/GreyPng.h"

namespace Voxelization {
namespace {

std::uint32_t readBigEndian(const std::string& bytes, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

// Walks the chunks after the signature, checking each one's CRC with zlib's own; returns their
// types in order, or an empty list with a failure when the file is malformed.
std::vector<std::string> chunkTypes(const std::string& png) {
    const std::string signature("\x89PNG\r\n\x1a\n", 8);
    if (png.compare(0, 8, signature) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return {};
    }
    std::vector<std::string> types;
    std::size_t at = 8;
    while (at < png.size()) {
        if (png.size() - at < 12) {
            ADD_FAILURE() << "truncated chunk at byte " << at;
            return {};
        }
        const std::size_t length = readBigEndian(png, at);
        if (png.size() - at - 12 < length) {
            ADD_FAILURE() << "chunk at byte " << at << " runs past the end";
            return {};
        }
        const auto* typeAndData = reinterpret_cast<const Bytef*>(png.data() + at + 4);
        const uLong crc = crc32(crc32(0, nullptr, 0), typeAndData, uInt(4 + length));
        EXPECT_EQ(readBigEndian(png, at + 8 + length), crc) << "CRC of chunk at byte " << at;
        types.push_back(png.substr(at + 4, 4));
        at += 12 + length;
    }
    return types;
}

struct Case {
    const char* name;
    std::size_t width;
    std::size_t height;
    std::function<unsigned char(std::size_t column, std::size_t row)> pixel;
    std::size_t maxBytes;  // 0: no bound
};

TEST(GreyPngEncoderTests, DecodesToTheSamePixelsWithValidChunks) {
    std::mt19937 random(7);
    std::vector<unsigned char> noise(300 * 300);
    for (unsigned char& value : noise) value = static_cast<unsigned char>(random());
    const Case cases[] = {
        {"one black pixel", 1, 1, [](std::size_t, std::size_t) { return 0; }, 0},
        // A layer of the common resin printers with a disc exposed: binary layers must stay
        // small, far below 1 % of the raw pixels.
        {"SL1 layer with a disc", 1440, 2560,
         [](std::size_t c, std::size_t r) {
             const double dx = double(c) - 700.0, dy = double(r) - 1300.0;
             return dx * dx + dy * dy < 400.0 * 400.0 ? 255 : 0;
         },
         1440 * 2560 / 200},
        {"all grey values, odd size", 257, 3,
         [](std::size_t c, std::size_t r) { return static_cast<unsigned char>(c + 3 * r); }, 0},
        // Incompressible data spans several image data chunks.
        {"noise", 300, 300, [&](std::size_t c, std::size_t r) { return noise[c + 300 * r]; }, 0},
        {"one long row", 70000, 1,
         [](std::size_t c, std::size_t) { return c % 1000 < 500 ? 255 : 0; }, 0},
        {"one tall column", 1, 5000, [](std::size_t, std::size_t r) { return r % 2 ? 255 : 0; }, 0},
    };
    GreyPngEncoder encoder;  // reused: its buffers grow and shrink across the cases
    std::vector<unsigned char> png;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> pixels(c.width * c.height);
        for (std::size_t row = 0; row < c.height; ++row) {
            for (std::size_t column = 0; column < c.width; ++column) {
                pixels[column + row * c.width] = c.pixel(column, row);
            }
        }
        ASSERT_TRUE(encoder.Encode(pixels.data(), c.width, c.height, png));
        const std::string bytes(png.begin(), png.end());

        const std::vector<std::string> types = chunkTypes(bytes);
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(types.front(), "IHDR");
        EXPECT_EQ(types.back(), "IEND");
        for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
        if (c.maxBytes > 0) EXPECT_LE(bytes.size(), c.maxBytes);

        const Testing::GreyImage image = Testing::DecodeGreyPng(bytes);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_GRAY));
        EXPECT_TRUE(image.pixels == pixels) << "decoded pixels differ";

        // The bytes depend only on the pixels, not on what the encoder did before.
        std::vector<unsigned char> fresh;
        ASSERT_TRUE(EncodeGreyPng(pixels.data(), c.width, c.height, fresh));
        EXPECT_TRUE(fresh == png);
    }
}

}  // namespace
}  // namespace Voxelization
