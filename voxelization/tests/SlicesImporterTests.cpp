/*
 * Checks that SlicesImporter reads GCVF slice stacks (a ConfigFile.xml description next to one PNG
 * per slice) into a LabelGrid, and how it refuses or warns about stacks it cannot take. Each case
 * writes a stack into a temporary folder with GcvfTest::WriteStack, optionally damaging the
 * description or files. It runs ImportSlices as a job through runImport, which collects status,
 * message and progress values, then checks the grid, the message, the warning or the captured log.
 * ConvertMaterials and then ReconstructGeometry run on the same importer only after a completed
 * import. The RGBA text parser and the winding of VolumeToMesh are tested on their own.
 */
#include <gtest/gtest.h>
#include <openvdb/tools/LevelSetSphere.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/SystemInfo.h"
#include "base/tests/TestSupport.h"
#include "geometry/Mesh.h"
#include "voxelization/GcvfStack.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/SlicesImporter.h"
#include "voxelization/VolumeToMesh.h"
#include "voxelization/tests/GcvfStackWriter.h"
#include "voxelization/tests/TemporaryFolder.h"
#include "voxelization/tests/VoxelTestSupport.h"

using namespace Voxelization;
using GcvfTest::Color;
using GcvfTest::StackDescription;
using Testing::RunAsJob;
using Testing::TemporaryFolder;
namespace fs = std::filesystem;

namespace {

// Pixel colours shared by the writer and the expectations; White is the background colour of every
// written stack, named "Background" in the duplicate-colour message.
const Color Red{255, 0, 0, 255};
const Color Green{0, 255, 0, 255};
const Color Blue{0, 0, 255, 255};
const Color White{255, 255, 255, 255};

// The tray of a 300 dpi printer with 27 um layers.
Eigen::Vector3f trayVoxelSize() {
    // x and y come from 300 dpi; z is 0.027 mm, which the messages print as 940.74 dpi (25.4 /
    // 0.027).
    return {VoxelSizeFromResolution(300.0), VoxelSizeFromResolution(300.0), 0.027f};
}

// A tray of 400 x 300 x 200 mm; memoryBudget stays unset unless a test sets it.
SlicesImporterSettings settingsFor(const fs::path& config) {
    SlicesImporterSettings settings;
    settings.voxelSize = trayVoxelSize();
    settings.configFilePath = config;
    settings.trayExtentMM = {400.0f, 300.0f, 200.0f};
    return settings;
}

// Red and Green in this order, so Red imports as label 0 and Green as label 1.
StackDescription twoMaterials() {
    StackDescription d;
    d.materials = {{"Red", Red, {}, {}}, {"Green", Green, {}, {}}};
    return d;
}

// Red, green and background in a diagonal pattern that differs per slice.
Color pattern(std::uint64_t s, std::uint64_t column, std::uint64_t row) {
    // (column + 2 row + s) mod 3 picks the colour: slice 0, column 1, row 0 gives 1, Green; column
    // 0, row 1 gives 2, White. Each slice shifts the diagonals by one.
    switch ((column + 2 * row + s) % 3) {
        case 0:
            return Red;
        case 1:
            return Green;
        default:
            return White;
    }
}

// What one import job left: its end status, the message it reported and every progress value in
// order.
struct ImportRun {
    Base::JobStatus status;
    std::string message;
    std::vector<float> progress;
};

// The progress callback appends each value, so tests can look for a particular step among them.
ImportRun runImport(SlicesImporter& importer, const SlicesImporterSettings& settings) {
    ImportRun run;
    run.status =
        RunAsJob([&](Base::JobHandle handle) { return importer.ImportSlices(handle, settings); },
                 [&](Base::Job&, float value) { run.progress.push_back(value); }, &run.message);
    return run;
}

class SlicesImporterTests : public ::testing::Test {
protected:
    // Runs once before any importer of the suite is built.
    static void SetUpTestSuite() { Init(); }
    // A fresh folder per test; tests with several cases empty it between cases so no file of an
    // earlier stack stays behind.
    TemporaryFolder folder;
};

}  // namespace

