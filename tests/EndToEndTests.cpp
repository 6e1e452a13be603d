// Runs slice-to-sl1 on real meshes and reads the slice folders it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "threemf/tests/HostilePackages.h"
#include "voxelization/StagedExportFolder.h"

namespace {

namespace fs = std::filesystem;

struct Output {
    int exitCode = -1;
    std::string text;
};

Output runDriver(const std::string& arguments) {
    Output output;
    const std::string command = std::string(SLICE_TO_SL1) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output.text += buffer;
    const int status = ::pclose(pipe);
    output.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

struct GreyImage {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    png_uint_32 format = 0;
    std::vector<unsigned char> pixels;
};

GreyImage readPng(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    GreyImage decoded;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return decoded;
    decoded.width = image.width;
    decoded.height = image.height;
    decoded.format = image.format;
    decoded.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
        decoded.pixels.clear();
    }
    return decoded;
}

std::string layerName(const std::string& stem, std::size_t layer) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%05zu.png", layer);
    return stem + digits;
}

class EndToEndTests : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("lumetra-e2e-" + std::to_string(::getpid()));
        fs::remove_all(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t countLayersOf(const fs::path& output, const std::string& stem) {
    std::size_t layers = 0;
    while (fs::exists(output / layerName(stem, layers))) ++layers;
    return layers;
}

std::size_t countLayers(const fs::path& output) {
    std::size_t layers = 0;
    while (fs::exists(output / layerName(output.stem().string(), layers))) ++layers;
    return layers;
}

// Small models keep the runs short under the sanitizers; the road is the same at any size.
TEST_F(EndToEndTests, SpotBecomesAnSL1FolderWithItsSilhouetteInEveryLayer) {
    const fs::path output = folder / "spot.sl1";
    const fs::path spot = fs::path(LUMETRA_TESTDATA_DIR) / "spot" / "spot.obj";
    const Output run = runDriver("--out " + output.string() + " --height 4 " + spot.string());
    ASSERT_EQ(run.exitCode, 0) << run.text;
    for (const char* step : {"load:", "place:", "slice:", "export:", "total:", "layers/s"}) {
        EXPECT_NE(run.text.find(step), std::string::npos) << step << " missing in\n" << run.text;
    }

    // 4 mm at 0.05 mm layers.
    const std::size_t layers = countLayers(output);
    EXPECT_GE(layers, 78u);
    EXPECT_LE(layers, 82u);
    EXPECT_NE(readText(output / "config.ini").find("numFast = " + std::to_string(layers) + "\r\n"),
              std::string::npos);

    std::size_t previousArea = 0;
    for (std::size_t layer : {std::size_t(0), layers / 4, layers / 2, layers - 1}) {
        SCOPED_TRACE(layer);
        const GreyImage image = readPng(output / layerName("spot", layer));
        ASSERT_EQ(image.width, 1440u);
        ASSERT_EQ(image.height, 2560u);
        EXPECT_EQ(image.format, png_uint_32(PNG_FORMAT_GRAY));
        std::size_t area = 0;
        for (unsigned char value : image.pixels) {
            ASSERT_TRUE(value == 0 || value == 255);
            area += value == 255 ? 1 : 0;
        }
        // A 4 mm cow is below 100 pixels across: a silhouette, neither empty nor a full frame;
        // across its body it covers well over a thousand pixels.
        EXPECT_GT(area, layer == layers / 2 ? 1000u : 0u);
        EXPECT_LT(area, 100u * 100u);
        EXPECT_NE(area, previousArea);
        previousArea = area;
    }
}

// Arranged on the tray, three spots consume three times what one does; the driver names each
// material of the printer with its consumption.
TEST_F(EndToEndTests, ArrangedSpotsPrintTheirConsumptionPerMaterial) {
    const fs::path spot = fs::path(LUMETRA_TESTDATA_DIR) / "spot" / "spot.obj";
    auto consumption = [](const std::string& text) {
        const std::string name = "material 1 (Prusament Resin Tough Prusa Orange): ";
        const std::size_t at = text.find(name);
        EXPECT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.find("material 2 ("), std::string::npos) << text;
        return at == std::string::npos ? 0.0 : std::stod(text.substr(at + name.size()));
    };
    const Output one =
        runDriver("--out " + (folder / "one.sl1").string() + " --height 8 " + spot.string());
    ASSERT_EQ(one.exitCode, 0) << one.text;
    const Output three =
        runDriver("--out " + (folder / "three.sl1").string() + " --arrange 1 --height 8 " +
                  spot.string() + " " + spot.string() + " " + spot.string());
    ASSERT_EQ(three.exitCode, 0) << three.text;
    EXPECT_NE(three.text.find("3 of 3 objects fit on the tray"), std::string::npos) << three.text;
    const double single = consumption(one.text);
    EXPECT_GT(single, 0.05);
    EXPECT_NEAR(consumption(three.text), 3.0 * single, 0.05 * single);
}

