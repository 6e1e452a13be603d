/*
 * Checks LayerImageWriter, which turns a count of layers into one 8-bit grey PNG file per layer.
 * Write takes a drawing callback that fills a width-by-height buffer for a layer and returns its
 * count of exposed pixels, a callback that names each layer's file, and an optional callback told
 * of each finished layer whose false return stops the run. The tests expect a result carrying a
 * status, the layers written, the summed exposed count and a failure message. drawPattern gives
 * every layer different pixels, so a misplaced or reordered layer shows up. The tests run it under
 * several thread counts, with a stop request, with unwritable paths and with a throwing drawing
 * callback.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "voxelization/GreyPngEncoder.h"
#include "voxelization/LayerImageWriter.h"
#include "voxelization/tests/GreyPng.h"
#include "voxelization/tests/TemporaryFolder.h"

namespace Voxelization {
namespace {

using Testing::GreyImage;
using Testing::ReadFileBytes;
using Testing::TemporaryFolder;

// A layer pattern that differs per layer and per pixel: a diagonal band whose position depends
// on the layer, plus a marker pixel in the first row at the layer's index.
std::uint64_t drawPattern(std::uint64_t layer, std::size_t width, std::size_t height,
                          unsigned char* pixels) {
    std::uint64_t exposed = 0;
    for (std::size_t row = 0; row < height; ++row) {
        for (std::size_t column = 0; column < width; ++column) {
            // For layer 3, pixel (4, 0) is on because (4 + 0 + 3) % 7 = 0, and pixel (3, 0) is on
            // as the marker because 3 % width = 3.
            const bool on = (column + row + layer) % 7 < 2 || (row == 0 && column == layer % width);
            pixels[column + row * width] = on ? 255 : 0;
            exposed += on ? 1 : 0;
        }
    }
    // The returned count of lit pixels is what the writer is expected to sum into exposedPixels.
    return exposed;
}

std::filesystem::path layerFile(const std::filesystem::path& folder, std::uint64_t layer) {
    return folder / ("layer" + std::to_string(layer) + ".png");
}

LayerImageWriter::Result writePattern(const LayerImageWriter& writer, std::uint64_t layerCount,
                                      const std::filesystem::path& folder,
                                      const LayerImageWriter::LayerWritten& written = {}) {
    return writer.Write(
        layerCount,
        [&](std::uint64_t layer, std::size_t, unsigned char* pixels) {
            // The drawing uses the writer's own dimensions and ignores the slot, so tests built on
            // this helper check output only, not slot use.
            return drawPattern(layer, writer.Width(), writer.Height(), pixels);
        },
        [&](std::uint64_t layer) { return layerFile(folder, layer); }, written);
}

TEST(LayerImageWriterTests, WritesEveryLayerAsGreyPngInOrder) {
    TemporaryFolder temp;
    const LayerImageWriter writer(37, 23, 3);
    std::vector<std::uint64_t> order;
    // The callback records the order in which layers are reported and never asks the writer to
    // stop.
    const auto result = writePattern(writer, 10, temp.Path(), [&](std::uint64_t layer) {
        order.push_back(layer);
        return true;
    });

    EXPECT_EQ(result.status, LayerImageWriter::Status::Completed);
    EXPECT_EQ(result.layersWritten, 10u);
    // Layers must be reported in ascending order, whatever order they are drawn in.
    EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    std::uint64_t exposed = 0;
    std::vector<unsigned char> expected(37 * 23);
    for (std::uint64_t layer = 0; layer < 10; ++layer) {
        const std::string bytes = ReadFileBytes(layerFile(temp.Path(), layer));
        // Colour type 0 (grey), bit depth 8 in the header chunk.
        ASSERT_GT(bytes.size(), 26u);
        // Byte 24 is the bit depth and byte 25 the colour type: 8 signature bytes, 8 bytes of IHDR
        // length and type, then 4 each for width and height.
        EXPECT_EQ(bytes[24], 8);
        EXPECT_EQ(bytes[25], 0);
        const GreyImage image = Testing::DecodeGreyPng(bytes);
        EXPECT_EQ(image.width, 37u);
        EXPECT_EQ(image.height, 23u);
        EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_GRAY));
        // The expected buffer is redrawn for each layer, and the returned counts are summed to
        // check exposedPixels.
        exposed += drawPattern(layer, 37, 23, expected.data());
        EXPECT_EQ(image.pixels, expected) << "layer " << layer;
    }
    EXPECT_EQ(result.exposedPixels, exposed);
}

TEST(LayerImageWriterTests, FilesDoNotDependOnThreadCountAndSlotsAreExclusive) {
    const std::uint64_t layerCount = 40;
    std::vector<std::vector<std::string>> runs;
    for (const int threads : {1, 2, 8}) {
        TemporaryFolder temp;
        const LayerImageWriter writer(64, 48, 4);
        // One flag per slot marks its buffer as in use; an exchange that finds true means two
        // draws hold the same slot at once.
        auto inUse = std::make_unique<std::atomic<bool>[]>(writer.SlotCount());
        std::atomic<int> sharedSlot{0};
        // Arenas of 1, 2 and 8 threads limit how many layers can be drawn at the same time.
        tbb::task_arena arena(threads);
        arena.execute([&] {
            const auto result = writer.Write(
                layerCount,
                [&](std::uint64_t layer, std::size_t slot, unsigned char* pixels) {
                    // An out-of-range or busy slot is counted and drawn as nothing, which would
                    // also change that layer's file.
                    if (slot >= writer.SlotCount() || inUse[slot].exchange(true)) {
                        ++sharedSlot;
                        return std::uint64_t{0};
                    }
                    const auto exposed = drawPattern(layer, 64, 48, pixels);
                    inUse[slot] = false;
                    return exposed;
                },
                [&](std::uint64_t layer) { return layerFile(temp.Path(), layer); }, {});
            EXPECT_EQ(result.layersWritten, layerCount);
        });
        EXPECT_EQ(sharedSlot.load(), 0) << threads << " threads";
        std::vector<std::string> files;
        for (std::uint64_t layer = 0; layer < layerCount; ++layer) {
            files.push_back(ReadFileBytes(layerFile(temp.Path(), layer)));
        }
        runs.push_back(files);
    }
    // Byte-identical files across all three thread counts show the output depends only on the
    // layer, not on scheduling.
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], runs[2]);
}

TEST(LayerImageWriterTests, StopLeavesExactlyTheLayersWrittenSoFar) {
    TemporaryFolder temp;
    const LayerImageWriter writer(16, 16, 4);
    const auto result =
        writePattern(writer, 20, temp.Path(), [](std::uint64_t layer) { return layer < 5; });

    EXPECT_EQ(result.status, LayerImageWriter::Status::Stopped);
    EXPECT_EQ(result.layersWritten, 6u);
    for (std::uint64_t layer = 0; layer < 20; ++layer) {
        EXPECT_EQ(std::filesystem::exists(layerFile(temp.Path(), layer)), layer <= 5) << layer;
    }
}

TEST(LayerImageWriterTests, FailsNamingTheFileThatCannotBeWritten) {
    TemporaryFolder temp;
    const LayerImageWriter writer(16, 16, 4);
    std::filesystem::create_directories(temp.Path() / "layer3.png");  // a folder in the way
    std::vector<std::uint64_t> written;
    const auto result = writePattern(writer, 12, temp.Path(), [&](std::uint64_t layer) {
        written.push_back(layer);
        return true;
    });

    EXPECT_EQ(result.status, LayerImageWriter::Status::Failed);
    // The message names the full path and the system's error text. Only layers 0 to 2 are reported
    // and layer 4 never appears, so the run ends at the first file that fails.
    EXPECT_EQ(result.message, "Could not write the layer image \"" +
                                  (temp.Path() / "layer3.png").string() + "\": Is a directory.");
    EXPECT_EQ(written, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_FALSE(std::filesystem::exists(layerFile(temp.Path(), 4)));

    // A full disk says so; the error shows only when the file is flushed.
    if (std::filesystem::exists("/dev/full")) {
        // The link gives a .png name to the always-full device; the check runs only where that
        // device exists.
        std::filesystem::create_symlink("/dev/full", temp.Path() / "full0.png");
        const auto full = writer.Write(
            1, [](std::uint64_t, std::size_t, unsigned char*) { return std::uint64_t{0}; },
            [&](std::uint64_t) { return temp.Path() / "full0.png"; }, {});
        EXPECT_EQ(full.status, LayerImageWriter::Status::Failed);
        EXPECT_EQ(full.message, "Could not write the layer image \"" +
                                    (temp.Path() / "full0.png").string() +
                                    "\": No space left on device.");
    }
}

TEST(LayerImageWriterTests, ExceptionsOfTheDrawingReachTheCaller) {
    TemporaryFolder temp;
    const LayerImageWriter writer(8, 8, 2);
    // A throw from drawing layer 2 must propagate out of Write instead of becoming a Failed
    // result.
    EXPECT_THROW(writer.Write(
                     5,
                     [](std::uint64_t layer, std::size_t, unsigned char*) -> std::uint64_t {
                         if (layer == 2) throw std::runtime_error("broken grid");
                         return 0;
                     },
                     [&](std::uint64_t layer) { return layerFile(temp.Path(), layer); }, {}),
                 std::runtime_error);
}

TEST(LayerImageWriterTests, EncoderRejectsImagesWithoutPixels) {
    std::vector<unsigned char> png{1, 2, 3};
    const unsigned char pixel = 0;
    // A zero width is refused, and the output is cleared rather than left holding the old three
    // bytes.
    EXPECT_FALSE(EncodeGreyPng(&pixel, 0, 1, png));
    EXPECT_TRUE(png.empty());
    // A null pixel pointer is refused too.
    EXPECT_FALSE(EncodeGreyPng(nullptr, 1, 1, png));
    // The smallest accepted image is one black pixel, which decodes back to a single zero byte.
    EXPECT_TRUE(EncodeGreyPng(&pixel, 1, 1, png));
    EXPECT_EQ(Testing::DecodeGreyPng(std::string(png.begin(), png.end())).pixels,
              std::vector<unsigned char>{0});
}

}  // namespace
}  // namespace Voxelization