TEST_F(SlicesImporterTests, ColourTexts) {
    // Four whole numbers and white space of any kind and amount, as XML text holds it.
    struct Case {
        std::string text;
        Color expected;
    };
    // Leading zeros are accepted ("0255" is 255), and tabs, newlines and carriage returns all
    // separate values.
    const Case cases[] = {
        {"255 0 0 255", {255, 0, 0, 255}},        {"0  174 239 255", {0, 174, 239, 255}},
        {"236\t0\t140\t255", {236, 0, 140, 255}}, {"\n      1 2 3 4\n    ", {1, 2, 3, 4}},
        {" 7\r\n8 \t 9  10 ", {7, 8, 9, 10}},     {"000 0255 007 255", {0, 255, 7, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Preset to 9s so the failures below can check that a refused text leaves the colour
        // untouched.
        GcvfColor color{9, 9, 9, 9};
        const GcvfOutcome outcome = ParseGcvfRgba(c.text, color);
        EXPECT_TRUE(outcome.succeeded) << outcome.message;
        EXPECT_EQ(Color(color), c.expected);
    }
    // Anything else is refused: read leniently, a text would give a colour no pixel has, and the
    // material's voxels would silently become air.
    struct Failure {
        std::string text;
        std::string message;
    };
    // A sign, a hex prefix, an exponent or a comma makes a value no whole number. A value out of
    // range is named with its number. A quoted text over 80 bytes is cut to its first 80 plus "...
    // (N bytes, cut)".
    const Failure failures[] = {
        {"2.36e2 0 140 255", "red \"2.36e2\" is not a whole number from 0 to 255"},
        {"255 0 0", "it holds 3 values where four are expected"},
        {"0 255 128 255 300", "it holds 5 values where four are expected"},
        {"7", "it holds 1 value where four are expected"},
        {"", "it holds no value where four are expected"},
        {" \t\n", "it holds no value where four are expected"},
        {"+1 0 0 255", "red \"+1\" is not a whole number from 0 to 255"},
        {"0 0x10 0 255", "green \"0x10\" is not a whole number from 0 to 255"},
        {"0 -1 0 255", "green \"-1\" is not a whole number from 0 to 255"},
        {"255,0,0,255", "it holds 1 value where four are expected"},
        {"300 0 0 255", "red 300 is outside 0 to 255"},
        {"0 0 0 256", "alpha 256 is outside 0 to 255"},
        {"99999999999 0 0 0", "red 99999999999 is outside 0 to 255"},
        {"0 0 1\v 0", "blue \"1\xEF\xBF\xBD\" is not a whole number from 0 to 255"},
        {"0 " + std::string(200, 'x') + " 0 0",
         "green \"" + std::string(80, 'x') +
             "... (200 bytes, cut)\" is not a whole number from 0 "
             "to 255"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.text);
        GcvfColor color{9, 9, 9, 9};
        const GcvfOutcome outcome = ParseGcvfRgba(f.text, color);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(outcome.message, f.message);
        EXPECT_EQ(Color(color), Color({9, 9, 9, 9}));
    }
    // FormatGcvfColor writes the bracketed, comma-separated form the duplicate-colour and log
    // messages use.
    EXPECT_EQ(FormatGcvfColor({255, 0, 0, 255}), "[255, 0, 0, 255]");
}

// In the description a colour text is read as it stands between the tags: laid out over lines
// it is the colour, and a refused one names the material and quotes the text.
TEST_F(SlicesImporterTests, MaterialColoursOfTheDescription) {
    struct Case {
        std::string text;
        std::string expected;  // empty: imported with every red pixel
    };
    // Tabs in a refused text show as "?" in the quote. The last text is cut at 80 bytes: "255 0 0
    // 255 " is 12 of them, so 68 ones follow, of 312 in all.
    const Case cases[] = {
        {"\n        255\t0\t0\n        255\n      ", ""},
        {"  255   0   0   255  ", ""},
        {"2.36e2 0 140 255",
         "Invalid RGBA of material \"Red\" \"2.36e2 0 140 255\": red "
         "\"2.36e2\" is not a whole number from 0 to 255."},
        {"255\t0\t0",
         "Invalid RGBA of material \"Red\" \"255?0?0\": it holds 3 values where four "
         "are expected."},
        {"", "Invalid RGBA of material \"Red\" \"\": it holds no value where four are expected."},
        {"255 0 0 255 " + std::string(300, '1'),
         "Invalid RGBA of material \"Red\" \"255 0 0 255 " + std::string(68, '1') +
             "... (312 bytes, cut)\": it holds 5 values where four are expected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case writes a new stack, so the previous case's files are removed first.
        fs::remove_all(folder.Path());
        StackDescription d = twoMaterials();
        d.materials[0].rgbaText = c.text;
        const fs::path config = GcvfTest::WriteStack(folder.Path(), d, pattern);
        SlicesImporter importer;
        const ImportRun run = runImport(importer, settingsFor(config));
        if (!c.expected.empty()) {
            EXPECT_EQ(run.status, Base::JobStatus::Failed);
            EXPECT_EQ(run.message, c.expected);
            continue;
        }
        ASSERT_EQ(run.status, Base::JobStatus::Completed) << run.message;
        // Only Red pixels become label 0, so the histogram's bin 0 must equal the Red pixels the
        // pattern wrote over all slices.
        std::uint64_t red = 0;
        for (std::uint64_t s = 0; s < d.sliceCount; ++s) {
            for (std::uint64_t row = 0; row < d.height; ++row) {
                for (std::uint64_t column = 0; column < d.width; ++column) {
                    red += pattern(s, column, row) == Red;
                }
            }
        }
        EXPECT_EQ(importer.GetImportedLabelGrid()->histogram.at(0), red);
        // A clean import reports no message.
        EXPECT_EQ(run.message, "");
    }
}

TEST_F(SlicesImporterTests, SlicesLandFlippedAtTheOffsetWithTheirMaterials) {
    struct Case {
        std::string name;
        int channels;
        int padWidth;
        std::string prefix;
        std::string written;  // the prefix the files are written under
    };
    // Each case differs in channel count, zero padding of the file numbers and ImageFilePrefix. In
    // the last case the description names folders with backslashes while the files lie under
    // forward-slash folders, and both must agree.
    const Case cases[] = {
        {"RGB, padded to 4", 3, 4, "slices/slice_", "slices/slice_"},
        {"RGBA, not padded", 4, 0, "slice_", "slice_"},
        {"RGB, padded to 7, no prefix", 3, 7, "", ""},
        {"folders separated by backslashes", 3, 2, "sub\\dir\\s", "sub/dir/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder stack;
        StackDescription d = twoMaterials();
        d.channels = c.channels;
        d.padWidth = c.padWidth;
        d.prefix = c.written;
        d.sliceCount = 4;
        // Only an RGBA stack can carry a partial alpha; 128 must reach the material's display
        // colour as 128 / 255.
        if (c.channels == 4) d.materials[1].color = {0, 255, 0, 128};
        const Color green = d.materials[1].color;
        const auto pixel = [&](std::uint64_t s, std::uint64_t column, std::uint64_t row) {
            const Color color = pattern(s, column, row);
            return color == Green ? green : color;
        };
        GcvfTest::WriteStack(stack.Path(), d, pixel);
        // The description is rewritten with the prefix as the description spells it, while the
        // files stay under the written one.
        d.prefix = c.prefix;
        std::ofstream(stack.Path() / "ConfigFile.xml") << GcvfTest::ConfigText(d, {});

        SlicesImporter importer;
        const ImportRun run = runImport(importer, settingsFor(stack.Path() / "ConfigFile.xml"));
        ASSERT_EQ(run.status, Base::JobStatus::Completed) << run.message;

        const LabelGrid& grid = *importer.GetImportedLabelGrid();
        ASSERT_EQ(grid.materials.size(), 2u);
        EXPECT_EQ(grid.materials[0].name, "Red");
        EXPECT_EQ(grid.materials[0].manufacturer, "Stratasys");
        EXPECT_EQ(grid.materials[1].friendlyName, "Green");
        EXPECT_FLOAT_EQ(grid.materials[1].displayColor[3], green[3] / 255.0f);
        EXPECT_TRUE(grid.voxelSize().eq(
            openvdb::Vec3d(trayVoxelSize().x(), trayVoxelSize().y(), trayVoxelSize().z())));
        // Offset (36, 36, 112) on this tray; the bottom image row is the lowest y.
        const openvdb::Coord offset(36, 36, 112);
        auto accessor = grid.getConstAccessor();
        std::uint64_t active = 0;
        for (std::uint64_t s = 0; s < d.sliceCount; ++s) {
            for (std::uint64_t row = 0; row < d.height; ++row) {
                for (std::uint64_t column = 0; column < d.width; ++column) {
                    const openvdb::Coord xyz =
                        offset + openvdb::Coord(int(column), int(row), int(s));
                    const Color color = pattern(s, column, row);
                    // Red is label 0, Green label 1, and White background stays air and inactive.
                    const std::uint8_t expected = color == Red ? 0 : color == Green ? 1 : AirLabel;
                    ASSERT_EQ(accessor.getValue(xyz), expected) << xyz;
                    // A voxel is active exactly when it holds a material.
                    ASSERT_EQ(accessor.isValueOn(xyz), expected != AirLabel) << xyz;
                    active += expected != AirLabel;
                }
            }
        }
        EXPECT_EQ(grid.activeVoxelCount(), active);
        EXPECT_EQ(grid.histogram[0] + grid.histogram[1], active);
        const openvdb::CoordBBox box = MetaActiveVoxelBoundingBox(grid);
        // Every slice of the 8 x 6 pattern has material in its first and last row and column, so
        // the active box spans the whole 8 x 6 x 4 stack from the offset.
        EXPECT_EQ(box, openvdb::CoordBBox(offset, offset + openvdb::Coord(7, 5, 3)));

        // Progress of the step after slice s of N: 0.02 + 0.98 (s + 1) / N.
        for (std::uint64_t s = 0; s < d.sliceCount; ++s) {
            // With 4 slices the values are 0.265, 0.51, 0.755 and 1.0; each must appear within
            // 1e-5 among the reported progress.
            const float expected = 0.02f + 0.98f * float(s + 1) / float(d.sliceCount);
            EXPECT_TRUE(std::any_of(run.progress.begin(), run.progress.end(),
                                    [&](float v) { return std::abs(v - expected) < 1e-5f; }))
                << "slice " << s;
        }
    }
}

TEST_F(SlicesImporterTests, BrokenAndHostileStacksFailWithTheirText) {
    using Mutation = std::function<void(StackDescription&)>;
    using AfterWrite = std::function<void(const fs::path& folder)>;
    struct Case {
        std::string name;
        Mutation change;
        AfterWrite after;
        // The check below compares a prefix only when the text is longer than three characters and
        // ends in "...".
        std::string expected;  // exact, or a prefix when it ends in "..."
    };
    const auto slice0 = [](const fs::path& f) { return f / "slices" / "slice_0000.png"; };
    // Replaces slice 0 with an all-255 image of the given size and channel count, leaving the
    // description as it was.
    const auto overwriteSlice = [&](std::uint64_t w, std::uint64_t h, int channels) {
        return [=](const fs::path& f) {
            GcvfTest::WritePng(slice0(f), w, h, channels,
                               std::vector<std::uint8_t>(w * h * channels, 255));
        };
    };
    // The message quotes the description's full path, so the expectations are built from it.
    const std::string config = (folder.Path() / "ConfigFile.xml").string();
    // A named pipe in place of a file: refused before it is opened, which would wait for good.
    std::unique_ptr<TestSupport::NamedPipe> pipe;
    // The pipe lives in the outer pointer until the case ends, so the check after the import can
    // ask whether anything opened it.
    const auto pipeInstead = [&pipe](const fs::path& file) {
        fs::remove(file);
        pipe = std::make_unique<TestSupport::NamedPipe>(file);
    };
    const std::vector<Case> cases = {
        {"a description that is a named pipe", nullptr,
         [&](const fs::path& f) { pipeInstead(f / "ConfigFile.xml"); },
         "XML parsing of ConfigFile.xml failed. \"" + config + "\" is not a regular file."},
        {"a slice that is a named pipe", nullptr,
         [&](const fs::path& f) { pipeInstead(slice0(f)); },
         "Could not read slice file " + slice0(folder.Path()).string() +
             ": it is not a regular file"},
        {"no description file", nullptr,
         [](const fs::path& f) { fs::remove(f / "ConfigFile.xml"); },
         "XML parsing of ConfigFile.xml failed. File was not found"},
        {"broken XML", nullptr,
         [](const fs::path& f) {
             // The Version element is never closed before GCVF closes.
             std::ofstream(f / "ConfigFile.xml") << "<GCVF><Version>2</GCVF>";
         },
         "XML parsing of ConfigFile.xml failed. Start-end tags mismatch"},
        {"description over 16 MiB", nullptr,
         [](const fs::path& f) {
             // Appends a comment of 16 MiB after the valid description, so only the file's size
             // can refuse it.
             std::ofstream(f / "ConfigFile.xml", std::ios::app)
                 << "<!--" << std::string(16u << 20, 'x') << "-->";
         },
         "XML parsing of ConfigFile.xml failed. The file is larger than 16 MiB."},
        {"version 1", [](StackDescription& d) { d.version = "1"; }, nullptr,
         "Only GCVF version 2 is supported."},
        {"no y dpi", [](StackDescription& d) { d.yDpi = ""; }, nullptr,
         "Invalid voxel size! YDpi is missing."},
        {"negative thickness", [](StackDescription& d) { d.thicknessNm = "-27000"; }, nullptr,
         "Invalid voxel size! SliceThicknessNanoMeter \"-27000\" is not a positive number."},
        {"an x dpi that is no number", [](StackDescription& d) { d.xDpi = "fine"; }, nullptr,
         "Invalid voxel size! XDpi \"fine\" is not a positive number."},
        {"a dpi too small for a voxel size", [](StackDescription& d) { d.xDpi = "1e-40"; }, nullptr,
         "Invalid voxel size! XDpi \"1e-40\" is too small for a voxel size."},
        {"a dpi too large for a float", [](StackDescription& d) { d.yDpi = "1e39"; }, nullptr,
         "Invalid voxel size! YDpi \"1e39\" is too large for a voxel size."},
        {"a thickness too small for a voxel size",
         [](StackDescription& d) { d.thicknessNm = "1e-40"; }, nullptr,
         "Invalid voxel size! SliceThicknessNanoMeter \"1e-40\" is too small for a voxel size."},
        {"a long thickness text",
         [](StackDescription& d) { d.thicknessNm = std::string(300, '-'); }, nullptr,
         "Invalid voxel size! SliceThicknessNanoMeter \"" + std::string(80, '-') +
             "... (300 bytes, cut)\" is not a positive number."},
        {"another dpi", [](StackDescription& d) { d.xDpi = d.yDpi = "600"; }, nullptr,
         "Slices dpi [600.00, 600.00, 940.74] doesn't match the current printer tray dpi "
         "[300.00, 300.00, 940.74]."},
        {"x dpi 1 % off", [](StackDescription& d) { d.xDpi = "303"; }, nullptr,
         "Slices dpi [303.00, 300.00, 940.74] doesn't match..."},
        {"no width", [](StackDescription& d) { d.widthText = ""; }, nullptr,
         "Invalid resolution! SliceWidth is missing."},
        {"no slices", [](StackDescription& d) { d.countText = "0"; }, nullptr,
         "Invalid resolution! NumberOfSlices \"0\" is not a positive whole number."},
        {"a height that is no number", [](StackDescription& d) { d.heightText = "tall"; }, nullptr,
         "Invalid resolution! SliceHeight \"tall\" is not a positive whole number."},
        {"too wide", [](StackDescription& d) { d.widthText = "65537"; }, nullptr,
         "Invalid resolution! SliceWidth 65537 exceeds the largest slice edge of 65536 pixels."},
        {"huge dimensions",
         [](StackDescription& d) { d.widthText = d.heightText = "1000000000000"; }, nullptr,
         "Invalid resolution! SliceWidth 1000000000000 exceeds the largest slice edge of 65536 "
         "pixels."},
        {"too many pixels", [](StackDescription& d) { d.widthText = d.heightText = "20000"; },
         nullptr,
         "Invalid resolution! A slice of 20000 x 20000 pixels exceeds the largest slice of "
         "268435456 pixels."},
        {"file numbers wrap", [](StackDescription& d) { d.startText = "18446744073709551615"; },
         nullptr,
         "Invalid resolution! StartIndex 18446744073709551615 with NumberOfSlices 3 numbers slice "
         "files beyond 18446744073709551615."},
        {"layers beyond the grid", [](StackDescription& d) { d.countText = "2147483600"; }, nullptr,
         "Invalid resolution! NumberOfSlices 2147483600 exceeds the 2147483536 voxels the grid "
         "holds along z."},
        {"a slice count of 10^12", [](StackDescription& d) { d.countText = "1000000000000"; },
         nullptr,
         "Invalid resolution! NumberOfSlices 1000000000000 exceeds the 2147483536 voxels the grid "
         "holds along z."},
        {"two materials of one colour",
         [](StackDescription& d) {
             // Crimson repeats Red's colour; the message names the earlier material first.
             d.materials.push_back({"Crimson", Red, {}, {}});
         },
         nullptr,
         "Duplicate Material with color [255, 0, 0, 255] found. One is named \"Red\" and one "
         "\"Crimson\"."},
        {"a material of the background colour",
         [](StackDescription& d) {
             // The background's colour also counts as taken; it is named "Background".
             d.materials.push_back({"Snow", White, {}, {}});
         },
         nullptr,
         "Duplicate Material with color [255, 255, 255, 255] found. One is named \"Background\" "
         "and one \"Snow\"."},
        {"255 materials",
         [](StackDescription& d) {
             // 255 materials, one more than the 254 allowed; each differs in its red channel k.
             d.materials.clear();
             for (int k = 0; k < 255; ++k) {
                 d.materials.push_back(
                     {"M" + std::to_string(k), {std::uint8_t(k), 1, 2, 255}, {}, {}});
             }
         },
         nullptr, "GCVF stacks with more than 254 materials are not supported."},
        {"a broken colour text", [](StackDescription& d) { d.materials[0].rgbaText = "255  0 0"; },
         nullptr,
         "Invalid RGBA of material \"Red\" \"255  0 0\": it holds 3 values where four are "
         "expected."},
        {"a colour that is no number",
         [](StackDescription& d) { d.materials[1].rgbaText = "0 abc 0 255"; }, nullptr,
         "Invalid RGBA of material \"Green\" \"0 abc 0 255\": green \"abc\" is not a whole "
         "number from 0 to 255."},
        // Wrapped into a byte, 300 would be 44: a colour no pixel has, and the material's voxels
        // would silently become air.
        {"a colour value above 255",
         [](StackDescription& d) { d.materials[0].rgbaText = "300 0 0 255"; }, nullptr,
         "Invalid RGBA of material \"Red\" \"300 0 0 255\": red 300 is outside 0 to 255."},
        {"a background value below 0", [](StackDescription& d) { d.background = "255 255 -1 255"; },
         nullptr,
         "Invalid BackGroundMaterialRGBA \"255 255 -1 255\": blue \"-1\" is not a whole number "
         "from 0 to 255."},
        {"a long material name in a message",
         [](StackDescription& d) {
             // The name is cut at 80 bytes like any quoted text, and the colour text is refused at
             // its red value.
             d.materials[0].name = std::string(300, 'R');
             d.materials[0].rgbaText = "x 0 0 0";
         },
         nullptr,
         "Invalid RGBA of material \"" + std::string(80, 'R') +
             "... (300 bytes, cut)\" \"x 0 0 0\": red \"x\" is not a whole number from 0 to 255."},
        // Too long for a file name: the slice files cannot even be looked for.
        {"an image prefix of 5 KB", nullptr,
         [](const fs::path& f) {
             // Only the description is rewritten, with a prefix of 5007 bytes; the quote keeps
             // "slices/" and 73 of the p's.
             StackDescription d = twoMaterials();
             d.prefix = "slices/" + std::string(5000, 'p');
             std::ofstream(f / "ConfigFile.xml") << GcvfTest::ConfigText(d, {});
         },
         "Invalid ImageFilePrefix \"slices/" + std::string(73, 'p') +
             "... (5007 bytes, cut)\": the slice files cannot be looked up (File name too long)."},
        {"no slice files", nullptr, [](const fs::path& f) { fs::remove_all(f / "slices"); },
         "Could not read slice file " + (folder.Path() / "slices" / "slice_0.png").string()},
        {"a slice of another size", nullptr, overwriteSlice(9, 6, 3),
         "Slice dimensions [9x6] do not match the expected [8x6]. " +
             slice0(folder.Path()).string()},
        {"a grey slice", nullptr, overwriteSlice(8, 6, 1),
         "Slice image has 1 channels but we expected 3 or 4 (RGB(A)). " +
             slice0(folder.Path()).string()},
        {"a grey slice with alpha", nullptr, overwriteSlice(8, 6, 2),
         "Slice image has 2 channels but we expected 3 or 4 (RGB(A)). " +
             slice0(folder.Path()).string()},
        {"a truncated slice", nullptr, [&](const fs::path& f) { fs::resize_file(slice0(f), 40); },
         "Could not read slice file " + slice0(folder.Path()).string()},
        {"a slice that is no PNG", nullptr,
         [&](const fs::path& f) { std::ofstream(slice0(f)) << "GIF89a"; },
         "Could not read slice file " + slice0(folder.Path()).string()},
        {"a tiny slice claiming a huge image", nullptr,
         [&](const fs::path& f) {
             // A valid header of 60000 x 60000 pixels and nothing after it.
             const unsigned char bytes[] = {
                 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0,    0,    0,   13,  'I', 'H',
                 'D',  'R', 0,   0,   0xea, 0x60, 0,    0,    0xea, 0x60, 8,   2,   0,   0,
                 0,    0,   0,   0,   0,    0,    0,    0,    0,    'I',  'D', 'A', 'T'};
             // Written in binary mode so every byte reaches the file as listed.
             std::ofstream(slice0(f), std::ios::binary)
                 .write(reinterpret_cast<const char*>(bytes), sizeof bytes);
         },
         "Slice dimensions [60000x60000] do not match the expected [8x6]. " +
             slice0(folder.Path()).string()},
        {"a later slice missing", nullptr,
         [](const fs::path& f) { fs::remove(f / "slices" / "slice_0002.png"); },
         "Could not read slice file " + (folder.Path() / "slices" / "slice_0002.png").string()},
        // The pad width is probed with file number 0, whatever the start index says.
        {"numbers starting at 5", [](StackDescription& d) { d.startIndex = 5; }, nullptr,
         "Could not read slice file " + (folder.Path() / "slices" / "slice_5.png").string()},
        {"no materials", [](StackDescription& d) { d.materials.clear(); }, nullptr,
         "No valid voxels in imported slices!"},
        {"only background",
         [](StackDescription& d) {
             // Neither colour occurs in the pattern, so every pixel is background or unknown and
             // no voxel is left.
             d.materials[0].color = Blue;
             d.materials[1].color = {1, 1, 1, 255};
         },
         nullptr, "No valid voxels in imported slices!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's pipe before its folder is removed.
        pipe.reset();
        fs::remove_all(folder.Path());
        fs::create_directories(folder.Path());
        StackDescription d = twoMaterials();
        // The mutation changes the stack before it is written, so the description carries it.
        if (c.change) c.change(d);
        // The images follow the real size even when the description claims another.
        GcvfTest::WriteStack(folder.Path(), d, pattern);
        // Runs after writing, to remove, replace or damage files of the written stack.
        if (c.after) c.after(folder.Path());
        SlicesImporter importer;
        const ImportRun run = runImport(importer, settingsFor(config));
        EXPECT_EQ(run.status, Base::JobStatus::Failed);
        // A case ending in "..." matches the message by its start; any other must match whole.
        if (c.expected.size() > 3 && c.expected.ends_with("...")) {
            EXPECT_EQ(run.message.rfind(c.expected.substr(0, c.expected.size() - 3), 0), 0u)
                << run.message;
        } else {
            EXPECT_EQ(run.message, c.expected);
        }
        // A pipe must be refused before any read opens it.
        if (pipe) {
            EXPECT_FALSE(pipe->OpenedForReading());
        }
    }
}

// What a stack announces is weighed before any slice is read: a stack larger than the tray
// cannot be printed on it, and a slice that may not fit in the memory at hand would only run
// out of it. The slice files are those of the small stack: reading one would fail otherwise.
TEST_F(SlicesImporterTests, StacksBeyondTheTrayOrTheMemoryAreRefusedBeforeReading) {
    struct Case {
        std::string name;
        std::string width, height, count;
        std::optional<std::int64_t> budget;
        std::string expected;  // empty: imported
    };
    // 65536 pixels of 0.0847 mm measure 5548.7 mm and 4096 measure 346.8; 7500 slices of 0.027 mm
    // measure 202.5 mm, over the tray's 200. The images on disk stay 8 x 6 whatever the
    // description claims.
    const std::vector<Case> cases = {
        {"20 slices of 65536 x 4096 pixels",
         "65536",
         "4096",
         "20",
         {},
         "The slice stack measures [5548.7, 346.8, 0.5] mm, more than the printer tray's "
         "[400.0, 300.0, 200.0] mm."},
        {"taller than the tray",
         "8",
         "6",
         "7500",
         {},
         "The slice stack measures [0.7, 0.5, 202.5] mm, more than the printer tray's "
         "[400.0, 300.0, 200.0] mm."},
        {"slices beyond the memory budget", "4000", "3000", "3", std::int64_t(64) << 20,
         "The slices do not fit in the memory of this computer: slice 1 of 3 may need up to "
         "154 MB more, but only 64 MB is available."},
        {"a small stack within the budget", "8", "6", "3", std::int64_t(64) << 20, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder.Path());
        fs::create_directories(folder.Path());
        StackDescription d = twoMaterials();
        d.widthText = c.width;
        d.heightText = c.height;
        d.countText = c.count;
        const fs::path config = GcvfTest::WriteStack(folder.Path(), d, pattern);
        SlicesImporterSettings settings = settingsFor(config);
        // The two tray cases leave the budget unset and are refused on the extent alone.
        settings.memoryBudget = c.budget;
        SlicesImporter importer;
        const ImportRun run = runImport(importer, settings);
        if (c.expected.empty()) {
            EXPECT_EQ(run.status, Base::JobStatus::Completed) << run.message;
        } else {
            EXPECT_EQ(run.status, Base::JobStatus::Failed);
            EXPECT_EQ(run.message, c.expected);
        }
    }
}

// The reconstruction after reading grows with the surface of the voxels, not with the stack's
// files: one large slice, a few kilobytes of PNG, rebuilds a surface of millions of faces. It is
// weighed once the slices are read, and refused there when it would not fit; a compact block of
// as many voxels goes on.
TEST_F(SlicesImporterTests, AStackWhoseSurfaceDoesNotFitTheMemoryIsRefusedAfterReading) {
    struct Case {
        std::string name;
        std::uint64_t width, height, count;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"one slice of 2000 x 3000 pixels", 2000, 3000, 1, true},
        {"a block of 180 x 180 x 180 voxels", 180, 180, 180, false},
    };
    // 1 GiB, against which the surface of the read voxels is weighed.
    const std::int64_t budget = std::int64_t(1) << 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder.Path());
        fs::create_directories(folder.Path());
        StackDescription d = twoMaterials();
        d.width = c.width;
        d.height = c.height;
        d.sliceCount = c.count;
        // Every pixel is Red, so each case is one solid block; only its shape differs.
        const fs::path config = GcvfTest::WriteStack(
            folder.Path(), d, [](std::uint64_t, std::uint64_t, std::uint64_t) { return Red; });
        SlicesImporterSettings settings = settingsFor(config);
        settings.memoryBudget = budget;
        SlicesImporter importer;
        const ImportRun run = runImport(importer, settings);
        if (!c.refused) {
            EXPECT_EQ(run.status, Base::JobStatus::Completed) << run.message;
            continue;
        }
        EXPECT_EQ(run.status, Base::JobStatus::Failed);
        // The voxel count in the message is width * height * count, 6000000 for the single slice.
        const std::string start =
            "The slice stack " + config.string() +
            " cannot be imported in the memory of this computer: rebuilding the surface and the "
            "distance fields of its " +
            std::to_string(c.width * c.height * c.count) + " voxels needs about ";
        EXPECT_EQ(run.message.rfind(start, 0), 0u) << run.message;
        const LabelGrid::Ptr grid = importer.GetImportedLabelGrid();
        ASSERT_NE(grid, nullptr);
        // The memory quoted as available is the budget less what the imported grid already uses,
        // so the grid must remain after the refusal.
        const std::string end =
            ", but only " +
            Base::FormatMemorySize(double(budget - std::int64_t(grid->memUsage()))) +
            " is available.";
        EXPECT_TRUE(run.message.ends_with(end)) << run.message;
    }
}

// The surface is also weighed while the slices are read, each time the slices read have doubled
// and each time the voxels read have doubled since the last weighing: once those alone need more
// than the memory holds, the stack is refused without reading the rest (here the rest is
// missing, which would otherwise fail the import on its first missing file). A surface that only
// the last slices bring is refused after the last one, as a whole.
TEST_F(SlicesImporterTests, ASurfaceBeyondTheMemoryIsRefusedAsSoonAsTheSlicesReadShowIt) {
    struct Case {
        std::string name;
        std::uint64_t written;   // slice files that exist
        std::uint64_t declared;  // slices the description announces
        GcvfTest::PixelFunction pixel;
        std::uint64_t refusedAfter;  // slices read when refused; 0: imported
    };
    // Red everywhere: one slice of 400 x 300 holds 120000 voxels.
    const auto slab = [](std::uint64_t, std::uint64_t, std::uint64_t) { return Red; };
    // A post of 4 x 4 voxels carrying a slab from slice `from` on.
    const auto postUnderSlab = [](std::uint64_t from) {
        return [from](std::uint64_t s, std::uint64_t column, std::uint64_t row) {
            return s >= from || (column < 4 && row < 4) ? Red : White;
        };
    };
    // A block of 40 x 30 voxels per slice, compact enough to fit the budget over 20 slices.
    const auto block = [](std::uint64_t, std::uint64_t column, std::uint64_t row) {
        return column < 40 && row < 30 ? Red : White;
    };
    // The first case is refused after its only written slice. The post cases are refused right
    // after the slab slice: weighings after 1, 2, 4 and 16 slices, and when the voxels double,
    // catch it before the next missing file is opened. The last-slice case is weighed as a whole.
    const std::vector<Case> cases = {
        {"a slab whose other slices are missing", 1, 150, slab, 1},
        {"a slab on the fourth slice, the ones above it missing", 4, 6, postUnderSlab(3), 4},
        {"a slab on the last slice", 3, 3, postUnderSlab(2), 3},
        // Weighed after 16 slices of the post, the next 16 are not awaited.
        {"a slab on the seventeenth slice, the ones above it missing", 17, 32, postUnderSlab(16),
         17},
        {"a block that fits", 20, 20, block, 0},
    };
    // 32 MiB, small enough that one 400 x 300 slab overruns it.
    const std::int64_t budget = std::int64_t(32) << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder.Path());
        fs::create_directories(folder.Path());
        StackDescription d = twoMaterials();
        d.width = 400;
        d.height = 300;
        d.sliceCount = c.written;
        // The description declares more slices than were written, so reading past the refusal
        // point would fail on a missing file instead.
        d.countText = std::to_string(c.declared);
        const fs::path config = GcvfTest::WriteStack(folder.Path(), d, c.pixel);
        SlicesImporterSettings settings = settingsFor(config);
        settings.memoryBudget = budget;
        SlicesImporter importer;
        const ImportRun run = runImport(importer, settings);
        if (c.refusedAfter == 0) {
            EXPECT_EQ(run.status, Base::JobStatus::Completed) << run.message;
            continue;
        }
        EXPECT_EQ(run.status, Base::JobStatus::Failed);
        // Counts the voxels of the slices read before the refusal, which both the message and the
        // grid must hold.
        std::uint64_t voxels = 0;
        for (std::uint64_t s = 0; s < c.refusedAfter; ++s) {
            for (std::uint64_t row = 0; row < d.height; ++row) {
                for (std::uint64_t column = 0; column < d.width; ++column) {
                    voxels += c.pixel(s, column, row) == Red ? 1 : 0;
                }
            }
        }
        // A refusal before the last declared slice speaks of the first slices and "at least";
        // after the last one it speaks of all voxels and "about".
        const std::string whose = c.refusedAfter < c.declared
                                      ? "the " + std::to_string(voxels) + " voxels of its first " +
                                            std::to_string(c.refusedAfter) + " of " +
                                            std::to_string(c.declared) + " slices needs at least "
                                      : "its " + std::to_string(voxels) + " voxels needs about ";
        const std::string start = "The slice stack " + config.string() +
                                  " cannot be imported in the memory of this computer: rebuilding "
                                  "the surface and the distance fields of " +
                                  whose;
        EXPECT_EQ(run.message.rfind(start, 0), 0u) << run.message;
        const LabelGrid::Ptr grid = importer.GetImportedLabelGrid();
        ASSERT_NE(grid, nullptr);
        // The grid keeps exactly the voxels of the slices read, no more.
        EXPECT_EQ(grid->activeVoxelCount(), voxels);
        const std::string end =
            ", but only " +
            Base::FormatMemorySize(double(budget - std::int64_t(grid->memUsage()))) +
            " is available.";
        EXPECT_TRUE(run.message.ends_with(end)) << run.message;
    }
}

