/*
 * Exercises SL1PrintInfo, which writes config.ini, config.json and the slicer ini into an output
 * folder using one print mode's settings, and the helpers that derive a job name from that folder
 * and read a config.ini back. Each test builds an info with normalInfo, takes settings from
 * ModeConfig and calls the writers. It then reads the files back as raw bytes and compares them
 * whole, or key by key with iniValue. Every file is expected to use CR LF line ends. Each case
 * gets its own TemporaryFolder, so no files carry over between cases.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "voxelization/SL1PrintInfo.h"
#include "voxelization/tests/TemporaryFolder.h"

namespace Voxelization {
namespace {

using Printer::Prusa::ModeConfig;
using Printer::Prusa::PrintMode;
using Testing::ReadFileBytes;
using Testing::TemporaryFolder;

// The expected files are written below with plain line feeds; on disk every line ends in CR LF.
std::string withCrLf(const std::string& text) {
    // Puts a CR before every LF. For example, "a\nb" becomes "a\r\nb". Text that already holds CR
    // LF would gain a second CR, so only plain LF text is passed in.
    std::string converted;
    for (const char c : text) {
        if (c == '\n') {
            converted += '\r';
        }
        converted += c;
    }
    return converted;
}

// The folder name minus its ".sl1" ending becomes the job name, so a folder "part.sl1" yields
// jobDir = part in the expected files.
SL1PrintInfo normalInfo(const std::filesystem::path& folder) {
    SL1PrintInfo info;
    info.outputPath = folder;
    info.creationTimestamp = "2025-03-04 at 17:05:09 UTC";
    info.layerCount = 1234;
    // The float-to-double conversions give a value that the writer prints as 0.00011045 with six
    // significant digits. layerCount 1234 appears as numFast, with numSlow 0.
    info.usedMaterial = 1000 * double(0.047f) * double(0.047f) * double(0.05f) / 1000;
    return info;
}

const char* const NormalConfigIni = R"(action = print
expTime = 6
expTimeFirst = 35
expUserProfile = 0
fileCreationTimestamp = 2025-03-04 at 17:05:09 UTC
hollow = 0
jobDir = part
layerHeight = 0.05
materialName = Unknown
numFade = 10
numFast = 1234
numSlow = 0
printProfile = 0.05 Normal
printTime = 0
printerModel = SL1
printerProfile = Original Prusa SL1
printerVariant = default
prusaSlicerVersion = PrusaSlicer-2.9.2
usedMaterial = 0.00011045
)";

// The JSON form repeats the ini keys, indented with tabs and with numbers unquoted, and adds
// version and exposure_profile at the end.
const char* const NormalConfigJson = R"({
	"action": "print",
	"expTime": 6,
	"expTimeFirst": 35,
	"expUserProfile": 0,
	"fileCreationTimestamp": "2025-03-04 at 17:05:09 UTC",
	"hollow": 0,
	"jobDir": "part",
	"layerHeight": 0.05,
	"materialName": "Unknown",
	"numFade": 10,
	"numFast": 1234,
	"numSlow": 0,
	"printProfile": "0.05 Normal",
	"printTime": 0,
	"printerModel": "SL1",
	"printerProfile": "Original Prusa SL1",
	"printerVariant": "default",
	"prusaSlicerVersion": "PrusaSlicer-2.9.2",
	"usedMaterial": 0.00011045,
	"version": 1,
	"exposure_profile": {
		"area_fill": 35,
		"below_area_fill": {
			"delay_before_exposure_ms": 0,
			"delay_after_exposure_ms": 0,
			"tower_hop_height_nm": 0,
			"tower_profile": "layer22",
			"use_tilt": true,
			"tilt_down_initial_profile": "layer400",
			"tilt_down_offset_steps": 0,
			"tilt_down_offset_delay_ms": 0,
			"tilt_down_finish_profile": "layer1750",
			"tilt_down_cycles": 1,
			"tilt_down_delay_ms": 0,
			"tilt_up_initial_profile": "move5120",
			"tilt_up_offset_steps": 400,
			"tilt_up_offset_delay_ms": 0,
			"tilt_up_finish_profile": "layer400",
			"tilt_up_cycles": 1,
			"tilt_up_delay_ms": 0
		},
		"above_area_fill": {
			"delay_before_exposure_ms": 1000,
			"delay_after_exposure_ms": 0,
			"tower_hop_height_nm": 0,
			"tower_profile": "layer22",
			"use_tilt": true,
			"tilt_down_initial_profile": "layer400",
			"tilt_down_offset_steps": 0,
			"tilt_down_offset_delay_ms": 0,
			"tilt_down_finish_profile": "layer1500",
			"tilt_down_cycles": 1,
			"tilt_down_delay_ms": 0,
			"tilt_up_initial_profile": "move5120",
			"tilt_up_offset_steps": 400,
			"tilt_up_offset_delay_ms": 0,
			"tilt_up_finish_profile": "layer400",
			"tilt_up_cycles": 1,
			"tilt_up_delay_ms": 0
		}
	}
}
)";

// Keys with empty values, such as bed_custom_model, keep the space after "=". A byte-for-byte
// comparison needs that trailing space.
const char* const NormalPrusaSlicerIni = R"(absolute_correction = 0
area_fill = 35
bed_custom_model = 
bed_custom_texture = 
bed_shape = 1.48x1.02,119.48x1.02,119.48x67.02,1.48x67.02
bottle_cost = 0
bottle_volume = 1000
bottle_weight = 1
branchingsupport_base_diameter = 4
branchingsupport_base_height = 1
branchingsupport_base_safety_distance = 1
branchingsupport_buildplate_only = 0
branchingsupport_critical_angle = 45
branchingsupport_head_front_diameter = 0.4
branchingsupport_head_penetration = 0.2
branchingsupport_head_width = 1
branchingsupport_max_bridge_length = 5
branchingsupport_max_bridges_on_pillar = 2
branchingsupport_max_pillar_link_distance = 10
branchingsupport_max_weight_on_model = 10
branchingsupport_object_elevation = 5
branchingsupport_pillar_connection_mode = dynamic
branchingsupport_pillar_diameter = 1
branchingsupport_pillar_widening_factor = 0.5
branchingsupport_small_pillar_diameter_percent = 50%
compatible_printers_condition_cummulative = "printer_model==\"SL1\"";"printer_model==\"SL1\""
compatible_prints_condition = layer_height == 0.05
compatible_prints_condition_cummulative = "layer_height == 0.05"
default_sla_material_profile = Not specified
default_sla_print_profile = 0.05 Normal
display_height = 68.04
display_mirror_x = 1
display_mirror_y = 0
display_orientation = portrait
display_pixels_x = 2560
display_pixels_y = 1440
display_width = 120.96
elefant_foot_compensation = 0
elefant_foot_min_width = 0.2
exposure_time = 6
faded_layers = 10
fast_tilt_time = 5
gamma_correction = 1
high_viscosity_tilt_time = 10
hollowing_closing_distance = 2
hollowing_enable = 0
hollowing_min_thickness = 3
hollowing_quality = 0.5
host_type = prusalink
initial_exposure_time = 35
initial_layer_height = 0.05
layer_height = 0.05
material_colour = #FFFFFF
material_correction = 1,1,1
material_correction_x = 1
material_correction_y = 1
material_correction_z = 1
material_density = 1
material_notes = 
material_print_speed = fast
material_type = Tough
material_vendor = Prusa Polymers
max_exposure_time = 120
max_initial_exposure_time = 300
max_print_height = 150
min_exposure_time = 1
min_initial_exposure_time = 1
output_filename_format = [input_filename_base].sl1
pad_around_object = 0
pad_around_object_everywhere = 0
pad_brim_size = 1.6
pad_enable = 1
pad_max_merge_distance = 50
pad_object_connector_penetration = 0.3
pad_object_connector_stride = 10
pad_object_connector_width = 0.5
pad_object_gap = 1
pad_wall_height = 0
pad_wall_slope = 45
pad_wall_thickness = 1
physical_printer_settings_id = 
printer_model = SL1
printer_notes = Don't remove the following keywords! These keywords are used in the "compatible printer" condition of the print and filament profiles to link the particular print and filament profiles to this printer profile.\nPRINTER_VENDOR_PRUSA3D\nPRINTER_MODEL_SL1\n
printer_settings_id = Original Prusa SL1
printer_technology = SLA
printer_variant = default
printer_vendor = 
profile_vendor = Prusa Research SLA
profile_version = 1.0.4
relative_correction = 1,1
relative_correction_x = 1
relative_correction_y = 1
relative_correction_z = 1
sla_archive_format = SL1
sla_material_settings_id = Unknown
sla_output_precision = 0.001
sla_print_settings_id = 0.05 Normal
slice_closing_radius = 0.005
slicing_mode = regular
slow_tilt_time = 8
support_base_diameter = 3
support_base_height = 1
support_base_safety_distance = 1
support_buildplate_only = 0
support_critical_angle = 45
support_enforcers_only = 0
support_head_front_diameter = 0.4
support_head_penetration = 0.4
support_head_width = 3
support_max_bridge_length = 10
support_max_bridges_on_pillar = 3
support_max_pillar_link_distance = 10
support_max_weight_on_model = 10
support_object_elevation = 5
support_pillar_connection_mode = zigzag
support_pillar_diameter = 1
support_pillar_widening_factor = 0
support_points_density_relative = 100
support_small_pillar_diameter_percent = 60%
support_tree_type = default
supports_enable = 1
thumbnails = 400x400,800x480
zcorrection_layers = 0
)";

TEST(SL1PrintInfoTests, NormalModeFilesMatchByteForByte) {
    TemporaryFolder temp;
    const std::filesystem::path folder = temp.Path() / "part.sl1";
    // The writers do not create the folder (see UnwritableFolderIsReported), so it is made here
    // first.
    std::filesystem::create_directories(folder);
    const auto& normal = ModeConfig(PrintMode::Normal);
    const SL1PrintInfo info = normalInfo(folder);

    // ASSERT stops the test, so a file that failed to write is never compared.
    ASSERT_TRUE(info.WriteConfigIni(normal));
    ASSERT_TRUE(info.WriteConfigJson(normal));
    ASSERT_TRUE(info.WritePrusaSlicerIni(normal));

    EXPECT_EQ(ReadFileBytes(folder / "config.ini"), withCrLf(NormalConfigIni));
    EXPECT_EQ(ReadFileBytes(folder / "config.json"), withCrLf(NormalConfigJson));
    EXPECT_EQ(ReadFileBytes(folder / "prusaslicer.ini"), withCrLf(NormalPrusaSlicerIni));
}

// Returns the value of "key = value" in an ini text with CR LF line ends, or "<missing>".
std::string iniValue(const std::string& text, const std::string& key) {
    // Searching for the LF before the key and for " = " after it keeps "layer_height" from
    // matching inside "initial_layer_height" or inside a longer key. rfind takes the last line
    // that matches.
    const std::string start = key + " = ";
    std::size_t begin = text.rfind("\n" + start);
    // A key on the very first line has no LF before it. It wins whenever the text starts with it,
    // even if a later line also matches.
    begin = text.compare(0, start.size(), start) == 0 ? 0 : begin;
    if (begin == std::string::npos) {
        return "<missing>";
    }
    // The value runs from after " = " up to the next CR LF. If no CR LF follows, find returns npos
    // and substr takes the rest of the text.
    begin = text.find(" = ", begin) + 3;
    return text.substr(begin, text.find("\r\n", begin) - begin);
}

TEST(SL1PrintInfoTests, ModeValuesReachEveryFile) {
    struct Case {
        PrintMode mode;
        const char* layerHeight;
        const char* expTime;
        const char* expTimeFirst;
        const char* printProfile;
        const char* headFront;
        const char* headPenetration;
        const char* headWidth;
        const char* pillar;
    };
    const Case cases[] = {
        {PrintMode::Fast, "0.1", "13", "45", "0.1 Fast", "0.5", "0.5", "3", "1.3"},
        {PrintMode::Normal, "0.05", "6", "35", "0.05 Normal", "0.4", "0.4", "3", "1"},
        {PrintMode::UltraDetail, "0.025", "5", "35", "0.025 UltraDetail", "0.4", "0.4", "2", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printProfile);
        TemporaryFolder temp;
        SL1PrintInfo info = normalInfo(temp.Path());
        const auto& mode = ModeConfig(c.mode);
        // Without this line, every mode would be written with normalInfo's voxel size rather than
        // the mode's own layer height.
        info.voxelSize.z() = mode.voxelSize.z();  // images sliced at the mode's layer height
        ASSERT_TRUE(info.WriteConfigIni(mode));
        ASSERT_TRUE(info.WriteConfigJson(mode));
        ASSERT_TRUE(info.WritePrusaSlicerIni(mode));

        const std::string ini = ReadFileBytes(temp.Path() / "config.ini");
        EXPECT_EQ(iniValue(ini, "layerHeight"), c.layerHeight);
        EXPECT_EQ(iniValue(ini, "expTime"), c.expTime);
        EXPECT_EQ(iniValue(ini, "expTimeFirst"), c.expTimeFirst);
        EXPECT_EQ(iniValue(ini, "printProfile"), c.printProfile);

        const auto json = nlohmann::ordered_json::parse(ReadFileBytes(temp.Path() / "config.json"));
        // dump() gives the number's JSON text, so "0.05" checks the written notation and not only
        // the value.
        EXPECT_EQ(json["layerHeight"].dump(), c.layerHeight);
        EXPECT_EQ(json["expTime"].dump(), c.expTime);
        EXPECT_EQ(json["printProfile"], c.printProfile);

        const std::string slicer = ReadFileBytes(temp.Path() / "prusaslicer.ini");
        EXPECT_EQ(iniValue(slicer, "layer_height"), c.layerHeight);
        EXPECT_EQ(iniValue(slicer, "initial_layer_height"), c.layerHeight);
        EXPECT_EQ(iniValue(slicer, "compatible_prints_condition"),
                  std::string("layer_height == ") + c.layerHeight);
        EXPECT_EQ(iniValue(slicer, "exposure_time"), c.expTime);
        EXPECT_EQ(iniValue(slicer, "initial_exposure_time"), c.expTimeFirst);
        EXPECT_EQ(iniValue(slicer, "sla_print_settings_id"), c.printProfile);
        EXPECT_EQ(iniValue(slicer, "support_head_front_diameter"), c.headFront);
        EXPECT_EQ(iniValue(slicer, "support_head_penetration"), c.headPenetration);
        EXPECT_EQ(iniValue(slicer, "support_head_width"), c.headWidth);
        EXPECT_EQ(iniValue(slicer, "support_pillar_diameter"), c.pillar);
    }
}

// Default stream formatting uses six significant digits and switches to exponent form for large or
// tiny values. For example, 12.345678 becomes 12.3457, 1e6 becomes 1e+06 and 0.00001 becomes
// 1e-05.
TEST(SL1PrintInfoTests, NumbersUseDefaultStreamNotation) {
    struct Case {
        double usedMaterial;
        const char* written;
    };
    const Case cases[] = {{12.345678, "12.3457"}, {1e6, "1e+06"}, {0.0, "0"}, {0.00001, "1e-05"}};
    const auto& normal = ModeConfig(PrintMode::Normal);
    for (const Case& c : cases) {
        TemporaryFolder temp;
        SL1PrintInfo info = normalInfo(temp.Path());
        info.usedMaterial = c.usedMaterial;
        ASSERT_TRUE(info.WriteConfigIni(normal));
        ASSERT_TRUE(info.WriteConfigJson(normal));
        EXPECT_EQ(iniValue(ReadFileBytes(temp.Path() / "config.ini"), "usedMaterial"), c.written);
        const std::string json = ReadFileBytes(temp.Path() / "config.json");
        // Matching the comma and CR LF after the value makes sure the whole number was written,
        // not just a prefix of it.
        EXPECT_NE(json.find(std::string("\"usedMaterial\": ") + c.written + ",\r\n"),
                  std::string::npos);
    }
}

TEST(SL1PrintInfoTests, JobNameWithQuotesAndBackslashesStaysValidJson) {
    TemporaryFolder temp;
    // The quotes and backslash come through in the job name and must be escaped in JSON. parse
    // below throws on invalid JSON, which fails the test.
    const std::filesystem::path folder = temp.Path() / "my \"best\" \\ part.sl1";
    std::filesystem::create_directories(folder);
    SL1PrintInfo info = normalInfo(folder);
    info.creationTimestamp = "tab\there";
    ASSERT_TRUE(info.WriteConfigJson(ModeConfig(PrintMode::Normal)));
    ASSERT_TRUE(info.WriteConfigIni(ModeConfig(PrintMode::Normal)));

    const auto json = nlohmann::ordered_json::parse(ReadFileBytes(folder / "config.json"));
    EXPECT_EQ(json["jobDir"], "my \"best\" \\ part");
    EXPECT_EQ(json["fileCreationTimestamp"], "tab\there");
    // The ini form takes texts as they are.
    EXPECT_EQ(iniValue(ReadFileBytes(folder / "config.ini"), "jobDir"), "my \"best\" \\ part");
}

// Folder names that are legal on disk but not as texts: each gives a job name, one line per key
// in config.ini and valid JSON in config.json.
TEST(SL1PrintInfoTests, OddFolderNamesGiveValidFiles) {
    struct Case {
        std::string folder;  // below the scratch folder
        std::string jobName;
        std::string iniName;
        std::string jsonName;
    };
    // These are the bytes the JSON form puts in place of input that is not valid UTF-8.
    const std::string replacement = "\xEF\xBF\xBD";
    // A line feed or CR in the name stays as-is in JSON, but becomes a space in the ini so each
    // key keeps to one line ("two\nlines\r" gives "two lines "). Invalid bytes stay raw in the ini
    // but become replacements in JSON. Valid multibyte text passes through unchanged. Trailing "/"
    // and "/./" are ignored.
    const Case cases[] = {
        {"two\nlines\r.sl1", "two\nlines\r", "two lines ", "two\nlines\r"},
        {"bad\xFF\xC0\x80" "byte\xE2\x82.sl1", "bad\xFF\xC0\x80" "byte\xE2\x82",
         "bad\xFF\xC0\x80" "byte\xE2\x82",
         "bad" + replacement + replacement + replacement + "byte" + replacement + replacement},
        {"caf\xC3\xA9 \xF0\x9F\x96\xA8.sl1", "caf\xC3\xA9 \xF0\x9F\x96\xA8",
         "caf\xC3\xA9 \xF0\x9F\x96\xA8", "caf\xC3\xA9 \xF0\x9F\x96\xA8"},
        {"trailing.sl1/", "trailing", "trailing", "trailing"},
        {"dots.sl1/./", "dots", "dots", "dots"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        TemporaryFolder temp;
        const std::filesystem::path folder = temp.Path() / c.folder;
        std::filesystem::create_directories(folder);
        const SL1PrintInfo info = normalInfo(folder);
        EXPECT_EQ(info.JobName(), c.jobName);
        // The free function gives the same name from the folder alone as the info's own JobName.
        EXPECT_EQ(SL1JobName(folder), c.jobName);
        ASSERT_TRUE(info.WriteConfigIni(ModeConfig(PrintMode::Normal)));
        ASSERT_TRUE(info.WriteConfigJson(ModeConfig(PrintMode::Normal)));

        // Every line of config.ini is "key = value".
        const std::string ini = ReadFileBytes(folder / "config.ini");
        std::size_t start = 0, lines = 0;
        // ASSERT_NE on npos also requires the last line to end in CR LF. Each line may hold no
        // other CR or LF and must contain " = ".
        while (start < ini.size()) {
            const std::size_t end = ini.find("\r\n", start);
            ASSERT_NE(end, std::string::npos);
            const std::string line = ini.substr(start, end - start);
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
            EXPECT_NE(line.find(" = "), std::string::npos) << line;
            start = end + 2;
            ++lines;
        }
        // Still 19 lines, as in NormalConfigIni, so a line break in the folder name added no extra
        // line.
        EXPECT_EQ(lines, 19u);
        EXPECT_EQ(iniValue(ini, "jobDir"), c.iniName);

        const auto json = nlohmann::ordered_json::parse(ReadFileBytes(folder / "config.json"));
        EXPECT_EQ(json["jobDir"], c.jsonName);
    }
    // A root path has no folder name to use, so the job name falls back to "slices".
    EXPECT_EQ(SL1JobName("/"), "slices");
}

// Only the writer's own config.ini is read as one: the proof that a folder is an earlier export.
TEST(SL1PrintInfoTests, OnlyTheWritersOwnConfigIniIsRecognised) {
    TemporaryFolder temp;
    const std::filesystem::path file = temp.Path() / "config.ini";
    const std::string own = withCrLf(NormalConfigIni);
    // Replaces only the first match in the writer's own text, so each case differs from a
    // recognised file by one change.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = own;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        bool recognised;
    };
    // A file is rejected if it has plain LF line ends, one line more or fewer, another printer
    // model, a numFast that is not a number, an empty jobDir, another program's content or no
    // content at all.
    const Case cases[] = {
        {"own", own, true},
        {"plain line feeds", NormalConfigIni, false},
        {"a line more", own + "theme = dark\r\n", false},
        {"a line less", replaced("hollow = 0\r\n", ""), false},
        {"another printer", replaced("printerModel = SL1", "printerModel = SL2"), false},
        {"no layer count", replaced("numFast = 1234", "numFast = many"), false},
        {"no job name", replaced("jobDir = part", "jobDir = "), false},
        {"another program's", "[window]\r\nwidth = 800\r\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Binary mode writes the text without newline translation. The temporary stream closes at
        // the end of the statement, before the file is read.
        std::ofstream(file, std::ios::binary) << c.text;
        const std::optional<SL1ConfigSummary> read = ReadSL1ConfigIni(file);
        ASSERT_EQ(read.has_value(), c.recognised);
        if (read) {
            // A recognised file yields the job name from jobDir and the layer count from numFast.
            EXPECT_EQ(read->jobName, "part");
            EXPECT_EQ(read->layerCount, 1234u);
        }
    }
}

TEST(SL1PrintInfoTests, UnwritableFolderIsReported) {
    TemporaryFolder temp;
    const std::filesystem::path missing = temp.Path() / "not" / "there";
    // The folder and its parent are both missing. Each writer reports failure, and none of them
    // creates the path, as the last check confirms.
    SL1PrintInfo info = normalInfo(missing);
    const auto& normal = ModeConfig(PrintMode::Normal);
    EXPECT_FALSE(info.WriteConfigIni(normal));
    EXPECT_FALSE(info.WriteConfigJson(normal));
    EXPECT_FALSE(info.WritePrusaSlicerIni(normal));
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace Voxelization
