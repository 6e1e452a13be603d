/*
 * Checks the grey PNG encoder against several images. Each result must have valid CRCs on every
 * chunk and hold only IHDR, then IDAT chunks, then IEND. It must decode through libpng to the
 * exact input pixels as 8-bit grey. Its compressed data may be at most a small margin larger than
 * zlib's level-1 run-length stream of the same rows. A reused GreyPngEncoder must give the same
 * bytes as a fresh EncodeGreyPng call. readChunks parses and verifies the chunk layout,
 * zlibRunLengthSize builds the reference size, and one table-driven test runs every case through
 * all these checks.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "voxelization/GreyPngEncoder.h"
#include "voxelization/tests/GreyPng.h"

namespace Voxelization {
namespace {

// Reads four bytes at `at` as an unsigned big-endian value, the byte order PNG uses for chunk
// lengths and CRCs. The caller must make sure four bytes remain.
std::uint32_t readBigEndian(const std::string& bytes, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

// Chunk types in file order, plus the summed data length of all IDAT chunks. That sum is the
// compressed stream size compared with zlib's.
struct Chunks {
    std::vector<std::string> types;
    std::size_t imageDataBytes = 0;
};

// Walks the chunks after the signature, checking each one's CRC with zlib's own.
Chunks readChunks(const std::string& png) {
    Chunks chunks;
    // Without the eight-byte signature nothing is parsed: the test is marked failed and an empty
    // result comes back.
    if (png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return chunks;
    }
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so it takes 12 +
    // length bytes.
    for (std::size_t at = 8; at < png.size();) {
        // Written as subtractions so that a huge length read from a broken file cannot overflow
        // `at + 12 + length`. For example, 20 bytes left with length 10 fails, because 20 - 12 = 8
        // < 10.
        if (png.size() - at < 12 || png.size() - at - 12 < readBigEndian(png, at)) {
            ADD_FAILURE() << "chunk at byte " << at << " runs past the end";
            return chunks;
        }
        const std::size_t length = readBigEndian(png, at);
        const auto* typeAndData = reinterpret_cast<const Bytef*>(png.data() + at + 4);
        // The CRC covers the type and the data, hence the pointer at at + 4 and the 4 + length
        // bytes. The stored CRC sits right after the data, at at + 8 + length.
        EXPECT_EQ(readBigEndian(png, at + 8 + length), crc32(0, typeAndData, uInt(4 + length)))
            << "CRC of the chunk at byte " << at;
        chunks.types.push_back(png.substr(at + 4, 4));
        if (chunks.types.back() == "IDAT") chunks.imageDataBytes += length;
        at += 12 + length;
    }
    return chunks;
}

// The size of zlib's stream for the same rows at level 1 with run-length matching, which is
// what layer images were written with before.
std::size_t zlibRunLengthSize(const std::vector<unsigned char>& pixels, std::size_t width,
                              std::size_t height) {
    // Rebuilds PNG's filtered rows by hand: each row gets a filter byte 0 in front of its width
    // pixels. A 3 x 2 image gives 8 bytes.
    std::vector<unsigned char> rows;
    for (std::size_t row = 0; row < height; ++row) {
        rows.push_back(0);
        rows.insert(rows.end(), pixels.begin() + row * width, pixels.begin() + (row + 1) * width);
    }
    z_stream stream{};
    // Level 1, a 15-bit window with the zlib wrapper, memory level 8, and the Z_RLE strategy,
    // which only looks for matches at distance one.
    deflateInit2(&stream, 1, Z_DEFLATED, 15, 8, Z_RLE);
    // deflateBound sizes the output so that one Z_FINISH call can finish the stream; the EXPECT
    // below checks that it did.
    std::vector<unsigned char> out(deflateBound(&stream, uLong(rows.size())));
    stream.next_in = rows.data();
    stream.avail_in = uInt(rows.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    const std::size_t size = stream.total_out;
    deflateEnd(&stream);
    return size;
}

struct Case {
    const char* name;
    std::size_t width;
    std::size_t height;
    std::function<unsigned char(std::size_t index)> pixel;  // index = column + row * width
};

TEST(GreyPngEncoderTests, DecodesToTheSamePixelsAndIsAsSmallAsZlibRunLength) {
    // A fixed seed keeps the noise and the shuffle the same on every run.
    std::mt19937 random(7);
    std::vector<unsigned char> noise(300 * 300);
    for (unsigned char& value : noise) value = static_cast<unsigned char>(random());
    // Values with Fibonacci counts, shuffled: an unlimited Huffman code for them would need
    // codes longer than deflate's 15 bits.
    std::vector<unsigned char> skewed;
    // a steps through 1, 1, 2, 3, 5, ... (b = a + b, then a = old b), and value k gets a copies of
    // k * 10. The 25 values add up to 196417 pixels, so that case is 1000 x 197, with the last row
    // padded by zeros.
    for (unsigned value = 0, a = 1, b = 1; value < 25; ++value, b = a + b, a = b - a) {
        skewed.insert(skewed.end(), a, static_cast<unsigned char>(value * 10));
    }
    std::shuffle(skewed.begin(), skewed.end(), random);
    // Runs of every length from 1 to 700, alternately 255 and 7.
    std::vector<unsigned char> runs;
    // The lengths 1 to 700 add up to 245350 pixels, which is exactly 7 rows of 35050.
    for (std::size_t length = 1; length <= 700; ++length) {
        runs.insert(runs.end(), length, length % 2 ? 255 : 7);
    }
    const Case cases[] = {
        {"one black pixel", 1, 1, [](std::size_t) { return 0; }},
        {"SL1 layer with a disc", 1440, 2560,
         [](std::size_t i) {
             // Pixel i lies at column i % 1440 and row i / 1440; the disc has radius 400 and
             // centre (700, 1300), well inside the layer.
             const double dx = double(i % 1440) - 700.0, dy = double(i / 1440) - 1300.0;
             return dx * dx + dy * dy < 400.0 * 400.0 ? 255 : 0;
         }},
        {"SL1 layer all exposed", 1440, 2560, [](std::size_t) { return 255; }},
        {"all grey values", 257, 3, [](std::size_t i) { return static_cast<unsigned char>(i); }},
        // Incompressible: the image data spans several chunks.
        {"noise", 300, 300, [&](std::size_t i) { return noise[i]; }},
        {"skewed values", 1000, (skewed.size() + 999) / 1000,
         [&](std::size_t i) { return i < skewed.size() ? skewed[i] : 0; }},
        {"runs of every length", runs.size() / 7, 7, [&](std::size_t i) { return runs[i]; }},
        {"one tall column", 1, 5000, [](std::size_t i) { return i % 3 ? 255 : 0; }},
    };
    GreyPngEncoder encoder;  // reused: its buffers grow and shrink across the cases
    std::vector<unsigned char> png;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> pixels(c.width * c.height);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = c.pixel(i);
        // Encode overwrites `png` with the file for this case, so `png` holds only the current
        // image.
        ASSERT_TRUE(encoder.Encode(pixels.data(), c.width, c.height, png));
        const std::string bytes(png.begin(), png.end());

        const Chunks chunks = readChunks(bytes);
        // A valid file needs at least IHDR, one IDAT and IEND.
        ASSERT_GE(chunks.types.size(), 3u);
        EXPECT_EQ(chunks.types.front(), "IHDR");
        EXPECT_EQ(chunks.types.back(), "IEND");
        // Every chunk between the first and the last must be IDAT, so no other chunk types may be
        // written.
        for (std::size_t i = 1; i + 1 < chunks.types.size(); ++i) {
            EXPECT_EQ(chunks.types[i], "IDAT");
        }
        // The IDAT data may exceed the reference by at most 5% plus 64 bytes. A reference of 1000
        // bytes allows 1114.
        EXPECT_LE(chunks.imageDataBytes,
                  zlibRunLengthSize(pixels, c.width, c.height) * 21 / 20 + 64);

        const Testing::GreyImage image = Testing::DecodeGreyPng(bytes);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        // The format read from the file must be plain grey, not only the decoded form that was
        // asked for.
        EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_GRAY));
        EXPECT_TRUE(image.pixels == pixels) << "decoded pixels differ";

        // The bytes depend only on the pixels, not on what the encoder did before.
        std::vector<unsigned char> fresh;
        // EncodeGreyPng writes into an empty vector, and its bytes must equal those of the reused
        // encoder.
        ASSERT_TRUE(EncodeGreyPng(pixels.data(), c.width, c.height, fresh));
        EXPECT_TRUE(fresh == png);
    }
}

}  // namespace
}  // namespace Voxelization