// What the slices read so far are weighed at must stay within what the whole stack is weighed
// at after its last slice, whatever its shape; otherwise a stack that fits would be refused.
TEST_F(SlicesImporterTests, TheSlicesReadAreNeverWeighedAboveTheWholeStack) {
    struct Case {
        std::string name;
        GcvfTest::PixelFunction pixel;
        // Weighings before the last slice: after 1, 2, 4, 8 and 16 of the 19 slices, and where
        // the voxels read have doubled since the last.
        std::size_t weighings = 5;
    };
    // Red inside the shape, background outside.
    const auto inside = [](bool in) { return in ? Red : White; };
    // Shapes of 64 x 48 over 19 slices whose voxels grow at different rates from slice to slice;
    // only the post under a slab triggers extra weighings.
    const std::vector<Case> cases = {
        {"a solid block",
         [&](std::uint64_t, std::uint64_t, std::uint64_t) { return inside(true); }},
        {"a dot in a wide canvas",
         [&](std::uint64_t, std::uint64_t column, std::uint64_t row) {
             return inside(column >= 30 && column < 32 && row >= 20 && row < 22);
         }},
        {"a pyramid narrowing upwards",
         [&](std::uint64_t s, std::uint64_t column, std::uint64_t row) {
             const std::uint64_t margin = s * 2;
             return inside(column >= margin && column < 64 - margin && row >= margin / 2 &&
                           row < 48 - margin / 2);
         }},
        {"a hollow box",
         [&](std::uint64_t s, std::uint64_t column, std::uint64_t row) {
             const bool wall = column < 2 || column >= 62 || row < 2 || row >= 46;
             return inside(wall || s < 2 || s >= 17);
         }},
        {"a checkerboard", [&](std::uint64_t s, std::uint64_t column,
                               std::uint64_t row) { return inside((column + row + s) % 2 == 0); }},
        // Also after 13, where the first slice of the slab more than doubles the voxels, and
        // after 15, where the next two slices do.
        {"a post under a slab",
         [&](std::uint64_t s, std::uint64_t column, std::uint64_t row) {
             return inside(s >= 12 || (column < 4 && row < 4));
         },
         7},
    };
    // Every figure after `label` in the log, "700 bytes", "12 KB", "12.3 MB" or "1.5 GB", as
    // bytes.
    const auto figures = [](const std::string& log, const std::string& label) {
        std::vector<double> bytes;
        for (std::size_t at = log.find(label); at != std::string::npos;
             at = log.find(label, at + 1)) {
            std::istringstream text(log.substr(at + label.size(), 16));
            double value = 0.0;
            std::string unit;
            text >> value >> unit;
            // "12.3 MB" becomes 12.3 * 1048576, about 12897485 bytes; a figure without KB, MB or
            // GB is taken as bytes.
            const double scale = unit == "GB"   ? double(1 << 30)
                                 : unit == "MB" ? double(1 << 20)
                                 : unit == "KB" ? 1024.0
                                                : 1.0;
            bytes.push_back(value * scale);
        }
        return bytes;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder.Path());
        fs::create_directories(folder.Path());
        StackDescription d = twoMaterials();
        d.width = 64;
        d.height = 48;
        d.sliceCount = 19;
        const fs::path config = GcvfTest::WriteStack(folder.Path(), d, c.pixel);
        SlicesImporterSettings settings = settingsFor(config);
        // 1 TiB, so no stack is refused and every weighing reaches the log.
        settings.memoryBudget = std::int64_t(1) << 40;
        std::string log;
        {
            Testing::LogCapture capture;
            SlicesImporter importer;
            const ImportRun run = runImport(importer, settings);
            ASSERT_EQ(run.status, Base::JobStatus::Completed) << run.message;
            // Read while the capture is alive; it ends with the block, before the next case.
            log = capture.Text();
        }
        // "takes at least" marks a weighing of the slices read so far, "may take" the one of the
        // whole stack.
        const std::vector<double> partial = figures(log, "takes at least ");
        const std::vector<double> whole = figures(log, "may take ");
        ASSERT_EQ(whole.size(), 1u) << log;
        ASSERT_EQ(partial.size(), c.weighings) << log;
        for (std::size_t n = 0; n < partial.size(); ++n) {
            SCOPED_TRACE(n);
            if (n > 0) {
                // Each partial weighing is at least the one before it and at most the whole.
                EXPECT_LE(partial[n - 1], partial[n]);
            }
            EXPECT_LE(partial[n], whole[0]);
        }
    }
}