// The bunny's scan is open at its base: its holes are closed before slicing, so every layer
// holds a solid cross-section, not just a few stray pixels.
TEST_F(EndToEndTests, BunnyOpenAtItsBaseSlicesSolid) {
    const fs::path output = folder / "bunny.sl1";
    const fs::path bunny = fs::path(LUMETRA_TESTDATA_DIR) / "bunny" / "bunny.obj";
    const Output run = runDriver("--out " + output.string() + " --height 3 " + bunny.string());
    ASSERT_EQ(run.exitCode, 0) << run.text;
    const std::size_t layers = countLayers(output);
    EXPECT_GE(layers, 56u);
    EXPECT_LE(layers, 61u);
    struct Layer {
        std::size_t index;
        std::size_t minimumArea;
    };
    // The 3 mm bunny is about 64 pixels across. It stands on its feet, and a quarter up only
    // its paws and the back of its body are cut; halfway its body fills a few thousand pixels.
    const Layer checked[] = {{0, 0}, {layers / 4, 200}, {layers / 2, 2000}, {layers - 1, 0}};
    for (const auto [layer, minimumArea] : checked) {
        SCOPED_TRACE(layer);
        const GreyImage image = readPng(output / layerName("bunny", layer));
        ASSERT_EQ(image.width, 1440u);
        ASSERT_EQ(image.height, 2560u);
        ASSERT_EQ(image.pixels.size(), 1440u * 2560u);
        std::size_t area = 0;
        for (unsigned char value : image.pixels) area += value == 255 ? 1 : 0;
        EXPECT_GT(area, minimumArea);
        EXPECT_LT(area, 70u * 70u);
    }
    for (const char* file : {"config.ini", "config.json", "prusaslicer.ini"}) {
        EXPECT_TRUE(fs::exists(output / file)) << file;
    }
}

