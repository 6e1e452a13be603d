/*
 * Drives SlicesExporter::ExportSlices on small scenes of voxel label grids and checks the slice
 * folder it writes. Each test builds a snapshot in a master scene graph with Testing::AddObject,
 * runs the export as a Base::Job through runExport, and reads the result back: one grey PNG per
 * layer, the config.ini, config.json and prusaslicer.ini files, thumbnails and progress values.
 * The fixture owns the printer profile that settingsFor points the settings at, so a test may swap
 * the profile before it builds settings. Further tests pin down that a failed or canceled export
 * leaves the disk as it was, which folders it will replace, and how long names may be.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/StringUtils.h"
#include "base/tests/TestSupport.h"
#include "printer/ProfileJson.h"
#include "voxelization/PrusaSL1Exporter.h"
#include "voxelization/StagedExportFolder.h"
#include "voxelization/tests/ExportScene.h"
#include "voxelization/tests/GreyPng.h"
#include "voxelization/tests/TemporaryFolder.h"

namespace Voxelization {
namespace {

using openvdb::Coord;
using openvdb::CoordBBox;
using Testing::AddObject;
using Testing::BoxGrid;
using Testing::GreyImage;
using Testing::ReadFileBytes;
using Testing::SceneObject;
using Testing::TemporaryFolder;

// The layer images are portrait: the width runs along the tray's y axis and the height along its x
// axis.
constexpr std::size_t SL1Width = 1440;
constexpr std::size_t SL1Height = 2560;

// Decodes the whole file through the test helper; callers check the size and pixel format
// themselves.
GreyImage readPng(const std::filesystem::path& path) {
    return Testing::DecodeGreyPng(ReadFileBytes(path));
}

// status starts as NotStarted and is overwritten from the job after Run. progress keeps every
// value the job's callback received, in order.
struct ExportRun {
    Base::JobStatus status = Base::JobStatus::NotStarted;
    std::string message;
    std::vector<float> progress;
};

// With cancelMidway the job is canceled once its progress passes 0.4.
ExportRun runExport(const SceneGraph::ImmutableSceneGraph& snapshot,
                    const SlicesExporterSettings& settings, bool cancelMidway = false) {
    ExportRun run;
    SlicesExporter exporter;
    // Declared before it is built so that the progress callback, which captures it by reference,
    // can cancel the job from inside Run.
    std::unique_ptr<Base::Job> job;
    job = std::make_unique<Base::Job>(
        [&](Base::JobHandle handle) { return exporter.ExportSlices(handle, snapshot, settings); },
        nullptr,
        [&](float value) {
            run.progress.push_back(value);
            if (cancelMidway && value > 0.4f) job->Cancel();
        },
        nullptr, Base::JobType::ExportSlices);
    job->Run();
    run.status = job->GetStatus();
    run.message = job->GetMessage();
    return run;
}

// Returns the text after "key = " on the first line that starts with it, minus the line's last
// character, the CR of a CRLF line. For "numFast = 5\r" that is substr(10, 1), which is "5". A
// missing key gives "<missing>", which no expected value equals.
std::string iniValue(const std::filesystem::path& file, const std::string& key) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + " = ", 0) == 0) {
            return line.substr(key.size() + 3, line.size() - key.size() - 4);  // drop CR
        }
    }
    return "<missing>";
}

// A shipped printer template, as the program reads it.
std::unique_ptr<Printer::ProfileTemplate> shippedTemplate(const std::string& uuid) {
    // Loads the template list from the source tree. When no entry has the id, the test is marked
    // failed but continues with the test profile so that later checks still run.
    for (Printer::ProfileTemplate& entry : Printer::LoadProfileTemplates(
             std::filesystem::path(LUMETRA_SOURCE_DIR) / "data/printers/templates.json")) {
        if (entry.UUID() == uuid) return std::make_unique<Printer::ProfileTemplate>(entry);
    }
    ADD_FAILURE() << "no template " << uuid;
    return Testing::SL1Profile();
}

// Ids of two shipped templates, compared verbatim with ProfileTemplate::UUID().
constexpr const char* SL1TemplateUuid = "173a6a37-462f-445f-a07c-5d5184fda108";
constexpr const char* QuanticaTemplateUuid = "9b35e1a4-e3a0-4829-935e-88a09db20568";

// The file with the value of its creation time stamp replaced by a fixed text.
std::string withoutTimeStamp(const std::filesystem::path& file) {
    std::string text = ReadFileBytes(file);
    // The ini form ends its value at the CR and the JSON form at the closing quote. Only the first
    // occurrence of each key is replaced, and a file without the key comes back unchanged.
    for (const std::string key : {"fileCreationTimestamp = ", "\"fileCreationTimestamp\": \""}) {
        const std::size_t at = text.find(key);
        if (at == std::string::npos) continue;
        const std::size_t begin = at + key.size();
        const std::size_t end = text.find_first_of("\"\r", begin);
        text.replace(begin, end - begin, "<time stamp>");
    }
    return text;
}

// Every path below folder, relative to it.
std::set<std::string> entriesBelow(const std::filesystem::path& folder) {
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // Folders are listed too, so a staging or parent folder left behind changes the set.
        entries.insert(entry.path().lexically_relative(folder).string());
    }
    return entries;
}

// Every path below folder with the bytes of the files.
std::map<std::string, std::string> filesBelow(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const std::string& entry : entriesBelow(folder)) {
        // Marking folders as "<folder>" makes two maps equal only when the same entries hold the
        // same bytes, empty folders included.
        files[entry] = std::filesystem::is_directory(folder / entry)
                           ? "<folder>"
                           : ReadFileBytes(folder / entry);
    }
    return files;
}

class PrusaSL1ExporterTests : public ::testing::Test {
protected:
    // Init runs once for the whole suite.
    static void SetUpTestSuite() { Init(); }

    SlicesExporterSettings settingsFor(const std::filesystem::path& output) {
        SlicesExporterSettings settings;
        settings.outputPath = output;
        // The settings keep a raw pointer to the fixture's profile. A test that replaces profile
        // must do so before calling settingsFor, and the profile must outlive the run.
        settings.profile = profile.get();
        return settings;
    }

    SceneGraph::ImmutableSceneGraph scene(const std::vector<SceneObject>& objects) {
        auto edit = master.Edit();
        // Objects accumulate in the fixture's master, so each call returns a snapshot holding
        // every object added so far.
        for (const SceneObject& object : objects) AddObject(edit, object);
        master.Commit(edit);
        return master.Read();
    }

    std::unique_ptr<Printer::ProfileTemplate> profile = Testing::SL1Profile();
    SceneGraph::MasterSceneGraph master;
    TemporaryFolder temp;
};

// Two cubes: A (10 x 10 x 5 voxels) at the tray corner, B (4 x 6 x 3 voxels) standing higher
// and further along y. Layers count from each object's lowest voxel.
TEST_F(PrusaSL1ExporterTests, TwoCubesBecomeOnePortraitGreyPngPerLayer) {
    // The last field places each grid in tray voxels. B starts at z 7, yet it fills layers 0 to 2
    // because layers count from its own lowest voxel.
    const auto snapshot = scene({
        {"A", BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(9, 9, 4)), 0), nullptr, Coord(0, 0, 0)},
        {"B", BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(3, 5, 2)), 0), nullptr, Coord(20, 1430, 7)},
    });
    const auto output = temp.Path() / "part.sl1";
    SlicesExporterSettings settings = settingsFor(output);
    auto thumbnail = std::make_shared<Core::BitmapImplementation<unsigned char, 4>>(8, 6);
    // Both thumbnails share the same 8 × 6 bitmap; they come out under thumbnail/, named after
    // their keys.
    settings.thumbnails = {{"400x400", thumbnail}, {"800x480", thumbnail}};

    const ExportRun run = runExport(snapshot, settings);
    ASSERT_EQ(run.status, Base::JobStatus::Completed) << run.message;

    // Only A's five layers exist, named after the folder's stem "part" with five digits, from
    // part00000.png to part00004.png.
    for (int layer = 0; layer < 5; ++layer) {
        SCOPED_TRACE(layer);
        const GreyImage image = readPng(output / Base::Format("part%05d.png", layer));
        ASSERT_EQ(image.width, SL1Width);
        ASSERT_EQ(image.height, SL1Height);
        EXPECT_EQ(image.format, png_uint_32(PNG_FORMAT_GRAY));
        // Voxel (x, y) sits at column y, row H - 1 - x: voxel (0, 0) is the bottom-left pixel.
        EXPECT_EQ(image.at(0, SL1Height - 1), 255);
        // A's far corner, voxel (9, 9), lands at column 9, row H - 10; the next pixel along either
        // axis is dark.
        EXPECT_EQ(image.at(9, SL1Height - 10), 255);
        EXPECT_EQ(image.at(10, SL1Height - 1), 0);
        EXPECT_EQ(image.at(0, SL1Height - 11), 0);
        // B is aligned by its lowest voxel; its last column y = 1435 lies inside the image.
        const bool hasB = layer < 3;
        // B's voxels x 20..23 and y 1430..1435 map to rows H - 21 to H - 24 and columns 1430 to
        // 1435, which is 24 pixels.
        EXPECT_EQ(image.at(1430, SL1Height - 21), hasB ? 255 : 0);
        EXPECT_EQ(image.at(1435, SL1Height - 24), hasB ? 255 : 0);
        EXPECT_EQ(image.exposed(), 100u + (hasB ? 24u : 0u));
    }
    EXPECT_FALSE(std::filesystem::exists(output / "part00005.png"));
    // jobDir is the folder's stem, without ".sl1".
    EXPECT_EQ(iniValue(output / "config.ini", "numFast"), "5");
    EXPECT_EQ(iniValue(output / "config.ini", "jobDir"), "part");
    // 572 exposed pixels of 0.047 x 0.047 mm at 0.05 mm layers.
    std::ostringstream used;
    // 572 = 5 layers × 100 + 3 layers × 24. The expected text comes from a default ostringstream,
    // so the writer must print the same digits.
    used << 572.0 * double(0.047f) * double(0.047f) * double(0.05f) / 1000.0;
    EXPECT_EQ(iniValue(output / "config.ini", "usedMaterial"), used.str());
    EXPECT_TRUE(std::filesystem::exists(output / "config.json"));
    EXPECT_TRUE(std::filesystem::exists(output / "prusaslicer.ini"));
    EXPECT_EQ(readPng(output / "thumbnail" / "thumbnail400x400.png").width, 8u);
    EXPECT_EQ(readPng(output / "thumbnail" / "thumbnail800x480.png").height, 6u);
    // 0.1 after the volume checks, then the rest spread over the layers.
    ASSERT_GE(run.progress.size(), 6u);
    EXPECT_FLOAT_EQ(run.progress.back(), 1.0f);
    // After the first layer, 0.1 + 0.9 / 5 = 0.28 must appear among the reported values.
    EXPECT_NE(std::find(run.progress.begin(), run.progress.end(), 0.1f + 0.9f * 1.0f / 5.0f),
              run.progress.end());
}

// The configuration files of a folder written for the shipped SL1 template are kept as they were
// written before the files described the images (only the time stamp differs between runs).
TEST_F(PrusaSL1ExporterTests, FolderFromTheSL1TemplateKeepsItsConfigurationFiles) {
    // Replacing profile before settingsFor makes the export use the shipped template.
    profile = shippedTemplate(SL1TemplateUuid);
    const auto snapshot = scene({
        {"A", BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(9, 9, 4)), 0), nullptr, Coord(0, 0, 0)},
        {"B", BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(3, 5, 2)), 0), nullptr, Coord(20, 1430, 7)},
    });
    const auto output = temp.Path() / "part.sl1";
    const ExportRun run = runExport(snapshot, settingsFor(output));
    ASSERT_EQ(run.status, Base::JobStatus::Completed) << run.message;
    const std::filesystem::path expected =
        std::filesystem::path(LUMETRA_SOURCE_DIR) / "voxelization/tests/data/sl1-template";
    for (const char* name : {"config.ini", "config.json", "prusaslicer.ini"}) {
        SCOPED_TRACE(name);
        // The time stamp differs on every run, so its value is masked in both forms before the
        // byte comparison with the stored files.
        EXPECT_EQ(withoutTimeStamp(output / name), ReadFileBytes(expected / name));
    }
}

// Whatever the profile, the files state the layer height, count and display of the images in the
// folder; the print mode only gives exposure and support settings.
TEST_F(PrusaSL1ExporterTests, FilesDescribeTheImagesOfAnyProfile) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Printer::ProfileTemplate>()> profile;
        openvdb::Vec3d voxelSize;
        const char* layerHeight;
        const char* printProfile;
        const char* expTime;
        std::size_t pixelsX, pixelsY;  // along the tray's x and y axes
        double pitch;                  // of the resin estimate
    };
    const Case cases[] = {
        {"default Quantica profile", [] { return shippedTemplate(QuanticaTemplateUuid); },
         openvdb::Vec3d(0.04233333468437195, 0.04233333468437195, 0.02539999969303608), "0.0254",
         "0.0254 Normal", "6", 4535, 2835, 0.04233333468437195},
        {"SL1 in Fast mode at its 0.05 mm layers",
         [] {
             auto sl1 = shippedTemplate(SL1TemplateUuid);
             sl1->SetKeyValue("mode", std::string("Fast"));
             return sl1;
         },
         Testing::SL1VoxelSize, "0.05", "0.05 Fast", "13", 2560, 1440, double(0.047f)},
        {"SL1 switched to Fast with the mode's voxels",
         [] {
             auto sl1 = shippedTemplate(SL1TemplateUuid);
             sl1->SetKeyValue("mode", std::string("Fast"));
             sl1->SetVoxelSize(Eigen::Vector3f(0.047f, 0.047f, 0.1f));
             return sl1;
         },
         openvdb::Vec3d(0.047f, 0.047f, 0.1f), "0.1", "0.1 Fast", "13", 2574, 1448, double(0.047f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh master and profile. The box is 10 × 10 × 4 voxels at the case's
        // voxel size, so four layers are expected and no fifth.
        profile = c.profile();
        SceneGraph::MasterSceneGraph fresh;
        auto edit = fresh.Edit();
        AddObject(edit,
                  {"A", BoxGrid(CoordBBox(Coord(0), Coord(9, 9, 3)), 0, c.voxelSize), nullptr},
                  c.voxelSize);
        fresh.Commit(edit);
        // Naming the folder after the layer height makes the images "<height>00000.png", for
        // example "0.0500000.png".
        const auto output = temp.Path() / (std::string(c.layerHeight) + ".sl1");
        const ExportRun run = runExport(fresh.Read(), settingsFor(output));
        ASSERT_EQ(run.status, Base::JobStatus::Completed) << run.message;

        const GreyImage image = readPng(output / Base::Format("%s00000.png", c.layerHeight));
        EXPECT_EQ(image.height, c.pixelsX);
        EXPECT_EQ(image.width, c.pixelsY);
        EXPECT_FALSE(std::filesystem::exists(output / Base::Format("%s00004.png", c.layerHeight)));
        const Eigen::Vector3f voxel = profile->VoxelSize();
        std::ostringstream widthMM, heightMM, used;
        // The display width and height are the pixel counts times the profile's voxel pitch,
        // printed with the stream's defaults.
        widthMM << float(c.pixelsX) * voxel.x();
        heightMM << float(c.pixelsY) * voxel.y();
        // 4 layers × 100 pixels × pitch² × layer height, divided by 1000.
        used << 4 * 100 * c.pitch * c.pitch * double(voxel.z()) / 1000.0;

        const auto ini = output / "config.ini";
        EXPECT_EQ(iniValue(ini, "layerHeight"), c.layerHeight);
        EXPECT_EQ(iniValue(ini, "numFast"), "4");
        EXPECT_EQ(iniValue(ini, "printProfile"), c.printProfile);
        EXPECT_EQ(iniValue(ini, "expTime"), c.expTime);
        EXPECT_EQ(iniValue(ini, "usedMaterial"), used.str());
        const auto json = nlohmann::ordered_json::parse(ReadFileBytes(output / "config.json"));
        // dump() must reproduce the same text, so the JSON has to carry the layer height as a
        // number with exactly these digits.
        EXPECT_EQ(json["layerHeight"].dump(), c.layerHeight);
        EXPECT_EQ(json["numFast"], 4);
        EXPECT_EQ(json["printProfile"], c.printProfile);
        EXPECT_EQ(json["usedMaterial"].dump(), used.str());
        const auto slicer = output / "prusaslicer.ini";
        EXPECT_EQ(iniValue(slicer, "layer_height"), c.layerHeight);
        EXPECT_EQ(iniValue(slicer, "initial_layer_height"), c.layerHeight);
        EXPECT_EQ(iniValue(slicer, "compatible_prints_condition"),
                  std::string("layer_height == ") + c.layerHeight);
        EXPECT_EQ(iniValue(slicer, "sla_print_settings_id"), c.printProfile);
        EXPECT_EQ(iniValue(slicer, "display_pixels_x"), std::to_string(c.pixelsX));
        EXPECT_EQ(iniValue(slicer, "display_pixels_y"), std::to_string(c.pixelsY));
        EXPECT_EQ(iniValue(slicer, "display_width"), widthMM.str());
        EXPECT_EQ(iniValue(slicer, "display_height"), heightMM.str());
    }
}

TEST_F(PrusaSL1ExporterTests, WhatLiesOutsideTheImageIsCutOffAndNothingMoves) {
    // Reaches past the far edges in x and y, and the margin makes the volume start below 0.
    const auto snapshot = scene({
        {"corner", BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(1, 1, 0)), 0), nullptr, Coord(0, 0, 0)},
        {"edge", BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(9, 9, 0)), 0), nullptr,
         Coord(2555, 1435, 0)},
    });
    SlicesExporterSettings settings = settingsFor(temp.Path() / "clip.sl1");
    // Three margin voxels make the volume start below 0, yet voxel 0 still lands on pixel 0. The
    // corner's voxel (1, 1) is at column 1, row H - 2, and the voxel at x 3 (row H - 4) is dark.
    settings.marginVoxels = 3;
    const ExportRun run = runExport(snapshot, settings);
    ASSERT_EQ(run.status, Base::JobStatus::Completed) << run.message;

    const GreyImage image = readPng(temp.Path() / "clip.sl1" / "clip00000.png");
    ASSERT_EQ(image.width, SL1Width);
    EXPECT_EQ(image.at(0, SL1Height - 1), 255);
    EXPECT_EQ(image.at(1, SL1Height - 2), 255);
    EXPECT_EQ(image.at(0, SL1Height - 4), 0);
    // Of the edge cube only x 2555..2559 and y 1435..1439 are on the image.
    EXPECT_EQ(image.at(1439, 0), 255);
    EXPECT_EQ(image.at(1435, 4), 255);
    EXPECT_EQ(image.exposed(), 4u + 25u);
}

TEST_F(PrusaSL1ExporterTests, PrintModeComesFromPrusaProfilesOnly) {
    struct Case {
        const char* manufacturer;
        const char* mode;  // null: no "mode" property
        const char* expTime;
        const char* failure;
    };
    // The "Other" profile's "Fast" mode is ignored, so it keeps the default exposure 6. Lower-case
    // "fast" is still read as the fast mode (13). An unknown mode name fails, and no folder is
    // written.
    const Case cases[] = {
        {"Prusa", nullptr, "6", nullptr},
        {"Other", "Fast", "6", nullptr},
        {"Prusa", "fast", "13", nullptr},
        {"Prusa", "UltraDetail", "5", nullptr},
        {"Prusa", "Turbo", nullptr, "Unexpected exception: Invalid Prusa print mode name: Turbo"},
    };
    const auto snapshot =
        scene({{"A", BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(2, 2, 1)), 0), nullptr}});
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        // A fresh profile per case, since SetKeyValue would otherwise carry one case's mode into
        // the next.
        profile = Testing::SL1Profile();
        profile->SetManufacturer(c.manufacturer);
        if (c.mode != nullptr) profile->SetKeyValue("mode", std::string(c.mode));
        // A separate folder per case stops one case's output from being judged as a replacement
        // target by the next.
        const auto output = temp.Path() / Base::Format("mode%d.sl1", index++);
        const ExportRun run = runExport(snapshot, settingsFor(output));
        if (c.failure != nullptr) {
            EXPECT_EQ(run.status, Base::JobStatus::Failed);
            EXPECT_EQ(run.message, c.failure);
            EXPECT_FALSE(std::filesystem::exists(output));
        } else {
            ASSERT_EQ(run.status, Base::JobStatus::Completed) << run.message;
            EXPECT_EQ(iniValue(output / "config.ini", "expTime"), c.expTime);
        }
    }
}

TEST_F(PrusaSL1ExporterTests, ExportFailsWhenTheFolderCannotBeWritten) {
    const auto snapshot =
        scene({{"A", BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(2, 2, 1)), 0), nullptr}});
    // A folder below a regular file can never be created.
    std::ofstream(temp.Path() / "file").put('x');
    // The target lies below the one-byte regular file just written, so its folder cannot be
    // created. The failure message must name the target.
    const ExportRun blocked = runExport(snapshot, settingsFor(temp.Path() / "file" / "out.sl1"));
    EXPECT_EQ(blocked.status, Base::JobStatus::Failed);
    EXPECT_NE(blocked.message.find("out.sl1"), std::string::npos) << blocked.message;

    // An existing folder without write permission (only effective when not running as root).
    if (::geteuid() != 0) {
        const auto readOnly = temp.Path() / "readonly.sl1";
        std::filesystem::create_directories(readOnly);
        // Owner read and execute without write: the folder can be listed but nothing can be
        // created in it.
        std::filesystem::permissions(
            readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        const ExportRun denied = runExport(snapshot, settingsFor(readOnly));
        // Write permission is restored before the checks so the temporary folder can still be
        // removed afterwards.
        std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
        EXPECT_EQ(denied.status, Base::JobStatus::Failed);
        EXPECT_NE(denied.message.find("readonly.sl1"), std::string::npos) << denied.message;
        // The export left the folder empty and created no staging folder beside it, which is why
        // only two entries remain.
        EXPECT_TRUE(std::filesystem::is_empty(readOnly));
        EXPECT_EQ(entriesBelow(temp.Path()).size(), 2u);  // the file and the folder
    }
}

TEST_F(PrusaSL1ExporterTests, OnlyVisibleInTrayVoxelizedRootObjectsAreExported) {
    const auto box = BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(2, 2, 1)), 0);
    struct Case {
        std::vector<SceneObject> objects;
        int format;
        const char* failure;
    };
    // The trailing booleans of SceneObject mark an object as hidden, outside the tray or not
    // sliced, and each one alone makes it unexportable. Formats 1 and 2 fail because no exporter
    // module is available for them.
    const Case cases[] = {
        {{{"hidden", box, nullptr, {}, false}}, 0, "Scene does not contain exportable objects."},
        {{{"outside", box, nullptr, {}, true, false}},
         0,
         "Scene does not contain exportable objects."},
        {{{"unsliced", box, nullptr, {}, true, true, false}},
         0,
         "Scene does not contain exportable objects."},
        {{{"A", box, nullptr}}, 1, "No exporter modules available"},
        {{{"A", box, nullptr}}, 2, "No exporter modules available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        SceneGraph::MasterSceneGraph fresh;
        auto edit = fresh.Edit();
        for (const SceneObject& object : c.objects) AddObject(edit, object);
        SlicesExporterSettings settings = settingsFor(temp.Path() / "none.sl1");
        settings.format = c.format;
        fresh.Commit(edit);
        const ExportRun run = runExport(fresh.Read(), settings);
        EXPECT_EQ(run.status, Base::JobStatus::Failed);
        EXPECT_EQ(run.message, c.failure);
        // None of the failures creates the output folder.
        EXPECT_FALSE(std::filesystem::exists(temp.Path() / "none.sl1"));
    }
}

TEST_F(PrusaSL1ExporterTests, ObjectsMustShareMaterialsAndVoxelSize) {
    const CoordBBox cube(Coord(0, 0, 0), Coord(2, 2, 2));
    Materials::MaterialList reordered = Testing::TestMaterials();
    std::swap(reordered[0], reordered[1]);
    Materials::MaterialList longer = Testing::TestMaterials();
    longer.push_back(Testing::TestMaterial("Extra"));
    // D differs by 0.00009 in x and is accepted, while C differs by 0.0002 in z and is refused. B
    // and E change the material list.
    const openvdb::Vec3d nearSize = Testing::SL1VoxelSize + openvdb::Vec3d(0.00009, 0.0, 0.0);
    const openvdb::Vec3d otherSize = Testing::SL1VoxelSize + openvdb::Vec3d(0.0, 0.0, 0.0002);

    const auto snapshot = scene({
        {"A", BoxGrid(cube, 0), nullptr},
        {"B", BoxGrid(cube, 0, Testing::SL1VoxelSize, reordered), nullptr},
        {"C", BoxGrid(cube, 0, otherSize), nullptr},
        {"D", BoxGrid(cube, 0, nearSize), nullptr},
        {"E", BoxGrid(cube, 0, otherSize, longer), nullptr},
    });
    const ExportRun run = runExport(snapshot, settingsFor(temp.Path() / "mixed.sl1"));
    EXPECT_EQ(run.status, Base::JobStatus::Failed);
    // Each mismatch is one line comparing the object with the first one, A, in object order, and E
    // gets two lines. D appears in none, and nothing is written.
    EXPECT_EQ(run.message,
              "B does not have the same materials assigned as A\n"
              "C ([0.0472, 0.0472, 0.0502]) does not have the same voxel size as A ([0.0472, "
              "0.0472, 0.05])\n"
              "E does not have the same materials assigned as A\n"
              "E ([0.0472, 0.0472, 0.0502]) does not have the same voxel size as A ([0.0472, "
              "0.0472, 0.05])");
    EXPECT_FALSE(std::filesystem::exists(temp.Path() / "mixed.sl1"));
}

// An export is whole or absent: a cancel or a failure at any point removes what it wrote and
// leaves an older export under the same name as it was.
TEST_F(PrusaSL1ExporterTests, CancelOrFailureRemovesWhatWasWrittenAndKeepsTheOlderExport) {
    const auto output = temp.Path() / "stop.sl1";
    const auto older =
        scene({{"old", BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(5, 5, 6)), 0), nullptr}});
    // The older export has 7 layers (z 0 to 6) and the new scene has 5, so an incomplete
    // replacement would show in the comparison.
    ASSERT_EQ(runExport(older, settingsFor(output)).status, Base::JobStatus::Completed);
    const auto before = filesBelow(temp.Path());
    ASSERT_TRUE(before.count("stop.sl1/stop00006.png"));

    SceneGraph::MasterSceneGraph other;
    auto edit = other.Edit();
    AddObject(edit, {"new", BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(2, 2, 4)), 0), nullptr});
    other.Commit(edit);
    const auto snapshot = other.Read();

    struct Case {
        const char* name;
        bool cancel;            // while the second layer is reported
        bool missingThumbnail;  // the last file of the set cannot be written
        Base::JobStatus status;
    };
    const Case cases[] = {
        {"cancel", true, false, Base::JobStatus::Canceled},
        {"failure", false, true, Base::JobStatus::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlicesExporterSettings settings = settingsFor(output);
        // A null thumbnail makes the last file of the set fail to be written.
        if (c.missingThumbnail) settings.thumbnails = {{"400x400", nullptr}};
        // With cancelMidway the job is canceled once its progress passes 0.4, part way through the
        // layers.
        const ExportRun run = runExport(snapshot, settings, c.cancel);
        EXPECT_EQ(run.status, c.status) << run.message;
        if (c.missingThumbnail) {
            // The message names the file that failed and the target, which is left as it was.
            EXPECT_NE(run.message.find("/stop.sl1/thumbnail/thumbnail400x400.png\"."),
                      std::string::npos)
                << run.message;
            EXPECT_NE(run.message.find("\"" + output.string() + "\" is left as it was."),
                      std::string::npos)
                << run.message;
        }
        // The tree is the same byte for byte: the old export is intact, and no staging folder or
        // partial file remains.
        EXPECT_EQ(filesBelow(temp.Path()), before);
    }
}

// A second export into the same name holds its own layers only.
TEST_F(PrusaSL1ExporterTests, ReexportReplacesTheOlderExportWhole) {
    const auto output = temp.Path() / "part.sl1";
    // Six layers (z 0 to 5) first, then two, so the older layers must be gone and not merely
    // overwritten.
    const auto tall = scene({{"tall", BoxGrid(CoordBBox(Coord(0), Coord(3, 3, 5)), 0), nullptr}});
    ASSERT_EQ(runExport(tall, settingsFor(output)).status, Base::JobStatus::Completed);
    ASSERT_TRUE(std::filesystem::exists(output / "part00005.png"));

    SceneGraph::MasterSceneGraph other;
    auto edit = other.Edit();
    AddObject(edit, {"low", BoxGrid(CoordBBox(Coord(0), Coord(3, 3, 1)), 0), nullptr});
    other.Commit(edit);
    const ExportRun run = runExport(other.Read(), settingsFor(output));
    ASSERT_EQ(run.status, Base::JobStatus::Completed) << run.message;

    // The thumbnail folder is created even though no thumbnails are configured.
    EXPECT_EQ(entriesBelow(temp.Path()),
              (std::set<std::string>{"part.sl1", "part.sl1/config.ini", "part.sl1/config.json",
                                     "part.sl1/part00000.png", "part.sl1/part00001.png",
                                     "part.sl1/prusaslicer.ini", "part.sl1/thumbnail"}));
    EXPECT_EQ(iniValue(output / "config.ini", "numFast"), "2");
}

// The export replaces only a folder of its own kind: a name that resolves to a folder of the
// user's files, or to a file, fails before anything is written and changes nothing.
TEST_F(PrusaSL1ExporterTests, ExportNeverWritesIntoAFolderThatIsNotItsOwn) {
    const auto snapshot =
        scene({{"A", BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(2, 2, 1)), 0), nullptr}});
    const auto user = temp.Path() / "user";
    // user holds the user's own files, and file.sl1 is a regular file. shots.sl1 has the expected
    // name and a thumbnail folder, but it holds a photo.
    std::filesystem::create_directories(user / "thumbnail");
    std::ofstream(user / "notes.txt") << "mine";
    std::ofstream(user / "photo00001.png") << "mine";
    std::ofstream(temp.Path() / "file.sl1") << "mine";
    const auto shots = temp.Path() / "shots.sl1";
    std::filesystem::create_directories(shots / "thumbnail");
    std::ofstream(shots / "thumbnail" / "holiday.jpg") << "mine";
    const auto before = filesBelow(temp.Path());

    // "user/." and "user/thumbnail/.." both resolve to the user folder, so the refusal has to
    // follow the resolved path and not the spelling.
    for (const std::filesystem::path& target :
         {user / ".", user, user / "thumbnail" / "..", temp.Path() / "file.sl1", shots}) {
        SCOPED_TRACE(target.string());
        const ExportRun run = runExport(snapshot, settingsFor(target));
        EXPECT_EQ(run.status, Base::JobStatus::Failed);
        EXPECT_NE(run.message.find("is not the folder of an earlier slice export"),
                  std::string::npos)
            << run.message;
        EXPECT_EQ(filesBelow(temp.Path()), before);
    }

    // An earlier export and an empty folder may be replaced; "." names the folder itself.
    const auto earlier = temp.Path() / "earlier.sl1";
    // This run creates a genuine earlier export to test replacement against.
    ASSERT_EQ(runExport(snapshot, settingsFor(earlier)).status, Base::JobStatus::Completed);
    std::filesystem::create_directories(temp.Path() / "empty");
    // "earlier/." is accepted as the earlier export itself, and an empty folder may be written
    // into.
    for (const std::filesystem::path& target : {earlier / ".", temp.Path() / "empty"}) {
        SCOPED_TRACE(target.string());
        const ExportRun run = runExport(snapshot, settingsFor(target));
        ASSERT_EQ(run.status, Base::JobStatus::Completed) << run.message;
    }
    EXPECT_EQ(readPng(earlier / "earlier00000.png").width, SL1Width);
    // The empty folder's images are named after it, "empty", since it has no ".sl1" to drop.
    EXPECT_TRUE(std::filesystem::exists(temp.Path() / "empty" / "empty00001.png"));
    // Writing through "." must neither name images after "." nor place them in the parent folder.
    EXPECT_FALSE(std::filesystem::exists(temp.Path() / "earlier00000.png"));
}

// Only a folder whose content proves it an earlier export is replaced: its config.ini is the
// writer's own and every other entry one the writer makes for that job. File names alone prove
// nothing, and a folder reached through a link is judged by what it holds.
TEST_F(PrusaSL1ExporterTests, ExportNeverReplacesAFolderItDidNotWrite) {
    const auto snapshot =
        scene({{"A", BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(2, 2, 1)), 0), nullptr}});
    // Creates the parent folders first and writes the bytes unchanged, so the CRLF lines reach
    // disk as given.
    const auto write = [&](const std::filesystem::path& file, const std::string& bytes) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    };
    const auto folder = [&](const std::string& name) { return temp.Path() / "user" / name; };
    for (const char* name : {"IMG_00001.png", "IMG_00002.png", "IMG_00003.png"}) {
        write(folder("photos.sl1") / name, std::string("photo ") + name);
    }
    for (const char* name : {"frame00001.png", "frame00002.png", "frame00003.png"}) {
        write(folder("frames") / name, std::string("frame ") + name);
    }
    write(folder("settings") / "config.json", R"({"theme": "dark"})");
    write(folder("window") / "config.ini", "[window]\r\nwidth = 800\r\n");
    write(folder("scan") / "scan_000042.png", "scan");
    write(folder("scan") / "thumbnail" / "thumbnail_cat.png", "cat");
    // Another program's slice set: the same kind of lines, not this writer's file.
    write(folder("other.sl1") / "config.ini",
          "action = print\r\njobDir = other\r\nnumFast = 1\r\nprinterModel = SL1\r\n");
    write(folder("other.sl1") / "other00000.png", "layer");
    // An earlier export that the user has since added to, and one with a layer it never wrote.
    ASSERT_EQ(runExport(snapshot, settingsFor(folder("kept.sl1"))).status,
              Base::JobStatus::Completed);
    // Each earlier export is a complete one. A single entry added afterwards makes it no longer
    // replaceable.
    write(folder("kept.sl1") / "notes.txt", "mine");
    ASSERT_EQ(runExport(snapshot, settingsFor(folder("extra.sl1"))).status,
              Base::JobStatus::Completed);
    write(folder("extra.sl1") / "extra00002.png", "mine");
    // Earlier exports with what a file manager leaves behind, and with a link put in.
    ASSERT_EQ(runExport(snapshot, settingsFor(folder("desktop.sl1"))).status,
              Base::JobStatus::Completed);
    write(folder("desktop.sl1") / ".directory", "[Desktop Entry]");
    ASSERT_EQ(runExport(snapshot, settingsFor(folder("thumbs.sl1"))).status,
              Base::JobStatus::Completed);
    write(folder("thumbs.sl1") / "thumbnail" / "Thumbs.db", "cache");
    ASSERT_EQ(runExport(snapshot, settingsFor(folder("linked.sl1"))).status,
              Base::JobStatus::Completed);
    // config.json is swapped for a symbolic link to the photos folder, and link.sl1 is a folder
    // link to photos.sl1.
    std::filesystem::remove(folder("linked.sl1") / "config.json");
    std::filesystem::create_symlink(folder("photos.sl1"), folder("linked.sl1") / "config.json");
    std::filesystem::create_directory_symlink(folder("photos.sl1"), temp.Path() / "link.sl1");
    // Captured after all the setup, so no refused export may change anything below temp.
    const auto before = filesBelow(temp.Path());

    struct Case {
        std::filesystem::path target;
        std::filesystem::path named;  // the folder the refusal names
        std::string reason;           // why, naming the entry that is not the writer's
    };
    const std::string noConfig = "it has no \"config.ini\"";
    const std::string otherConfig = "its \"config.ini\" is not one the export writes";
    const Case cases[] = {
        {folder("photos.sl1"), folder("photos.sl1"), noConfig},
        {folder("frames"), folder("frames"), noConfig},
        {folder("settings"), folder("settings"), noConfig},
        {folder("window"), folder("window"), otherConfig},
        {folder("scan"), folder("scan"), noConfig},
        {folder("other.sl1"), folder("other.sl1"), otherConfig},
        {folder("kept.sl1"), folder("kept.sl1"), "the export does not write \"notes.txt\""},
        {folder("extra.sl1"), folder("extra.sl1"), "the export does not write \"extra00002.png\""},
        {folder("desktop.sl1"), folder("desktop.sl1"), "the export does not write \".directory\""},
        {folder("thumbs.sl1"), folder("thumbs.sl1"),
         "the export does not write \"thumbnail/Thumbs.db\""},
        {folder("linked.sl1"), folder("linked.sl1"),
         "\"config.json\" is a symbolic link, which the export never writes"},
        {temp.Path() / "link.sl1", folder("photos.sl1"), noConfig},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.string());
        // The refusal names the canonical folder, so link.sl1 is reported as photos.sl1 with
        // photos' own reason.
        const std::string refusal = "\"" + std::filesystem::canonical(c.named).string() +
                                    "\" is not the folder of an earlier slice export (" + c.reason +
                                    "); the export does not replace it. Choose another name.";
        EXPECT_EQ(ExportTargetRefusal(c.target).value_or("<none>"), refusal);
        const ExportRun run = runExport(snapshot, settingsFor(c.target));
        EXPECT_EQ(run.status, Base::JobStatus::Failed);
        EXPECT_EQ(run.message, refusal);
        EXPECT_EQ(filesBelow(temp.Path()), before);
    }
}

// A failed or canceled export removes the parent folders it created, and none that were there.
TEST_F(PrusaSL1ExporterTests, FailedExportRemovesOnlyTheParentsItCreated) {
    const auto snapshot =
        scene({{"A", BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(2, 2, 4)), 0), nullptr}});
    std::filesystem::create_directories(temp.Path() / "mine");
    const auto before = filesBelow(temp.Path());
    struct Case {
        std::filesystem::path target;
        bool cancel;
    };
    // The first target needs two new parents. The others need one new parent below the existing
    // "mine", and the last of them is canceled instead of failing.
    const Case cases[] = {
        {temp.Path() / "new" / "deeper" / "part.sl1", false},
        {temp.Path() / "mine" / "new" / "part.sl1", false},
        {temp.Path() / "mine" / "new" / "part.sl1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.string() + (c.cancel ? " canceled" : " failed"));
        SlicesExporterSettings settings = settingsFor(c.target);
        // Without this thumbnail the export fails at its last file, after the parents and layers
        // were created.
        settings.thumbnails = {{"400x400", nullptr}};  // the last file cannot be written
        const ExportRun run = runExport(snapshot, settings, c.cancel);
        EXPECT_EQ(run.status, c.cancel ? Base::JobStatus::Canceled : Base::JobStatus::Failed);
        // Only "mine" remains, so "new" and "deeper" were removed while "mine" was kept.
        EXPECT_EQ(filesBelow(temp.Path()), before);
    }
}

// A killed export leaves its staging folder behind, with the marker of its process; the next
// export to the name removes it once its process is gone, and never touches one whose process
// still runs.
TEST_F(PrusaSL1ExporterTests, NextExportRemovesWhatAKilledExportLeft) {
    // The child exits at once and is reaped below, so its pid names a process that has ended.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    // Staging folders are hidden siblings of the target named
    // ".<target>.unfinished-<pid>-<suffix>".
    const auto dead = temp.Path() / (".part.sl1.unfinished-" + std::to_string(child) + "-aB3dE6");
    // The folder naming process 1 has no marker file, and it must survive the next export.
    const auto alive = temp.Path() / ".part.sl1.unfinished-1-xY7zQ2";
    std::filesystem::create_directories(dead / "part.sl1");
    std::filesystem::create_directories(alive / "part.sl1");
    std::ofstream(dead / "part.sl1" / "part00000.png") << "half";
    // The marker copies this process's owner record with only the pid changed to that of the ended
    // child.
    std::optional<ProcessFolderOwner> owner = ThisProcessFolderOwner();
    ASSERT_TRUE(owner);
    owner->process = child;
    std::ofstream(dead / ProcessFolderMarker)
        << ProcessFolderMarkerText(*owner, "an unfinished slice export");

    const auto snapshot =
        scene({{"A", BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(2, 2, 1)), 0), nullptr}});
    const ExportRun run = runExport(snapshot, settingsFor(temp.Path() / "part.sl1"));
    ASSERT_EQ(run.status, Base::JobStatus::Completed) << run.message;
    // The dead folder is removed whole, its half-written layer included, and the export to the
    // name still completes.
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_TRUE(std::filesystem::exists(alive / "part.sl1"));
}

// A slice set without a layer prints nothing: the export fails and writes nothing.
TEST_F(PrusaSL1ExporterTests, EmptyVolumeFailsWithoutWritingAnything) {
    // An empty bounding box gives a grid with no active voxel.
    const auto snapshot = scene({{"empty", BoxGrid(CoordBBox(), 0), nullptr}});
    const auto output = temp.Path() / "empty.sl1";
    const ExportRun run = runExport(snapshot, settingsFor(output));
    EXPECT_EQ(run.status, Base::JobStatus::Failed);
    // The message quotes the object's name.
    EXPECT_EQ(run.message,
              "There is no layer to export: \"empty\" holds no voxel of any material.");
    EXPECT_FALSE(std::filesystem::exists(output));
}

// Object names come from projects, megabytes long and by the thousand, and the print mode from
// a profile: failures and log lines quote each cut short, and list a few names and a count.
TEST_F(PrusaSL1ExporterTests, FailuresAndLogLinesQuoteLongNamesCutShort) {
    // One mebibyte of 'n'. cut is how Excerpt shortens it, and every quote of the name in messages
    // and log lines must be that excerpt.
    const std::string huge(1u << 20, 'n');
    const std::string cut = Base::Excerpt(huge);
    const auto box = BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(2, 2, 1)), 0);
    Materials::MaterialList reordered = Testing::TestMaterials();
    std::swap(reordered[0], reordered[1]);
    // Twelve objects share the huge name, with the given grid or none.
    const auto many = [&](const LabelGrid::Ptr& grid) {
        return std::vector<SceneObject>(12, SceneObject{huge, grid, nullptr});
    };
    std::string noSlices;
    std::string noVoxels;
    // Ten names are spelled out, and the other two are only counted in "and 2 more".
    for (int i = 0; i < 10; ++i) {
        noSlices += cut + " has no slices to export\n";
        noVoxels += (i > 0 ? ", \"" : "\"") + cut + "\"";
    }
    struct Case {
        const char* name;
        std::vector<SceneObject> objects;
        const char* mode;     // of the profile; null: none
        std::string failure;  // empty: the export completes
    };
    // The mismatch case quotes both sides as excerpts, and so does the bad mode name. The last
    // case, an unsliced huge-named object beside a normal one, completes but must still log short
    // lines.
    const Case cases[] = {
        {"many objects without slices", many(nullptr), nullptr, noSlices + "and 2 more"},
        {"many objects without voxels", many(BoxGrid(CoordBBox(), 0)), nullptr,
         "There is no layer to export: " + noVoxels + " and 2 more hold no voxel of any material."},
        {"other materials",
         {{huge, box, nullptr},
          {huge,
           BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(2, 2, 1)), 0, Testing::SL1VoxelSize, reordered),
           nullptr}},
         nullptr,
         cut + " does not have the same materials assigned as " + cut},
        {"a print mode of a megabyte",
         {{"A", box, nullptr}},
         huge.c_str(),
         "Unexpected exception: Invalid Prusa print mode name: " + cut},
        {"an unsliced object",
         {{huge, box, nullptr, {}, true, true, false}, {"A", box, nullptr}},
         nullptr,
         ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneGraph::MasterSceneGraph fresh;
        auto edit = fresh.Edit();
        for (const SceneObject& object : c.objects) AddObject(edit, object);
        fresh.Commit(edit);
        profile = Testing::SL1Profile();
        if (c.mode != nullptr) {
            profile->SetManufacturer("Prusa");
            profile->SetKeyValue("mode", std::string(c.mode));
        }
        ExportRun run;
        std::vector<std::string> lines;
        {
            TestSupport::LogCapture log;
            run = runExport(fresh.Read(),
                            settingsFor(temp.Path() / Base::Format("long%d.sl1", index++)));
            lines = log.Lines();
        }
        if (c.failure.empty()) {
            EXPECT_EQ(run.status, Base::JobStatus::Completed) << run.message.substr(0, 300);
        } else {
            EXPECT_EQ(run.status, Base::JobStatus::Failed);
            EXPECT_EQ(run.message, c.failure) << run.message.substr(0, 300);
        }
        // The 2000-byte bound holds in every case, and substr(0, 300) keeps gtest's own report
        // short.
        EXPECT_LT(run.message.size(), 2000u);
        for (const std::string& line : lines) EXPECT_LT(line.size(), 2000u) << line.substr(0, 300);
    }
}

// Names up to the longest the file system takes export whole: the staging folder's own name is
// shortened to fit. A name too long for the folder or its layer images is refused before
// anything is written, and the refusal names it.
TEST_F(PrusaSL1ExporterTests, LongNamesExportOrAreRefusedNamingThem) {
    // Skipped on file systems whose name limit is not exactly 255 bytes, since the cases count
    // bytes against that limit.
    if (::pathconf(temp.Path().c_str(), _PC_NAME_MAX) != 255) {
        GTEST_SKIP() << "the file system does not take names of 255 bytes";
    }
    const auto snapshot =
        scene({{"A", BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(2, 2, 1)), 0), nullptr}});
    std::string accented;
    // 123 two-byte characters are 246 bytes. With ".sl1" the name has 250 bytes, and its images
    // have 246 + 9 = 255.
    for (int i = 0; i < 123; ++i) accented += "\xC3\xA9";  // "é", two bytes each
    struct Case {
        std::string name;
        std::string excess;  // what the refusal says is too long; empty when the export succeeds
    };
    // Layer images take the stem plus nine bytes, "00000.png". 246 "b"s give 255 bytes and pass,
    // 247 "c"s give 256 and are refused, and a 256-byte name is too long by itself.
    const Case cases[] = {
        {std::string(236, 'a') + ".sl1", ""},
        {std::string(246, 'b') + ".sl1", ""},
        {accented + ".sl1", ""},
        {std::string(247, 'c') + ".sl1", "its layer images would have names of 256 bytes"},
        {std::string(256, 'd'), "it has 256 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.name.size()) + " bytes");
        const auto output = temp.Path() / c.name;
        const ExportRun run = runExport(snapshot, settingsFor(output));
        if (c.excess.empty()) {
            ASSERT_EQ(run.status, Base::JobStatus::Completed) << run.message;
            // The stem drops ".sl1", and layer 1 exists because the box is two voxels high.
            const std::string stem = c.name.substr(0, c.name.size() - 4);
            EXPECT_TRUE(std::filesystem::exists(output / (stem + "00001.png")));
            EXPECT_EQ(entriesBelow(temp.Path()).count(c.name), 1u);
            std::filesystem::remove_all(output);
            // An empty temp folder after removing the output shows the shortened staging folder
            // was removed too.
            EXPECT_TRUE(std::filesystem::is_empty(temp.Path()));
            continue;
        }
        // The refusal quotes the name through Excerpt.
        const std::string refusal = "The name \"" + Base::Excerpt(c.name) +
                                    "\" is too long for a slice folder: " + c.excess +
                                    ", and the file system takes names of at most 255 bytes. "
                                    "Choose a shorter name.";
        EXPECT_EQ(ExportTargetRefusal(output).value_or("<none>"), refusal);
        EXPECT_EQ(run.status, Base::JobStatus::Failed);
        EXPECT_EQ(run.message, refusal);
        // The refusal comes before anything is written.
        EXPECT_TRUE(std::filesystem::is_empty(temp.Path()));
    }
}

// The export tells its caller what it wrote: the folder under its own name, also when it was
// reached through a link, and its layer count.
TEST_F(PrusaSL1ExporterTests, ExportReportsTheFolderAndLayersItWrote) {
    const auto snapshot = scene({{"A", BoxGrid(CoordBBox(Coord(0), Coord(3, 3, 4)), 0), nullptr}});
    const auto output = temp.Path() / "part.sl1";
    // The target already exists as an empty folder and is reached through link.sl1.
    std::filesystem::create_directory(output);
    std::filesystem::create_directory_symlink(output, temp.Path() / "link.sl1");
    SlicesExporterSettings settings = settingsFor(temp.Path() / "link.sl1");
    settings.written = std::make_shared<ExportedSlices>();
    const ExportRun run = runExport(snapshot, settings);
    ASSERT_EQ(run.status, Base::JobStatus::Completed) << run.message;
    // The reported folder is the canonical one, not the link, and the images are named "part"
    // after it.
    EXPECT_EQ(settings.written->folder, std::filesystem::canonical(output));
    // Five layers, for z 0 to 4.
    EXPECT_EQ(settings.written->layerCount, 5u);
    EXPECT_TRUE(std::filesystem::exists(output / "part00004.png"));
    EXPECT_FALSE(std::filesystem::exists(output / "part00005.png"));
}

// Layer images are named after the folder's last non-empty name.
TEST_F(PrusaSL1ExporterTests, TrailingSeparatorKeepsTheJobName) {
    const auto snapshot = scene({{"cube", BoxGrid(CoordBBox(Coord(0), Coord(3)), 0), nullptr}});
    const auto output = temp.Path() / "named.sl1";
    // With the trailing "/" the path's last component is empty, so the job name has to come from
    // "named.sl1" before it.
    const ExportRun run = runExport(snapshot, settingsFor(output.string() + "/"));
    ASSERT_EQ(run.status, Base::JobStatus::Completed) << run.message;
    EXPECT_TRUE(std::filesystem::exists(output / "named00000.png"));
    // An empty stem would have produced "00000.png".
    EXPECT_FALSE(std::filesystem::exists(output / "00000.png"));
    EXPECT_EQ(iniValue(output / "config.ini", "jobDir"), "named");
}

}  // namespace
}  // namespace Voxelization