// The materials that became air are named in the failure, each once, in the description's order;
// a material that held no voxel is not, and a long list is cut.
TEST_F(SlicesImporterTests, MaterialsMissingFromThePrinterAreNamedWhenNothingIsLeft) {
    struct Case {
        std::string name;
        std::size_t materials;
        std::size_t holding;  // the first this many hold voxels
        std::string expected;
    };
    const std::string start =
        "Converting to tray materials left no remaining valid voxels in imported slices! "
        "Materials that are not among the printer's became air: ";
    // Ten materials are named and the rest counted: twelve gives "and 2 more".
    const std::vector<Case> cases = {
        {"one material", 1, 1, start + "\"M1\"."},
        {"one of two holding voxels", 2, 1, start + "\"M1\"."},
        {"twelve materials", 12, 12,
         start + "\"M1\", \"M2\", \"M3\", \"M4\", \"M5\", \"M6\", \"M7\", \"M8\", \"M9\", \"M10\" "
                 "and 2 more."},
    };
    // The printer holds only Orange, which matches no material of the stack, so every voxel
    // becomes air.
    Materials::MaterialList current(1);
    current[0].name = "Orange";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder.Path());
        fs::create_directories(folder.Path());
        StackDescription d;
        for (std::size_t k = 0; k < c.materials; ++k) {
            // Material k has red channel 10 (k + 1): M1 is 10, M12 is 120.
            d.materials.push_back(
                {"M" + std::to_string(k + 1), {std::uint8_t(10 * (k + 1)), 0, 0, 255}, {}, {}});
        }
        d.width = 12;
        const std::size_t holding = c.holding;
        const fs::path config = GcvfTest::WriteStack(
            folder.Path(), d, [&](std::uint64_t, std::uint64_t column, std::uint64_t) {
                // Column c gets material c mod holding: with holding 1 every pixel is M1's colour,
                // so M2 holds nothing and is not named. With width 12, each of twelve materials
                // gets a column.
                return Color{std::uint8_t(10 * (column % holding + 1)), 0, 0, 255};
            });
        SlicesImporter importer;
        // ConvertMaterials needs a completed import on the same importer.
        ASSERT_EQ(runImport(importer, settingsFor(config)).status, Base::JobStatus::Completed);
        std::string message;
        EXPECT_EQ(RunAsJob([&](Base::JobHandle h) { return importer.ConvertMaterials(h, current); },
                           {}, &message),
                  Base::JobStatus::Failed);
        EXPECT_EQ(message, c.expected);
    }
}