TEST_F(EndToEndTests, FailingStepEndsTheRunWithItsMessage) {
    struct Case {
        std::string arguments;
        int exitCode;
        const char* message;
    };
    const fs::path bunny = fs::path(LUMETRA_TESTDATA_DIR) / "bunny" / "bunny.obj";
    const Case cases[] = {
        {"--out " + (folder / "x.sl1").string() + " " + (folder / "missing.obj").string(), 1,
         "Loading"},
        {"--out " + (folder / "x.sl1").string() + " --template nope " + bunny.string(), 1,
         "no printer template nope"},
        {"--out " + (folder / "x.sl1").string() + " --ratios 1,1 " + bunny.string(), 1,
         "--ratios gives 2 values, the printer has 1 materials"},
        {"--out " + (folder / "x.sl1").string() + " --unit furlong " + bunny.string(), 2,
         "--unit takes mm, cm, m or inch"},
        {bunny.string(), 2, "--out and at least one FILE are required"},
        {"--out " + (folder / "x.sl1").string() + " --sdf-dpi 0 " + bunny.string(), 2,
         "--sdf-dpi must be above 0"},
        {"--out " + (folder / "x.sl1").string() + " --fill-tray yes " + bunny.string(), 2,
         "--fill-tray takes 0 or 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Output run = runDriver(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.text;
        EXPECT_NE(run.text.find(c.message), std::string::npos) << run.text;
    }
}

// The variables that name the temporary folder, set as given and the others unset for the
// lifetime of the object; then restored.
class TemporaryFolderVariables {
public:
    explicit TemporaryFolderVariables(const std::map<std::string, std::string>& values) {
        for (const char* name : Names) {
            if (const char* value = std::getenv(name)) saved[name] = value;
            const auto given = values.find(name);
            if (given != values.end()) {
                ::setenv(name, given->second.c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    ~TemporaryFolderVariables() {
        for (const char* name : Names) {
            const auto value = saved.find(name);
            if (value != saved.end()) {
                ::setenv(name, value->second.c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }

private:
    static constexpr const char* Names[] = {"TMPDIR", "TMP", "TEMP", "TEMPDIR"};
    std::map<std::string, std::string> saved;
};

// --help prints the usage. An empty variable for the temporary folder counts as unset; a folder
// that cannot be used is named as the environment gives it, with the reason.
TEST_F(EndToEndTests, HelpAndTheTemporaryFolderOfTheEnvironment) {
    for (const std::string arguments : {"--help", "-h", "--out x.sl1 --help"}) {
        SCOPED_TRACE(arguments);
        const Output run = runDriver(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.text;
        EXPECT_EQ(run.text.rfind("usage: slice-to-sl1 --out DIR", 0), 0u) << run.text;
        EXPECT_EQ(run.text.find("needs a value"), std::string::npos) << run.text;
    }

    fs::create_directories(folder);
    const fs::path file = folder / "file";
    std::ofstream(file) << "not a folder";
    const fs::path missing = folder / "missing";
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        std::string message;  // empty: the run gets past the folder, to the missing model
    };
    const Case cases[] = {
        {"empty TMPDIR", {{"TMPDIR", ""}}, ""},
        {"empty TMPDIR and TEMP", {{"TMPDIR", ""}, {"TEMP", ""}}, ""},
        {"empty TMPDIR, missing TMP",
         {{"TMPDIR", ""}, {"TMP", missing.string()}},
         "slice-to-sl1: the temporary folder \"" + missing.string() +
             "\" cannot be used: No such file or directory\n"},
        {"TMPDIR a file",
         {{"TMPDIR", file.string()}},
         "slice-to-sl1: the temporary folder \"" + file.string() +
             "\" cannot be used: Not a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Output run;
        {
            const TemporaryFolderVariables variables(c.variables);
            run = runDriver("--out " + (folder / "x.sl1").string() + " " +
                            (folder / "missing.obj").string());
        }
        EXPECT_EQ(run.exitCode, 1) << run.text;
        if (c.message.empty()) {
            EXPECT_EQ(run.text.find("temporary folder"), std::string::npos) << run.text;
            EXPECT_NE(run.text.find("Loading"), std::string::npos) << run.text;
        } else {
            EXPECT_NE(run.text.find(c.message), std::string::npos) << run.text;
        }
    }
}

}  // namespace

namespace {

// A document saved after slicing opens again and slices into the same layers: the project keeps
// the objects, their places and the material ratios.
TEST_F(EndToEndTests, SavedProjectOpensAndSlicesIntoTheSameLayers) {
    const fs::path spot = fs::path(LUMETRA_TESTDATA_DIR) / "spot" / "spot.obj";
    const fs::path project = folder / "spot.3mf";
    const fs::path first = folder / "first.sl1";
    const fs::path second = folder / "second.sl1";
    const Output save = runDriver("--out " + first.string() + " --height 4 --project " +
                                  project.string() + " " + spot.string());
    ASSERT_EQ(save.exitCode, 0) << save.text;
    EXPECT_NE(save.text.find("save:"), std::string::npos) << save.text;
    ASSERT_TRUE(fs::exists(project));

    const Output open = runDriver("--out " + second.string() + " --open " + project.string());
    ASSERT_EQ(open.exitCode, 0) << open.text;
    const std::size_t layers = countLayers(first);
    ASSERT_GT(layers, 0u);
    EXPECT_EQ(countLayers(second), layers);
    for (std::size_t layer : {std::size_t(0), layers / 2, layers - 1}) {
        SCOPED_TRACE(layer);
        EXPECT_EQ(readPng(first / layerName("first", layer)).pixels,
                  readPng(second / layerName("second", layer)).pixels);
    }

    const Output both =
        runDriver("--out " + second.string() + " --open " + project.string() + " " + spot.string());
    EXPECT_EQ(both.exitCode, 2) << both.text;
}

}  // namespace

namespace {

// A text as one word of the shell command, whatever bytes it holds.
std::string quoted(const std::string& text) {
    std::string word = "'";
    for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// Files that once took the process down fail with their reason, loaded as models and opened as
// projects alike.
TEST_F(EndToEndTests, HostileThreeMfFilesFailWithTheirReason) {
    fs::create_directories(folder);
    const std::string out = "--out " + (folder / "x.sl1").string() + " ";
    for (const ThreeMFTest::HostilePackage& package : ThreeMFTest::WriteHostilePackages(folder)) {
        SCOPED_TRACE(package.file.filename().string());
        const Output load = runDriver(out + "--height 4 " + package.file.string());
        EXPECT_EQ(load.exitCode, 1) << load.text;
        EXPECT_NE(load.text.find("Parsing failed: The 3MF file \"" + package.file.string() +
                                 "\" was refused: "),
                  std::string::npos)
            << load.text;
        EXPECT_NE(load.text.find(package.reason), std::string::npos) << load.text;

        const Output open = runDriver(out + "--open " + package.file.string());
        EXPECT_EQ(open.text.find("Sanitizer"), std::string::npos) << open.text;
        // A project may nest its assemblies deeper than a model file.
        if (package.file.stem() == "nested-too-deep") continue;
        EXPECT_EQ(open.exitCode, 1) << open.text;
        EXPECT_NE(open.text.find(package.reason), std::string::npos) << open.text;
    }
    EXPECT_FALSE(fs::exists(folder / "x.sl1"));
}

// A 3MF model whose unit the format does not know is sliced as millimetres, and the run says so
// after its load step (or its open step, opened as a project); a model of a known unit says
// nothing.
TEST_F(EndToEndTests, AThreeMfUnitTheFormatDoesNotKnowIsPrintedAsTheLoadsWarning) {
    namespace hostile = ThreeMFTest::hostile;
    fs::create_directories(folder);
    const std::string xml = hostile::model(hostile::tetrahedron(1, hostile::soundTriangles()),
                                           R"(<item objectid="1"/>)");
    const fs::path known = folder / "known.3mf";
    const fs::path unknown = folder / "unknown.3mf";
    hostile::writeModel(known, xml);
    std::string tabbed = xml;
    tabbed.replace(tabbed.find("millimeter"), 10, "centimeter&#9;");
    hostile::writeModel(unknown, tabbed);

    const Output run =
        runDriver("--out " + (folder / "unknown.sl1").string() + " --height 2 " + unknown.string());
    EXPECT_EQ(run.exitCode, 0) << run.text;
    EXPECT_NE(run.text.find("Loading " + unknown.string() + ": warning: The 3MF file \"" +
                            unknown.string() +
                            "\" gives its numbers in the unknown unit \"centimeter?\"; they are "
                            "read as millimetres.\n"),
              std::string::npos)
        << run.text;

    const Output quiet =
        runDriver("--out " + (folder / "known.sl1").string() + " --height 2 " + known.string());
    EXPECT_EQ(quiet.exitCode, 0) << quiet.text;
    EXPECT_EQ(quiet.text.find(": warning: "), std::string::npos) << quiet.text;

    // Opened as a project, the file says the same after its open step. Its one object has
    // neither a name nor ratios: the refusal that ends the run names it as the scene explorer
    // shows it.
    std::string placed =
        hostile::model(hostile::tetrahedron(1, hostile::soundTriangles()),
                       R"(<item objectid="1" transform="1 0 0 0 1 0 0 0 1 20 20 0"/>)");
    placed.replace(placed.find("millimeter"), 10, "centimeter&#9;");
    const fs::path project = folder / "project.3mf";
    hostile::writeModel(project, placed);
    const Output opened =
        runDriver("--out " + (folder / "project.sl1").string() + " --open " + project.string());
    EXPECT_EQ(opened.exitCode, 1) << opened.text;
    EXPECT_NE(opened.text.find("Opening " + project.string() + ": warning: The 3MF file \"" +
                               project.string() +
                               "\" gives its numbers in the unknown unit \"centimeter?\"; they "
                               "are read as millimetres.\n"),
              std::string::npos)
        << opened.text;
    EXPECT_NE(opened.text.find("do not have assigned material ratios:\nUnnamed model\n"),
              std::string::npos)
        << opened.text;
}

// A project with the given model resources and build, and our metadata in the head.
void writeProject(const fs::path& file, const std::string& head, const std::string& resources) {
    ThreeMFTest::hostile::writeModel(
        file, R"(<?xml version="1.0" encoding="UTF-8"?><model unit="millimeter" )"
              R"(xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02" )"
              R"(xmlns:lumetra="http://schemas.korvane.com/lumetra/3mf/2024">)" +
                  head + "<resources>" + resources +
                  R"(</resources><build><item objectid="1" transform="1 0 0 0 1 0 0 0 1 20 20 0"/>)"
                  R"(</build></model>)");
}

std::string materialConfig(const std::string& materials, const std::string& elephantFoot) {
    std::string json =
        R"({"materials": [)" + materials + R"(], "elephantFoot": )" + elephantFoot + "}";
    std::string escaped;
    for (const char c : json) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
    return R"(<metadata name="lumetra:MaterialConfig">)" + escaped + "</metadata>";
}

// One resin and no elephant-foot compensation, as a project's materials configuration holds them.
const std::string ResinMaterial =
    R"({"manufacturer": "Prusa Polymers", "name": "Resin", "friendlyName": "Resin", )"
    R"("displayColor": [1, 1, 1, 1], "isSupport": false})";
const std::string NoElephantFoot = R"({"heightMM": 0, "offsetMM": 0, "exponent": 1})";

// A run that would export no layer ends failed with the objects and the reason, never finished.
TEST_F(EndToEndTests, RunsThatWouldGiveNoLayerFailWithTheReason) {
    fs::create_directories(folder);
    const std::string material = ResinMaterial;
    const std::string foot = NoElephantFoot;
    const std::string ratios =
        R"(<metadatagroup><metadata name="lumetra:MaterialRatios">1</metadata></metadatagroup>)";
    const std::string tetrahedron =
        ThreeMFTest::hostile::tetrahedron(1, ThreeMFTest::hostile::soundTriangles());
    const std::string mesh = tetrahedron.substr(
        tetrahedron.find("<mesh>"), tetrahedron.find("</object>") - tetrahedron.find("<mesh>"));
    const auto object = [&](const std::string& body) {
        return R"(<object id="1" name="part" type="model">)" + ratios + body + "</object>";
    };
    const std::string corners =
        R"(<vertices><vertex x="0" y="0" z="0"/><vertex x="5" y="5" z="5"/>)"
        R"(<vertex x="10" y="10" z="10"/><vertex x="10" y="0" z="3"/></vertices>)";
    struct Case {
        const char* name;
        std::string head;
        std::string resources;
        const char* message;
    };
    const Case cases[] = {
        // Another program's 3MF: no ratios for the printer's materials. The checks before
        // slicing name the object (the slicing job refuses it too, tested with the job).
        {"foreign", "", R"(<object id="1" name="part" type="model">)" + mesh + "</object>",
         "do not have assigned material ratios:\npart"},
        // No materials: the project's ratios no longer match and are reset.
        {"no-materials", materialConfig("", foot), object(mesh),
         "do not have assigned material ratios:\npart"},
        {"no-triangles", materialConfig(material, foot),
         object("<mesh>" + corners + "<triangles/></mesh>"),
         "\"part\" has no triangles with an area: there is nothing to slice."},
        {"degenerate-triangles", materialConfig(material, foot),
         object("<mesh>" + corners +
                R"(<triangles><triangle v1="0" v2="1" v3="2"/><triangle v1="0" v2="0" v3="3"/>)"
                R"(</triangles></mesh>)"),
         "\"part\" has no triangles with an area: there is nothing to slice."},
        {"huge-elephant-foot",
         materialConfig(material, R"({"heightMM": 1e30, "offsetMM": 0.5, "exponent": 1})"),
         object(mesh),
         "the material configuration is damaged: 'elephantFoot/heightMM': elephant-foot value "
         "1e+30 "
         "is not between 0 and 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path project = folder / (std::string(c.name) + ".3mf");
        writeProject(project, c.head, c.resources);
        const fs::path output = folder / (std::string(c.name) + ".sl1");
        const Output run = runDriver("--out " + output.string() + " --open " + project.string());
        EXPECT_EQ(run.exitCode, 1) << run.text;
        EXPECT_NE(run.text.find(c.message), std::string::npos) << run.text;
        EXPECT_EQ(run.text.find("layers/s"), std::string::npos) << run.text;
        EXPECT_FALSE(fs::exists(output / "config.ini"));
    }
}

// Texts of a project and of the environment reach the output quoted cut short: a material name
// of a megabyte gives a line of its first bytes, and a temporary folder that is missing is named
// with the reason instead of the library's text that names no folder.
TEST_F(EndToEndTests, OutsideTextsArePrintedCutShort) {
    fs::create_directories(folder);
    const std::string huge(1u << 20, 'm');
    const std::string material =
        R"({"manufacturer": "Prusa Polymers", "name": ")" + huge +
        R"(", "friendlyName": "Resin", "displayColor": [1, 1, 1, 1], "isSupport": false})";
    const std::string tetrahedron =
        ThreeMFTest::hostile::tetrahedron(1, ThreeMFTest::hostile::soundTriangles());
    const std::string mesh = tetrahedron.substr(
        tetrahedron.find("<mesh>"), tetrahedron.find("</object>") - tetrahedron.find("<mesh>"));
    const fs::path project = folder / "long.3mf";
    writeProject(project, materialConfig(material, NoElephantFoot),
                 R"(<object id="1" name="part" type="model"><metadatagroup>)"
                 R"(<metadata name="lumetra:MaterialRatios">1</metadata></metadatagroup>)" +
                     mesh + "</object>");
    const Output run =
        runDriver("--out " + (folder / "long.sl1").string() + " --open " + project.string());
    EXPECT_EQ(run.exitCode, 0) << run.text.substr(0, 2000);
    EXPECT_NE(run.text.find("material 1 (" + std::string(80, 'm') + "... (1048576 bytes, cut)): "),
              std::string::npos)
        << run.text.substr(0, 2000);
    std::istringstream lines(run.text);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LT(line.size(), 1000u) << line.substr(0, 300);
    }

    const fs::path missing = folder / "missing";
    ::setenv("TMPDIR", missing.c_str(), 1);
    const Output noTemp =
        runDriver("--out " + (folder / "x.sl1").string() + " --open " + project.string());
    ::unsetenv("TMPDIR");
    EXPECT_EQ(noTemp.exitCode, 1) << noTemp.text;
    EXPECT_NE(noTemp.text.find("slice-to-sl1: the temporary folder \"" + missing.string() +
                               "\" cannot be used: No such file or directory\n"),
              std::string::npos)
        << noTemp.text;
    EXPECT_FALSE(fs::exists(folder / "x.sl1"));
}

// Output folders whose names are no clean text still give a slice set the printer can read.
TEST_F(EndToEndTests, OddOutputNamesGiveValidConfigurationFiles) {
    fs::create_directories(folder);
    const fs::path model = folder / "block.obj";
    std::ofstream(model)
        << "v 0 0 0\nv 2 0 0\nv 0 2 0\nv 2 2 0\nv 0 0 2\nv 2 0 2\nv 0 2 2\nv 2 2 2\n"
           "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
    struct Case {
        std::string out;   // as given on the command line
        fs::path folder;   // where the slices land
        std::string stem;  // of every layer image
    };
    const Case cases[] = {
        {(folder / "two\nlines.sl1").string(), folder / "two\nlines.sl1", "two\nlines"},
        {(folder / "raw\xff\xfe.sl1").string(), folder / "raw\xff\xfe.sl1", "raw\xff\xfe"},
        {(folder / "trailing.sl1").string() + "/", folder / "trailing.sl1", "trailing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        const Output run = runDriver("--out " + quoted(c.out) + " --height 2 " + model.string());
        ASSERT_EQ(run.exitCode, 0) << run.text;
        EXPECT_TRUE(fs::exists(c.folder / layerName(c.stem, 0)));
        EXPECT_FALSE(fs::exists(c.folder / layerName("", 0)));

        // config.ini: every line is "key = value" and ends with CR LF.
        const std::string ini = readText(c.folder / "config.ini");
        std::size_t lines = 0;
        for (std::size_t start = 0; start < ini.size(); ++lines) {
            const std::size_t end = ini.find("\r\n", start);
            ASSERT_NE(end, std::string::npos);
            const std::string line = ini.substr(start, end - start);
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
            EXPECT_NE(line.find(" = "), std::string::npos) << line;
            start = end + 2;
        }
        EXPECT_EQ(lines, 19u);

        // config.json: valid JSON with the job name, invalid bytes replaced.
        const auto json = nlohmann::json::parse(readText(c.folder / "config.json"));
        EXPECT_FALSE(json["jobDir"].get<std::string>().empty());
        const std::size_t layers = countLayersOf(c.folder, c.stem);
        EXPECT_EQ(json["numFast"].get<int>(), int(layers));
        // The driver's summary counts the same images.
        EXPECT_NE(run.text.find(std::to_string(layers) + " layers, "), std::string::npos)
            << run.text;
    }
}

}  // namespace

namespace {

// Every file below folder with its bytes, by relative path.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        files[entry.path().lexically_relative(root).string()] =
            entry.is_regular_file() ? readText(entry.path()) : std::string("<folder>");
    }
    return files;
}

// A post of 2 x 2 x 10 mm: many layers, each cheap to slice.
fs::path writePost(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path model = folder / "post.obj";
    std::ofstream(model)
        << "v 0 0 0\nv 2 0 0\nv 0 2 0\nv 2 2 0\nv 0 0 10\nv 2 0 10\nv 0 2 10\nv 2 2 10\n"
           "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
    return model;
}

// A png file below root written after the given time.
bool pngWrittenAfter(const fs::path& root, fs::file_time_type time) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() == ".png" && it->last_write_time(error) > time) return true;
    }
    return false;
}

}  // namespace

// kill -9 while a second export into the same name writes its layers leaves the first export as
// it was, never a mix of both; the next export removes what the killed one left behind.
TEST_F(EndToEndTests, KilledReexportLeavesTheOlderExportWhole) {
    const fs::path model = writePost(folder);
    const fs::path output = folder / "out" / "part.sl1";
    ASSERT_EQ(runDriver("--out " + output.string() + " --height 2 " + model.string()).exitCode, 0);
    const auto first = filesBelow(output.parent_path());
    const fs::file_time_type firstDone = fs::last_write_time(output / "config.ini");

    // Ten times the layers, so that the kill comes while they are written.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // The driver's own temporary folder, which a kill leaves behind, goes with the test's.
        ::setenv("TMPDIR", folder.c_str(), 1);
        ::execl(SLICE_TO_SL1, SLICE_TO_SL1, "--out", output.c_str(), "--height", "20",
                model.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool killedWhileWriting = false;
    int status = 0;
    // A safety net only: on a loaded machine the driver may take minutes to reach the layers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG) == child) break;
        if (pngWrittenAfter(output.parent_path(), firstDone)) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            killedWhileWriting = true;
            break;
        }
        ::usleep(1000);
    }
    ASSERT_TRUE(killedWhileWriting) << "the second export ended before it could be killed";

    const auto afterKill = filesBelow(output.parent_path());
    std::map<std::string, std::string> target;
    for (const auto& [name, bytes] : afterKill) {
        if (name.rfind("part.sl1", 0) == 0) target[name] = bytes;
    }
    EXPECT_EQ(target, first);

    // The next export takes the name and clears what the killed one left, its temporary folder
    // too.
    ::setenv("TMPDIR", folder.c_str(), 1);
    const Output again = runDriver("--out " + output.string() + " --height 1 " + model.string());
    ::unsetenv("TMPDIR");
    ASSERT_EQ(again.exitCode, 0) << again.text;
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_NE(entry.path().filename().string().rfind("slice-to-sl1-", 0), 0u) << entry.path();
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(output.parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"part.sl1"});
    const std::size_t layers = countLayers(output);
    EXPECT_NE(again.text.find(std::to_string(layers) + " layers, "), std::string::npos)
        << again.text;
    EXPECT_NE(readText(output / "config.ini").find("numFast = " + std::to_string(layers) + "\r"),
              std::string::npos);
}

