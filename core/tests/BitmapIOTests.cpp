/*
 * Tests BitmapIO's file round trips. PNG, BMP and TGA writes must read back to identical 8-bit
 * pixels, and JPG and HDR to the right size. A 16-bit PNG must load as 8 bits, unreadable paths
 * must give null, failed writes must return false, and concurrent PNG writers must keep their own
 * encoder settings. Each test works in its own temporary folder, created in SetUp and removed with
 * everything in it in TearDown.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "core/BitmapIO.h"

namespace {

namespace fs = std::filesystem;
using Core::BitmapImplementation;
using Core::BitmapIO;

class BitmapIOTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs and separate tests from sharing or
        // deleting each other's files.
        directory = fs::temp_directory_path() /
                    ("lumetra_bitmap_io_" + std::to_string(::getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(directory);
    }
    void TearDown() override { fs::remove_all(directory); }

    fs::path directory;
};

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes so two encodings can be compared exactly; a file that cannot
    // be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

template <int N>
BitmapImplementation<unsigned char, N> Pattern(size_t width, size_t height) {
    BitmapImplementation<unsigned char, N> image(width, height, false);
    for (size_t i = 0; i < image.ValueCount(); ++i) {
        // Values wrap modulo 256 (7, 48, 89, 130, ...), so neighbouring values differ and a
        // swapped channel or shifted pixel changes the comparison.
        image.DataValues()[i] = static_cast<unsigned char>(i * 41 + 7);
    }
    return image;
}

template <int N>
void ExpectPngRoundTrip(const fs::path& path) {
    const auto image = Pattern<N>(3, 2);
    // Compression level 8 with the filter chosen per row (-1); the 3 x 2 size gives short,
    // odd-length rows for every channel count.
    ASSERT_TRUE(BitmapIO::saveToPngImpl(path, 3, 2, N, image.DataValues(), 8, -1));
    const std::unique_ptr<Core::Bitmap> loaded = BitmapIO::LoadFromFile<unsigned char>(path);
    ASSERT_NE(loaded, nullptr) << N << " channels";
    ASSERT_EQ(loaded->ChannelCount(), size_t(N));
    // Loading as unsigned char must keep the file's channel count, which the cast below relies on.
    ASSERT_EQ(loaded->ValueTypeId(), std::type_index(typeid(unsigned char)));
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // arguments.
    EXPECT_TRUE((BitmapImplementation<unsigned char, N>::Cast(*loaded) == image))
        << N << " channels";
}

TEST_F(BitmapIOTest, PngRoundTripKeepsChannelsAndPixelOrder) {
    ExpectPngRoundTrip<1>(directory / "gray.png");
    ExpectPngRoundTrip<2>(directory / "gray_alpha.png");
    ExpectPngRoundTrip<3>(directory / "rgb.png");
    ExpectPngRoundTrip<4>(directory / "rgba.png");
}

// 16-bit samples are reduced to their high byte.
TEST_F(BitmapIOTest, SixteenBitPngLoadsAsEightBit) {
    const fs::path path = directory / "deep.png";
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // libpng is driven directly here to produce a 2 x 1 RGB file with 16-bit samples.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, 2, 1, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Big-endian 16-bit samples: (0x1234, 0xff00, 0x00ff), (0x8000, 0x7fff, 0xabcd).
    unsigned char row[] = {0x12, 0x34, 0xff, 0x00, 0x00, 0xff, 0x80, 0x00, 0x7f, 0xff, 0xab, 0xcd};
    png_write_row(png, row);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(file);

    const auto loaded = BitmapIO::LoadFromFile<unsigned char>(path);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->ChannelCount(), 3u);
    ASSERT_EQ(loaded->Width(), 2u);
    ASSERT_EQ(loaded->Height(), 1u);
    const auto* values = static_cast<const unsigned char*>(loaded->DataVoid());
    // Only the high byte of each sample survives, with no rounding: 0x00ff gives 0x00 and 0x7fff
    // gives 0x7f.
    EXPECT_EQ(std::vector<int>(values, values + 6),
              (std::vector<int>{0x12, 0xff, 0x00, 0x80, 0x7f, 0xab}));
}

TEST_F(BitmapIOTest, RealTextureLoads) {
    const auto texture = BitmapIO::LoadFromFile<unsigned char>(fs::path(LUMETRA_TESTDATA_DIR) /
                                                               "spot" / "spot_texture.png");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->Width(), 1024u);
    EXPECT_EQ(texture->Height(), 1024u);
    EXPECT_EQ(texture->ChannelCount(), 3u);
}

TEST_F(BitmapIOTest, UnreadableFilesGiveNull) {
    EXPECT_EQ(BitmapIO::LoadFromFile<unsigned char>(directory / "missing.png"), nullptr);
    std::ofstream(directory / "text.png") << "not an image";
    EXPECT_EQ(BitmapIO::LoadFromFile<unsigned char>(directory / "text.png"), nullptr);
    // Passing the folder itself covers a path that exists but is not a readable file.
    EXPECT_EQ(BitmapIO::LoadFromFile<unsigned char>(directory), nullptr);
}

TEST_F(BitmapIOTest, WritesReportFailureWhenTheFileIsNotWritten) {
    const auto image = Pattern<4>(16, 16);
    const fs::path missingFolder = directory / "missing" / "out.png";
    EXPECT_FALSE(BitmapIO::saveToPngImpl(missingFolder, 16, 16, 4, image.DataValues(), 8, -1));
    // A write whose open fails must leave no file behind.
    EXPECT_FALSE(fs::exists(missingFolder));
    EXPECT_FALSE(BitmapIO::saveToBmpImpl(missingFolder, 16, 16, 4, image.DataValues()));
    // Where the device does not exist, the branch is skipped so the test still runs.
    if (fs::exists("/dev/full")) {
        // Opening succeeds; the data never fits.
        EXPECT_FALSE(BitmapIO::saveToPngImpl("/dev/full", 16, 16, 4, image.DataValues(), 8, -1));
        EXPECT_FALSE(BitmapIO::saveToTgaImpl("/dev/full", 16, 16, 4, image.DataValues(), true));
        // HDR takes float samples, three per pixel here.
        std::vector<float> hdr(16 * 16 * 3, 0.5f);
        EXPECT_FALSE(BitmapIO::saveToHdrImpl("/dev/full", 16, 16, 3, hdr.data()));
    }
}

TEST_F(BitmapIOTest, OtherWritersProduceReadableFiles) {
    const auto image = Pattern<3>(5, 4);
    ASSERT_TRUE(BitmapIO::saveToBmpImpl(directory / "a.bmp", 5, 4, 3, image.DataValues()));
    ASSERT_TRUE(BitmapIO::saveToTgaImpl(directory / "a.tga", 5, 4, 3, image.DataValues(), true));
    ASSERT_TRUE(BitmapIO::saveToTgaImpl(directory / "b.tga", 5, 4, 3, image.DataValues(), false));
    for (const char* name : {"a.bmp", "a.tga", "b.tga"}) {
        const auto loaded = BitmapIO::LoadFromFile<unsigned char>(directory / name);
        ASSERT_NE(loaded, nullptr) << name;
        // BMP and TGA, with and without run-length encoding, are lossless, so the exact pattern
        // must come back.
        EXPECT_TRUE((BitmapImplementation<unsigned char, 3>::Cast(*loaded) == image)) << name;
    }
    ASSERT_TRUE(BitmapIO::saveToJpgImpl(directory / "a.jpg", 5, 4, 3, image.DataValues(), 90));
    std::vector<float> radiance(5 * 4 * 3, 0.25f);
    ASSERT_TRUE(BitmapIO::saveToHdrImpl(directory / "a.hdr", 5, 4, 3, radiance.data()));
    // JPG is lossy and HDR stores floats, so for these two only the size is checked.
    for (const char* name : {"a.jpg", "a.hdr"}) {
        const auto loaded = BitmapIO::LoadFromFile<unsigned char>(directory / name);
        ASSERT_NE(loaded, nullptr) << name;
        EXPECT_EQ(loaded->Width(), 5u) << name;
        EXPECT_EQ(loaded->Height(), 4u) << name;
    }
}

// The encoder's level and filter are process-wide inside stb: two threads writing with
// different settings must each get exactly the file they would get alone.
TEST_F(BitmapIOTest, ConcurrentPngWritersKeepTheirOwnSettings) {
    const auto image = Pattern<4>(64, 64);
    struct Setting {
        int level, filter;
    };
    // Level 1 with filter 0 and level 9 with filter 4 must encode differently, as the ASSERT_NE
    // below confirms; identical outputs would hide any mix-up between threads.
    const Setting settings[2] = {{1, 0}, {9, 4}};
    std::string expected[2];
    for (int s = 0; s < 2; ++s) {
        const fs::path path = directory / ("alone" + std::to_string(s) + ".png");
        ASSERT_TRUE(BitmapIO::saveToPngImpl(path, 64, 64, 4, image.DataValues(), settings[s].level,
                                            settings[s].filter));
        expected[s] = ReadBytes(path);
    }
    ASSERT_NE(expected[0], expected[1]);

    std::atomic<int> mismatches{0};
    auto writer = [&](int s) {
        // Forty writes per thread give many chances for one thread's setting change to land during
        // the other's encode.
        for (int i = 0; i < 40; ++i) {
            const fs::path path =
                directory / ("t" + std::to_string(s) + "_" + std::to_string(i) + ".png");
            if (!BitmapIO::saveToPngImpl(path, 64, 64, 4, image.DataValues(), settings[s].level,
                                         settings[s].filter) ||
                ReadBytes(path) != expected[s]) {
                // A failed write and wrong bytes both count, and the atomic counter lets both
                // threads add without a data race.
                ++mismatches;
            }
        }
    };
    std::thread first(writer, 0);
    std::thread second(writer, 1);
    first.join();
    second.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