// Part of the stack becoming air is no silent success: the conversion completes with a warning
// naming the materials lost and the share of the voxels they held, which the importer's warning
// carries after the reading's own lines.
TEST_F(SlicesImporterTests, MaterialsThatBecameAirAreNamedWithTheirShareWhenSomeAreLeft) {
    struct Case {
        std::string name;
        GcvfTest::PixelFunction pixel;
        std::optional<std::string> declaredRed;  // a count that differs adds the reading's line
        std::string conversion;
        std::string warning;
    };
    const std::string lost = "Materials that are not among the printer's became air: ";
    // 8 x 15 x 20 is 2400 voxels. Four of eight columns Green is 50.0%, and one Green voxel is
    // about 0.04%, shown as below 0.1%. Six Red columns give 1800 Red and 600 Green, 25.0%, after
    // the reading's line about the declared 7.
    const std::vector<Case> cases = {
        {"half the stack",
         [](std::uint64_t, std::uint64_t column, std::uint64_t) {
             return column < 4 ? Red : Green;
         },
         {},
         lost + "\"Green\"; they held 50.0% of the imported voxels.",
         lost + "\"Green\"; they held 50.0% of the imported voxels."},
        {"one voxel in 2,400",
         [](std::uint64_t s, std::uint64_t column, std::uint64_t row) {
             return s == 7 && column == 3 && row == 2 ? Green : Red;
         },
         {},
         lost + "\"Green\"; they held less than 0.1% of the imported voxels.",
         lost + "\"Green\"; they held less than 0.1% of the imported voxels."},
        {"nothing lost",
         [](std::uint64_t, std::uint64_t, std::uint64_t) { return Red; },
         {},
         "",
         ""},
        {"after a count that differs",
         [](std::uint64_t, std::uint64_t column, std::uint64_t) {
             return column < 6 ? Red : Green;
         },
         "7", lost + "\"Green\"; they held 25.0% of the imported voxels.",
         "The slices hold 1800 voxels of material \"Red\", but the stack's description declares "
         "7.\n" +
             lost + "\"Green\"; they held 25.0% of the imported voxels."},
    };
    // The printer holds Red only, so Green's voxels become air.
    Materials::MaterialList current(1);
    current[0].name = "Red";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder.Path());
        fs::create_directories(folder.Path());
        StackDescription d = twoMaterials();
        // An empty optional leaves the written count; a given one replaces it in the description.
        d.materials[0].voxelCount = c.declaredRed;
        d.width = 8;
        d.height = 15;
        d.sliceCount = 20;
        const fs::path config = GcvfTest::WriteStack(folder.Path(), d, c.pixel);
        SlicesImporter importer;
        ASSERT_EQ(runImport(importer, settingsFor(config)).status, Base::JobStatus::Completed);
        std::string message;
        ASSERT_EQ(RunAsJob([&](Base::JobHandle h) { return importer.ConvertMaterials(h, current); },
                           {}, &message),
                  Base::JobStatus::Completed)
            << message;
        EXPECT_EQ(message, c.conversion);
        EXPECT_EQ(importer.GetWarning(), c.warning);
    }
}