// A disk that fills up during an export leaves no partial folder, and an older export under the
// name stays as it was. The disk is a small memory file system in a namespace of the run's own.
TEST_F(EndToEndTests, FullDiskLeavesNoPartialFolder) {
    if (std::system("unshare -rm sh -c 'mount -t tmpfs -o size=64k none /tmp' >/dev/null 2>&1") !=
        0) {
        GTEST_SKIP() << "no user and mount namespaces for a small file system";
    }
    const fs::path model = writePost(folder);
    const fs::path disk = folder / "disk";
    fs::create_directories(disk);
    const std::string driver = std::string(SLICE_TO_SL1) + " --out " + (disk / "part.sl1").string();
    // Every file with its checksum, after a small export that fits and after a large one that
    // does not.
    const std::string listing = "(cd " + disk.string() +
                                " && find . | sort | while read f; do "
                                "[ -f \"$f\" ] && md5sum \"$f\" || echo \"$f\"; done)";
    const std::string script = "mount -t tmpfs -o size=320k none " + disk.string() + " && " +
                               driver + " --height 1 " + model.string() + " >/dev/null && " +
                               listing + " && echo SPLIT && " + driver + " --height 10 " +
                               model.string() + "; echo EXIT $?; " + listing;
    const std::string command = "unshare -rm sh -c " + quoted(script) + " 2>&1";
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    ::pclose(pipe);

    const std::size_t split = text.find("SPLIT\n");
    ASSERT_NE(split, std::string::npos) << text;
    const std::string before = text.substr(0, split);
    const std::size_t exit = text.find("EXIT ", split);
    ASSERT_NE(exit, std::string::npos) << text;
    EXPECT_NE(text.find("EXIT 1\n", split), std::string::npos) << text;
    EXPECT_NE(text.find("Export failed: ", split), std::string::npos) << text;
    // The message says why, names the file the system refused and the target left as it was.
    EXPECT_NE(text.find(": No space left on device. \"" + (disk / "part.sl1").string() +
                            "\" is left as it was.",
                        split),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find((disk / "part.sl1" / "part").string(), split), std::string::npos) << text;
    EXPECT_NE(before.find("./part.sl1/part00019.png"), std::string::npos) << before;
    EXPECT_EQ(text.substr(text.find('\n', exit) + 1), before);
}

