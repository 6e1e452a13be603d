/*
 * Checks how material configurations are read from and written to JSON. A golden text must load
 * into the expected values and be written back byte for byte, an absent elephant-foot block gets
 * defaults, and an offset above 1 mm is clipped with one logged warning. Unknown members and extra
 * colour entries are dropped, and malformed input fails with a library exception that names the
 * JSON pointer of the bad value. Three local helpers run text through streams, so parsing and
 * writing are tested apart from files. File loading and saving use a temporary folder, and a save
 * that throws must leave the existing file untouched.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/tests/TestSupport.h"
#include "materials/MaterialConfigJson.h"

using namespace Materials;

namespace {

// Written by the program itself: four-space indent, member order fixed, floats widened to
// double, non-ASCII text unescaped.
const char* const GoldenConfig = R"json({
    "materials": [
        {
            "manufacturer": "Prusa Polymers",
            "name": "Prusament Resin Model Bright Cyan",
            "friendlyName": "Cyan (türkis)",
            "displayColor": [
                0.10000000149011612,
                0.8960999846458435,
                0.9750000238418579,
                1.0
            ],
            "isSupport": false
        },
        {
            "manufacturer": "Stratasys",
            "name": "SUP706",
            "friendlyName": "Support",
            "displayColor": [
                0.0,
                0.5,
                0.25,
                0.20000000298023224
            ],
            "isSupport": true
        }
    ],
    "elephantFoot": {
        "heightMM": 0.30000001192092896,
        "offsetMM": -0.5,
        "exponent": 2.0
    }
}
)json";

using TempDir = TestSupport::TemporaryDirectory;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

// Wraps the text in a stream so the stream reader under test is used. That reader clips the
// elephant-foot offset, unlike the bare element conversion checked further down, and any failure
// comes out as the library's exception.
MaterialConfig Parse(const std::string& text) {
    std::istringstream stream(text);
    return MaterialConfigFromJson(stream);
}

// Returns the whole text the writer emits, so tests can compare exact bytes, including the
// indentation and the trailing newline.
std::string Write(const MaterialConfig& config) {
    std::ostringstream stream;
    MaterialConfigToJson(config, stream);
    return stream.str();
}

// Turns a failed parse into its message text so cases can compare whole messages. Every nlohmann
// exception kind (parse, type, out of range) is caught here, while any other exception propagates.
// A parse that succeeds returns "no error", so a case that should have failed shows up as a
// mismatch rather than going unnoticed.
std::string ReadError(const std::string& text) {
    try {
        Parse(text);
    } catch (const nlohmann::ordered_json::exception& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

// Loads through the file reader and saves through the file writer, then repeats the check on a
// stream round trip. Comparing displayColor with float literals works because each golden double
// is the exact widening of a float: 0.1f widens to 0.10000000149011612.
TEST(MaterialConfigJson, GoldenFileLoadsAndSavesByteIdentically) {
    TempDir dir;
    WriteFile(dir.path / "golden.json", GoldenConfig);
    const MaterialConfig config = LoadMaterialConfig(dir.path / "golden.json");

    ASSERT_EQ(config.materials.size(), 2u);
    EXPECT_EQ(config.materials[0].friendlyName, "Cyan (türkis)");
    EXPECT_EQ(config.materials[0].displayColor, Eigen::Vector4f(0.1f, 0.8961f, 0.975f, 1.0f));
    EXPECT_TRUE(config.materials[1].isSupport);
    // Negative offsets pass unchanged; only offsets above 1 mm are limited.
    EXPECT_EQ(config.elephantFoot.offsetMM, -0.5f);
    EXPECT_EQ(config.elephantFoot.exponent, 2.0f);

    ASSERT_TRUE(SaveMaterialConfig(config, dir.path / "saved.json"));
    EXPECT_EQ(ReadFile(dir.path / "saved.json"), GoldenConfig);
    // Write, then parse, then write again must give the same text, so the writer's output is a
    // fixed point of reading it back.
    EXPECT_EQ(Write(Parse(Write(config))), GoldenConfig);
}

// A file with only the material list gets height 0, offset 0 and exponent 1. The writer still
// emits the elephantFoot block, in the fixed member order, even though the input had none.
TEST(MaterialConfigJson, EmptyListWithoutElephantFootGetsDefaultsAndWritesThem) {
    const MaterialConfig config = Parse(R"({"materials": []})");
    EXPECT_TRUE(config.materials.empty());
    EXPECT_EQ(config.elephantFoot.heightMM, 0.0f);
    EXPECT_EQ(config.elephantFoot.offsetMM, 0.0f);
    EXPECT_EQ(config.elephantFoot.exponent, 1.0f);
    EXPECT_EQ(Write(config),
              "{\n    \"materials\": [],\n    \"elephantFoot\": {\n"
              "        \"heightMM\": 0.0,\n        \"offsetMM\": 0.0,\n"
              "        \"exponent\": 1.0\n    }\n}\n");
}

// Clipping belongs to the stream reader. The first parse clips 1.5 to 1.0 and logs a warning, the
// parse at exactly 1 mm logs nothing, so exactly one warning line is expected. The direct
// get<MaterialConfig>() keeps 1.5.
TEST(MaterialConfigJson, OffsetAboveOneMillimetreIsClippedWithOneWarning) {
    TestSupport::LogCapture log;
    const MaterialConfig config = Parse(
        R"({"materials": [], "elephantFoot": {"heightMM": 0.2, "offsetMM": 1.5, "exponent": 2}})");
    EXPECT_EQ(config.elephantFoot.offsetMM, 1.0f);
    EXPECT_EQ(config.elephantFoot.heightMM, 0.2f);
    EXPECT_EQ(config.elephantFoot.exponent, 2.0f);
    // Exactly 1 mm is allowed.
    Parse(R"({"materials": [], "elephantFoot": {"heightMM": 0, "offsetMM": 1, "exponent": 1}})");
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{
                  "Warning: Elephant Foot Compensation is only supported with a maximum offset "
                  "of 1mm to the outside. Clipping the setting to 1mm."});

    // The element conversion alone (as used inside printer profiles) keeps the value.
    const auto json = nlohmann::ordered_json::parse(
        R"({"materials": [], "elephantFoot": {"heightMM": 0.2, "offsetMM": 1.5, "exponent": 2}})");
    EXPECT_EQ(json.get<MaterialConfig>().elephantFoot.offsetMM, 1.5f);
}

// A boolean is accepted where a number is expected: true reads as 1 and false as 0. A fifth colour
// entry is ignored. Unknown members are skipped on reading and are not written out again, so a
// save drops them.
TEST(MaterialConfigJson, LenientWhereNumbersAndUnknownMembersAreConcerned) {
    const MaterialConfig config = Parse(R"({
        "comment": "ignored",
        "materials": [{"manufacturer": "A", "name": "B", "friendlyName": "C", "extra": [1, 2],
                       "displayColor": [1, 0, 0, 1, 5], "isSupport": false}],
        "elephantFoot": {"heightMM": true, "offsetMM": false, "exponent": 3, "unit": "mm"}})");
    ASSERT_EQ(config.materials.size(), 1u);
    EXPECT_EQ(config.materials[0].displayColor, Eigen::Vector4f(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(config.elephantFoot.heightMM, 1.0f);
    EXPECT_EQ(config.elephantFoot.offsetMM, 0.0f);
    const std::string written = Write(config);
    EXPECT_EQ(written.find("extra"), std::string::npos);
    EXPECT_EQ(written.find("comment"), std::string::npos);
    EXPECT_EQ(written.find("unit"), std::string::npos);
}

// Each case gives the exact exception text: the library's id, then the JSON pointer of the failing
// value in brackets, then the reason. A top-level failure carries no pointer. With name 7, the
// error concerns name even though friendlyName is also missing, so name is checked first. Range
// failures use id 406, with bounds 0 to 1000 for height and exponent and -1000 to 1000 for offset.
// Values are printed as the library prints numbers, so -2e3 appears as -2000.0 and 1e30 as 1e+30.
TEST(MaterialConfigJson, MalformedInputFailsWithTheJsonPathOfTheOffendingValue) {
    const std::string material =
        R"("manufacturer": "A", "name": "B", "friendlyName": "C", "displayColor": [1, 0, 0, 1])";
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"materials": [{)" + material + R"(, "isSupport": 1}]})",
         "[json.exception.type_error.302] (/materials/0/isSupport) type must be boolean, but is "
         "number"},
        {R"({"materials": [{"manufacturer": "A", "name": 7}]})",
         "[json.exception.type_error.302] (/materials/0/name) type must be string, but is "
         "number"},
        {R"({"materials": [{"manufacturer": "A", "name": "B", "friendlyName": "C",
             "displayColor": [1, 0, 0], "isSupport": true}]})",
         "[json.exception.out_of_range.401] (/materials/0/displayColor) array index 3 is out of "
         "range"},
        {R"({"materials": [{"manufacturer": "A", "name": "B", "friendlyName": "C",
             "displayColor": [1, 0, "red", 1], "isSupport": true}]})",
         "[json.exception.type_error.302] (/materials/0/displayColor/2) type must be number, but "
         "is string"},
        {R"({"materials": [{)" + material + R"(}]})",
         "[json.exception.out_of_range.403] (/materials/0) key 'isSupport' not found"},
        {R"({"materials": [], "elephantFoot": {"heightMM": 0.2, "offsetMM": 0.1}})",
         "[json.exception.out_of_range.403] (/elephantFoot) key 'exponent' not found"},
        // Elephant-foot values no print can use: a negative height or exponent, an offset beyond
        // any tray, a height no layer reaches.
        {R"({"materials": [], "elephantFoot": {"heightMM": -0.2, "offsetMM": 0.1, "exponent": 1}})",
         "[json.exception.out_of_range.406] (/elephantFoot/heightMM) elephant-foot value -0.2 is "
         "not between 0 and 1000"},
        {R"({"materials": [], "elephantFoot": {"heightMM": 1e30, "offsetMM": 0.1, "exponent": 1}})",
         "[json.exception.out_of_range.406] (/elephantFoot/heightMM) elephant-foot value 1e+30 is "
         "not between 0 and 1000"},
        {R"({"materials": [], "elephantFoot": {"heightMM": 1, "offsetMM": -2e3, "exponent": 1}})",
         "[json.exception.out_of_range.406] (/elephantFoot/offsetMM) elephant-foot value -2000.0 "
         "is not between -1000 and 1000"},
        {R"({"materials": [], "elephantFoot": {"heightMM": 1, "offsetMM": 0.1, "exponent": -2}})",
         "[json.exception.out_of_range.406] (/elephantFoot/exponent) elephant-foot value -2 is "
         "not between 0 and 1000"},
        {R"({"materials": {"first": {}}})",
         "[json.exception.type_error.302] (/materials) type must be array, but is object"},
        {R"({"material": []})", "[json.exception.out_of_range.403] key 'materials' not found"},
        {R"([{"materials": []}])", "[json.exception.type_error.304] cannot use at() with array"},
        {R"({"materials": ["x"]})",
         "[json.exception.type_error.304] (/materials/0) cannot use at() with string"},
    };
    // Each mismatch is reported together with its input text, so the failing case can be
    // identified.
    for (const Case& c : cases) {
        EXPECT_EQ(ReadError(c.text), c.expected) << c.text;
    }
}

// A line comment, text after the closing brace, a truncated array and empty input all fail as
// parse_error 101, so the reader does not accept comments. A missing file fails the same way, with
// "unexpected end of input", rather than reading as an empty configuration.
TEST(MaterialConfigJson, SyntaxErrorsCommentsTrailingTextAndMissingFilesAreParseErrors) {
    for (const std::string text : {R"({"materials": [] // none
})",
                                   R"({"materials": []} {})", R"({"materials": [)", ""}) {
        EXPECT_NE(ReadError(text).find("[json.exception.parse_error.101]"), std::string::npos)
            << text;
    }
    TempDir dir;
    try {
        LoadMaterialConfig(dir.path / "missing.json");
        FAIL() << "a missing file must not read as a configuration";
    } catch (const nlohmann::ordered_json::parse_error& error) {
        EXPECT_NE(std::string(error.what()).find("unexpected end of input"), std::string::npos)
            << error.what();
    }
}

// Covers two failures. Saving into a folder that does not exist returns false without throwing. A
// name holding a byte that is not valid UTF-8 makes the writer throw type_error; the existing
// target must then still hold the golden text, with nothing else beside it.
TEST(MaterialConfigJson, FailedSaveReportsFailureAndKeepsTheExistingFile) {
    TempDir dir;
    MaterialConfig config = Parse(GoldenConfig);
    EXPECT_FALSE(SaveMaterialConfig(config, dir.path / "no such folder" / "materials.json"));

    const auto target = dir.path / "materials.json";
    WriteFile(target, GoldenConfig);
    config.materials[0].name = "broken \xff text";  // not UTF-8: the writer refuses it
    EXPECT_THROW(SaveMaterialConfig(config, target), nlohmann::ordered_json::type_error);
    EXPECT_EQ(ReadFile(target), GoldenConfig);
    // Counting every directory entry catches a leftover temporary file, whatever its name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file may be left behind";
}