TEST_F(SlicesImporterTests, ResolutionWithinTheToleranceIsAccepted) {
    StackDescription d = twoMaterials();
    // 300 (1 + 1e-5) dpi lies within the tolerance, while 303, 1% off, is refused in the
    // broken-stack cases.
    d.xDpi = d.yDpi = std::to_string(300.0 * (1.0 + 1e-5));
    const fs::path config = GcvfTest::WriteStack(folder.Path(), d, pattern);
    SlicesImporter importer;
    const ImportRun run = runImport(importer, settingsFor(config));
    EXPECT_EQ(run.status, Base::JobStatus::Completed) << run.message;
}

TEST_F(SlicesImporterTests, UnexpectedColoursAndCountsAreWarnedAbout) {
    StackDescription d = twoMaterials();
    d.width = 40;
    d.height = 30;
    d.sliceCount = 2;
    // The slices hold 1197 Red voxels, so the log must note the difference.
    d.materials[0].voxelCount = "7";  // announced wrongly
    // Slice 0: red everywhere but three stray pixels (one colour twice), listed bottom row first;
    // slice 1: no known colour.
    const auto pixel = [](std::uint64_t s, std::uint64_t column, std::uint64_t row) -> Color {
        if (s == 1) return {9, 9, 9, 255};
        if (row == 0 && column < 2) return {1, 2, 3, 255};
        if (row == 1 && column == 0) return {4, 5, 6, 255};
        return Red;
    };
    const fs::path config = GcvfTest::WriteStack(folder.Path(), d, pixel);
    Testing::LogCapture log;
    SlicesImporter importer;
    const ImportRun run = runImport(importer, settingsFor(config));
    ASSERT_EQ(run.status, Base::JobStatus::Completed) << run.message;
    const std::string text = log.Text();
    // The first two listed strays are the two in row 0, then the one in row 1.
    EXPECT_NE(text.find("Found unexpected colors in slice ...0.png and replaced them with AIR "
                        "material:\n[1, 2, 3, 255]\n[1, 2, 3, 255]\n[4, 5, 6, 255]\n"),
              std::string::npos)
        << text;
    // 1200 stray pixels: the first thousand are listed, the rest counted.
    const std::size_t second = text.find("Found unexpected colors in slice ...1.png");
    ASSERT_NE(second, std::string::npos);
    const std::string tail = text.substr(second);
    EXPECT_NE(tail.find("... and 200 more pixels"), std::string::npos);
    std::size_t listed = 0;
    for (std::size_t at = tail.find("[9, 9, 9, 255]"); at != std::string::npos;
         at = tail.find("[9, 9, 9, 255]", at + 1)) {
        ++listed;
    }
    // Of the 1200 strays of slice 1, exactly 1000 are listed and 200 counted.
    EXPECT_EQ(listed, 1000u);
    EXPECT_NE(text.find("The slices contained 1197 voxels of material \"Red\" but we expected 7 "
                        "voxels"),
              std::string::npos);
    EXPECT_NE(text.find("Imported exactly 0 voxels as expected for material \"Green\""),
              std::string::npos);
    // 941 is 940.74 dpi rounded in the log.
    EXPECT_NE(text.find("Resolution [300, 300, 941] dpi, Voxel size: [0.0847, 0.0847, 0.027]"),
              std::string::npos);
    EXPECT_NE(text.find("Grid size [40, 30, 2] (starting at Z index 0)"), std::string::npos);
    // The materials list shows the declared counts, 7 for Red, not the counted ones.
    EXPECT_NE(text.find("Imported Materials:\n\t -Red [255, 0, 0, 255] 7 voxels\n\t -Green [0, "
                        "255, 0, 255] 0 voxels\n\t -Background [255, 255, 255, 255]"),
              std::string::npos);
}