namespace {

void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace

// A folder of the user's under the output name is refused before anything is loaded or sliced
// and left byte for byte; a folder that an earlier run wrote is still replaced.
TEST_F(EndToEndTests, UserFoldersAreRefusedBeforeSlicingAndKeptWhole) {
    const fs::path model = writePost(folder);
    const fs::path user = folder / "user";
    for (const char* name : {"IMG_00001.png", "IMG_00002.png", "IMG_00003.png"}) {
        writeFile(user / "photos.sl1" / name, std::string("photo ") + name);
    }
    for (const char* name : {"frame00001.png", "frame00002.png", "frame00003.png"}) {
        writeFile(user / "frames" / name, std::string("frame ") + name);
    }
    writeFile(user / "settings" / "config.json", R"({"theme": "dark"})");
    writeFile(user / "window" / "config.ini", "[window]\nwidth=800\n");
    writeFile(user / "scan" / "scan_000042.png", "scan");
    writeFile(user / "scan" / "thumbnail" / "thumbnail_cat.png", "cat");
    writeFile(user / "other.sl1" / "config.ini",
              "action = print\r\njobDir = other\r\nnumFast = 1\r\nprinterModel = SL1\r\n");
    writeFile(user / "other.sl1" / "other00000.png", "layer");
    fs::create_directory_symlink(user / "photos.sl1", folder / "link.sl1");
    const auto before = filesBelow(folder);

    struct Case {
        fs::path out;
        fs::path named;  // the folder the refusal names
    };
    const Case cases[] = {
        {user / "photos.sl1", user / "photos.sl1"},
        {user / "frames", user / "frames"},
        {user / "settings", user / "settings"},
        {user / "window", user / "window"},
        {user / "scan", user / "scan"},
        {user / "other.sl1", user / "other.sl1"},
        {folder / "link.sl1", user / "photos.sl1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out.string());
        const Output run = runDriver("--out " + c.out.string() + " --height 1 " + model.string());
        EXPECT_EQ(run.exitCode, 1) << run.text;
        EXPECT_NE(run.text.find("slice-to-sl1: \"" + fs::canonical(c.named).string() +
                                "\" is not the folder of an earlier slice export"),
                  std::string::npos)
            << run.text;
        EXPECT_EQ(run.text.find("slice:"), std::string::npos) << run.text;
        EXPECT_EQ(filesBelow(folder), before);
    }

    const fs::path earlier = folder / "part.sl1";
    ASSERT_EQ(runDriver("--out " + earlier.string() + " --height 2 " + model.string()).exitCode, 0);
    const std::size_t tallLayers = countLayers(earlier);
    const Output again = runDriver("--out " + earlier.string() + " --height 1 " + model.string());
    ASSERT_EQ(again.exitCode, 0) << again.text;
    const std::size_t layers = countLayers(earlier);
    EXPECT_LT(layers, tallLayers);
    EXPECT_FALSE(fs::exists(earlier / layerName("part", tallLayers - 1)));
    EXPECT_NE(readText(earlier / "config.ini").find("numFast = " + std::to_string(layers) + "\r"),
              std::string::npos);
}

// An opened project's object that lies outside the tray is not sliced; the run names it before
// slicing, and only it.
TEST_F(EndToEndTests, ObjectsLeftOffTheTrayAreNamedBeforeSlicing) {
    fs::create_directories(folder);
    const auto object = [](int id, const std::string& name) {
        return "<object id=\"" + std::to_string(id) + "\" name=\"" + name +
               R"(" type="model"><metadatagroup><metadata name="lumetra:MaterialRatios">1)"
               R"(</metadata></metadatagroup><mesh><vertices><vertex x="0" y="0" z="0"/>)"
               R"(<vertex x="2" y="0" z="0"/><vertex x="0" y="2" z="0"/><vertex x="0" y="0" )"
               R"(z="2"/></vertices><triangles>)" +
               ThreeMFTest::hostile::soundTriangles() + "</triangles></mesh></object>";
    };
    const fs::path project = folder / "two.3mf";
    ThreeMFTest::hostile::writeModel(
        project,
        R"(<?xml version="1.0" encoding="UTF-8"?><model unit="millimeter" )"
        R"(xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02" )"
        R"(xmlns:lumetra="http://schemas.korvane.com/lumetra/3mf/2024">)" +
            materialConfig(ResinMaterial, NoElephantFoot) + "<resources>" + object(1, "near") +
            object(2, "far") +
            R"(</resources><build><item objectid="1" transform="1 0 0 0 1 0 0 0 1 20 20 0"/>)"
            R"(<item objectid="2" transform="1 0 0 0 1 0 0 0 1 5000 5000 0"/></build></model>)");
    const Output run =
        runDriver("--out " + (folder / "two.sl1").string() + " --open " + project.string());
    ASSERT_EQ(run.exitCode, 0) << run.text;
    const std::size_t named = run.text.find("leaving out \"far\": it lies outside the tray\n");
    ASSERT_NE(named, std::string::npos) << run.text;
    EXPECT_LT(named, run.text.find("slice:")) << run.text;
    EXPECT_EQ(run.text.find("\"near\""), std::string::npos) << run.text;
}