// A declared voxel count that the slices do not hold means voxels lost on the way (a colour
// written otherwise than described): the import completes, and says so as its message, which the
// user sees. A material without a declared count is not compared.
TEST_F(SlicesImporterTests, DeclaredVoxelCountsThatDifferAreTheImportsWarning) {
    struct Case {
        std::string name;
        std::optional<std::string> redCount, greenCount;  // the written counts unless given
        std::string expected;
    };
    // The default stack is 8 x 6 x 3, so the pattern writes 48 voxels of each material. An empty
    // text declares no count and is not compared.
    const std::vector<Case> cases = {
        {"counts as written", {}, {}, ""},
        {"no counts declared", "", "", ""},
        {"a count that differs",
         "7",
         {},
         "The slices hold 48 voxels of material \"Red\", but the stack's description declares 7."},
        {"both", "100", "5",
         "The slices hold 48 voxels of material \"Red\", but the stack's description declares "
         "100.\nThe slices hold 48 voxels of material \"Green\", but the stack's description "
         "declares 5."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder.Path());
        StackDescription d = twoMaterials();
        d.materials[0].voxelCount = c.redCount;
        d.materials[1].voxelCount = c.greenCount;
        GcvfTest::WriteStack(folder.Path(), d, pattern);
        SlicesImporter importer;
        ImportRun run = runImport(importer, settingsFor(folder.Path() / "ConfigFile.xml"));
        ASSERT_EQ(run.status, Base::JobStatus::Completed) << run.message;
        EXPECT_EQ(run.message, c.expected);
        // The same text is the job's message and the importer's warning.
        EXPECT_EQ(importer.GetWarning(), c.expected);
    }
    // Blue is declared with 40 voxels, and no pixel has its colour.
    StackDescription d = twoMaterials();
    // Blue is declared with 40 voxels, and its colour is missing from the pattern.
    d.materials.push_back({"Blue", Blue, "40", {}});
    GcvfTest::WriteStack(folder.Path(), d, pattern);
    SlicesImporter importer;
    const ImportRun run = runImport(importer, settingsFor(folder.Path() / "ConfigFile.xml"));
    ASSERT_EQ(run.status, Base::JobStatus::Completed) << run.message;
    EXPECT_EQ(run.message,
              "The slices hold no voxels of material \"Blue\", but the stack's description "
              "declares 40.");
}

// A stack of many slices whose pixels match no material: the first slices list their pixels,
// later ones a count each, and the stack a total; not a thousand lines for every slice.
TEST_F(SlicesImporterTests, UnexpectedColoursOfManySlicesLogBoundedLines) {
    StackDescription d = twoMaterials();
    d.width = 40;
    d.height = 30;
    // 30 slices of 40 x 30 with one Red pixel each: 1199 strays per slice, 35970 in all.
    d.sliceCount = 30;
    // One red pixel per slice; the rest a colour no material has.
    const auto pixel = [](std::uint64_t, std::uint64_t column, std::uint64_t row) -> Color {
        return column == 0 && row == 0 ? Red : Color{9, 9, 9, 255};
    };
    const fs::path config = GcvfTest::WriteStack(folder.Path(), d, pixel);
    Testing::LogCapture log;
    SlicesImporter importer;
    const ImportRun run = runImport(importer, settingsFor(config));
    ASSERT_EQ(run.status, Base::JobStatus::Completed) << run.message;
    const std::string text = log.Text();
    const std::size_t lines = std::size_t(std::count(text.begin(), text.end(), '\n'));
    // Three listings of 1000 pixels and a remainder line each, 27 counts and the total; the
    // other lines of an import are a few dozen.
    EXPECT_GE(lines, 3u * 1002u + 28u);
    EXPECT_LT(lines, 3u * 1002u + 28u + 40u);
    EXPECT_NE(text.find("Found unexpected colors in slice ...2.png and replaced them with AIR "
                        "material:\n[9, 9, 9, 255]\n"),
              std::string::npos);
    EXPECT_NE(text.find("Found 1199 pixels of unexpected colors in slice ...3.png and replaced "
                        "them with AIR material"),
              std::string::npos);
    // From slice 3 on, slices log only a count, not a listing.
    EXPECT_EQ(text.find("Found unexpected colors in slice ...3.png"), std::string::npos);
    EXPECT_NE(text.find("Found 35970 pixels of unexpected colors in 30 of 30 slices and replaced "
                        "them with AIR material"),
              std::string::npos);
}

TEST_F(SlicesImporterTests, MaterialsAreMatchedByExactName) {
    StackDescription d;
    // Two materials share the name VeroCyan with different colours, and one differs from it only
    // in case.
    d.materials = {{"VeroCyan", Red, {}, {}},
                   {"SUP706", Green, {}, {}},
                   {"verocyan", Blue, {}, {}},
                   {"VeroCyan", {9, 9, 9, 255}, {}, {}}};
    // The colour cycles with column + s over the four materials and the background.
    const auto pixel = [](std::uint64_t s, std::uint64_t column, std::uint64_t) -> Color {
        const Color colors[] = {Red, Green, Blue, {9, 9, 9, 255}, White};
        return colors[(column + s) % 5];
    };
    const fs::path config = GcvfTest::WriteStack(folder.Path(), d, pixel);
    // SUP706 becomes label 0 and VeroCyan label 1, as the printer lists them.
    Materials::MaterialList current(2);
    current[0].name = "SUP706";
    current[1].name = "VeroCyan";

    Testing::LogCapture log;
    SlicesImporter importer;
    ASSERT_EQ(runImport(importer, settingsFor(config)).status, Base::JobStatus::Completed);
    std::string message;
    ASSERT_EQ(RunAsJob([&](Base::JobHandle h) { return importer.ConvertMaterials(h, current); }, {},
                       &message),
              Base::JobStatus::Completed)
        << message;
    const LabelGrid& grid = *importer.GetImportedLabelGrid();
    EXPECT_EQ(grid.materials.size(), 2u);
    EXPECT_EQ(grid.materials[1].name, "VeroCyan");
    auto accessor = grid.getConstAccessor();
    const openvdb::Coord offset(36, 36, 112);
    // Red is VeroCyan, 1; Green is SUP706, 0; Blue is "verocyan", which matches no name exactly
    // and becomes air; the second VeroCyan colour is also 1; White stays air.
    const std::uint8_t expected[] = {1, 0, AirLabel, 1, AirLabel};
    for (int column = 0; column < 5; ++column) {
        SCOPED_TRACE(column);
        const openvdb::Coord xyz = offset + openvdb::Coord(column, 0, 0);
        EXPECT_EQ(accessor.getValue(xyz), expected[column]);
        EXPECT_EQ(accessor.isValueOn(xyz), expected[column] != AirLabel);
    }
    EXPECT_EQ(grid.histogram.size(), 2u);
    EXPECT_EQ(grid.histogram[0] + grid.histogram[1], grid.activeVoxelCount());
    EXPECT_EQ(message,
              "Materials that are not among the printer's became air: \"verocyan\"; they held "
              "30.0% of the imported voxels.");
    EXPECT_NE(log.Text().find("Material \"verocyan\" (\"verocyan\") is not among current materials "
                              "- replacing with AIR material."),
              std::string::npos);

    // No name in common: nothing is left.
    SlicesImporter other;
    ASSERT_EQ(runImport(other, settingsFor(config)).status, Base::JobStatus::Completed);
    Materials::MaterialList unrelated(1);
    unrelated[0].name = "Orange";
    EXPECT_EQ(RunAsJob([&](Base::JobHandle h) { return other.ConvertMaterials(h, unrelated); }, {},
                       &message),
              Base::JobStatus::Failed);
    // Each material whose voxels were lost is named once, in the description's order.
    EXPECT_EQ(message,
              "Converting to tray materials left no remaining valid voxels in imported slices! "
              "Materials that are not among the printer's became air: \"VeroCyan\", "
              "\"SUP706\", \"verocyan\".");
}

TEST_F(SlicesImporterTests, GeometryIsReconstructedAroundTheVoxelsAndCancelLeavesNoMesh) {
    StackDescription d;
    d.materials = {{"A", Red, {}, {}}};
    d.width = 12;
    d.height = 10;
    d.sliceCount = 20;
    // A block of 8 x 6 x 16 voxels with a margin of background.
    const auto pixel = [](std::uint64_t s, std::uint64_t column, std::uint64_t row) {
        // The block spans columns 2..9, rows 2..7 and slices 2..17; from offset (36, 36, 112) that
        // is voxels (38, 38, 114) to (45, 43, 129).
        return column >= 2 && column < 10 && row >= 2 && row < 8 && s >= 2 && s < 18 ? Red : White;
    };
    const fs::path config = GcvfTest::WriteStack(folder.Path(), d, pixel);
    Materials::MaterialList current(1);
    current[0].name = "A";

    SlicesImporter importer;
    ASSERT_EQ(runImport(importer, settingsFor(config)).status, Base::JobStatus::Completed);
    ASSERT_EQ(RunAsJob([&](Base::JobHandle h) { return importer.ConvertMaterials(h, current); }),
              Base::JobStatus::Completed);
    std::vector<float> progress;
    ASSERT_EQ(RunAsJob([&](Base::JobHandle h) { return importer.ReconstructGeometry(h); },
                       [&](Base::Job&, float v) { progress.push_back(v); }),
              Base::JobStatus::Completed);
    const auto mesh = importer.GetReconstructedMesh();
    ASSERT_NE(mesh, nullptr);
    ASSERT_FALSE(mesh->triangles.empty());
    EXPECT_EQ(mesh->normals.size(), mesh->positions.size());
    // The surface runs along the outer faces of the voxels, in millimetres.
    const Eigen::Vector3f v = trayVoxelSize();
    // The outer faces lie half a voxel outside the voxel centres, scaled to millimetres by the
    // voxel size.
    const Eigen::Vector3f low =
        (Eigen::Vector3f(38, 38, 114) - Eigen::Vector3f::Constant(0.5f)).cwiseProduct(v);
    const Eigen::Vector3f high =
        (Eigen::Vector3f(45, 43, 129) + Eigen::Vector3f::Constant(0.5f)).cwiseProduct(v);
    // isApprox compares relative to the vector's size, at 2%.
    EXPECT_TRUE(mesh->boundingBox.min.isApprox(low, 0.02f)) << mesh->boundingBox.min.transpose();
    EXPECT_TRUE(mesh->boundingBox.max.isApprox(high, 0.02f)) << mesh->boundingBox.max.transpose();
    // Progress reports 0.5 and 0.9 at their steps.
    EXPECT_TRUE(std::find(progress.begin(), progress.end(), 0.5f) != progress.end());
    EXPECT_TRUE(std::find(progress.begin(), progress.end(), 0.9f) != progress.end());

    // Canceled before the level set is built: the tool stops at its first check.
    SlicesImporter canceled;
    ASSERT_EQ(runImport(canceled, settingsFor(config)).status, Base::JobStatus::Completed);
    ASSERT_EQ(RunAsJob([&](Base::JobHandle h) { return canceled.ConvertMaterials(h, current); }),
              Base::JobStatus::Completed);
    Base::JobStatus end = Base::JobStatus::NotStarted;
    // The parent asks to cancel before the sub-job runs, so the reconstruction ends Canceled at
    // its first check and leaves no mesh behind.
    RunAsJob([&](Base::JobHandle parent) {
        auto step =
            parent.AddSubJob([&](Base::JobHandle h) { return canceled.ReconstructGeometry(h); },
                             {0.0f, 1.0f}, Base::JobType::ReconstructGeometry);
        parent.RequestCancel();
        step->Run();
        end = step->GetStatus();
        return parent.Canceled();
    });
    EXPECT_EQ(end, Base::JobStatus::Canceled);
    EXPECT_EQ(canceled.GetReconstructedMesh(), nullptr);
}

TEST_F(SlicesImporterTests, VolumeToMeshWindsOutward) {
    // A level-set sphere of radius 2 around (1, 2, 3) with voxel size 0.1, enough for hundreds of
    // triangles.
    const auto sphere = openvdb::tools::createLevelSetSphere<openvdb::FloatGrid>(
        2.0f, openvdb::Vec3f(1, 2, 3), 0.1f);
    const Geometry::Mesh mesh = ConvertVolumeToMesh(*sphere, 0.0f);
    ASSERT_GT(mesh.triangles.size(), 300u);
    std::size_t outward = 0;
    // Triangle indices come in threes.
    for (std::size_t t = 0; t < mesh.triangles.size(); t += 3) {
        const Eigen::Vector3f& a = mesh.positions[mesh.triangles[t]];
        const Eigen::Vector3f& b = mesh.positions[mesh.triangles[t + 1]];
        const Eigen::Vector3f& c = mesh.positions[mesh.triangles[t + 2]];
        const Eigen::Vector3f normal = (b - a).cross(c - a);
        // The cross product follows the order a, b, c; a positive dot with the offset from the
        // centre to the triangle's centroid means the triangle faces outward.
        outward += normal.dot((a + b + c) / 3.0f - Eigen::Vector3f(1, 2, 3)) > 0.0f;
    }
    // Every triangle must face outward, not just most.
    EXPECT_EQ(outward, mesh.triangles.size() / 3);
}