// --out through a link to an earlier export replaces that export, and the summary counts the
// layers the export wrote, whatever name the link has.
TEST_F(EndToEndTests, ExportThroughALinkReplacesTheExportAndCountsItsLayers) {
    const fs::path model = writePost(folder);
    const fs::path earlier = folder / "part.sl1";
    ASSERT_EQ(runDriver("--out " + earlier.string() + " --height 2 " + model.string()).exitCode, 0);
    const std::size_t tallLayers = countLayers(earlier);
    fs::create_directory_symlink(earlier, folder / "latest");

    const Output run =
        runDriver("--out " + (folder / "latest").string() + " --height 1 " + model.string());
    ASSERT_EQ(run.exitCode, 0) << run.text;
    EXPECT_TRUE(fs::is_symlink(folder / "latest"));
    const std::size_t layers = countLayers(earlier);
    EXPECT_GT(layers, 0u);
    EXPECT_LT(layers, tallLayers);
    EXPECT_FALSE(fs::exists(earlier / layerName("part", layers)));
    EXPECT_NE(run.text.find("\n" + std::to_string(layers) + " layers, "), std::string::npos)
        << run.text;
}

// The next run removes the temporary folders of runs that were killed, and no other folder:
// not one of a run that still goes on, nor one that only looks like a run's: without the marker
// its run wrote, or with something in it that a run does not write.
TEST_F(EndToEndTests, TemporaryFoldersOfKilledRunsAreRemovedByTheNextRun) {
    const fs::path temp = folder / "tmp";
    const std::string purpose = "the printer profiles of a slice-to-sl1 run";
    // A run that ended on this computer without removing its folder: the marker it wrote proves
    // its owner (host, boot, process and start time), which the next run finds ended.
    const fs::path provenMarker = folder / "proven-marker";
    fs::create_directories(folder);
    const pid_t ended = ::fork();
    if (ended == 0) {
        const auto self = Voxelization::ThisProcessFolderOwner();
        if (!self) ::_exit(1);
        std::ofstream out(provenMarker, std::ios::binary);
        out << Voxelization::ProcessFolderMarkerText(*self, purpose);
        out.close();
        ::_exit(out ? 0 : 1);
    }
    ASSERT_GT(ended, 0);
    int status = 0;
    ::waitpid(ended, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "this system shows no owner";
    const std::string endedTag = "slice-to-sl1-" + std::to_string(ended) + "-";
    const std::string provenText = readText(provenMarker);
    ASSERT_FALSE(provenText.empty());
    // A marker of the older kind, which names the process number alone and proves nothing.
    const auto marker = [&](pid_t process) {
        return "Lumetra process " + std::to_string(process) + ": " + purpose + "\n";
    };
    const fs::path killed = temp / (endedTag + "aB3dE6");
    writeFile(killed / ".lumetra-folder", provenText);
    writeFile(killed / "printers" / "profiles.json", "{}");
    writeFile(killed / "printers" / "templates.json.tmp42_0", "{");
    // Process 1 runs.
    writeFile(temp / "slice-to-sl1-1-xY7zQ2" / ".lumetra-folder", marker(1));
    writeFile(temp / "slice-to-sl1-1-xY7zQ2" / "printers" / "profiles.json", "{}");
    // The user's folders that look alike.
    writeFile(temp / "slice-to-sl1-notes" / "notes.txt", "mine");
    writeFile(temp / "slice-to-sl1-2024-results" / "results.csv", "mine");
    writeFile(temp / (endedTag + "results") / "results.csv", "mine");
    writeFile(temp / (endedTag + "Zz9Yy8") / ".lumetra-folder", provenText);
    writeFile(temp / (endedTag + "oLdMk1") / ".lumetra-folder", marker(ended));
    writeFile(temp / (endedTag + "oLdMk1") / "printers" / "profiles.json", "{}");
    writeFile(temp / (endedTag + "Zz9Yy8") / "printers" / "profiles.json", "{}");
    writeFile(temp / (endedTag + "Zz9Yy8") / "notes.txt", "mine");
    writeFile(temp / (endedTag + "Qq1Ww2") / ".lumetra-folder", marker(1));
    writeFile(temp / (endedTag + "Qq1Ww2") / "printers" / "profiles.json", "{}");
    writeFile(folder / "mine" / "notes.txt", "mine");
    fs::create_directory_symlink(folder / "mine", temp / (endedTag + "link"));
    const auto kept = filesBelow(folder / "mine");
    std::map<std::string, std::string> others;
    for (const auto& [name, bytes] : filesBelow(temp)) {
        if (name.rfind(endedTag + "aB3dE6", 0) != 0) others[name] = bytes;
    }

    ::setenv("TMPDIR", temp.c_str(), 1);
    const Output run =
        runDriver("--out " + (folder / "x.sl1").string() + " " + (folder / "missing.obj").string());
    ::unsetenv("TMPDIR");
    EXPECT_EQ(run.exitCode, 1) << run.text;
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_EQ(filesBelow(temp), others);
    EXPECT_EQ(filesBelow(folder / "mine"), kept);
}
