/*
 * Checks how lists of printer profiles and templates are read from and written to JSON. It covers
 * a byte-exact round trip of a golden list, the kinds a property may take, and error messages that
 * carry JSON paths. It also covers range checks on voxel sizes, build volumes and colours, and the
 * FirstLoss report of what a rewrite would drop. The rest covers file-level rules: the size bound
 * on reading and writing, writing through symbolic links, unreadable files and short syntax-error
 * quotes. Most cases start from MinimalEntry, patch one member and compare the exception text that
 * ErrorText captures.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/tests/TestSupport.h"
#include "printer/ProfileJson.h"

using namespace Printer;
using UVec3 = std::array<std::uint64_t, 3>;
using IVec3 = std::array<std::int64_t, 3>;
using DVec3 = std::array<double, 3>;
using Json = nlohmann::ordered_json;

namespace {

// The exact text SaveProfiles must produce: four-space indentation, members in this order, a
// trailing newline, and each float written as the double of its float value. The first entry holds
// every property kind the reader keeps; the second has a negative tray corner, no materials and no
// properties member.
const char* const GoldenProfiles = R"json([
    {
        "uuid": "110cc0c0-d87b-414d-9efe-5a1b67429117",
        "manufacturer": "Prusa",
        "name": "SL1 (Büro)",
        "description": "Default printer profile",
        "location": "",
        "url": "http://127.0.0.1:8080",
        "voxelSize": [
            0.04724999889731407,
            0.04724999889731407,
            0.05000000074505806
        ],
        "buildVolume": {
            "min": [
                0.0,
                0.0,
                0.0
            ],
            "max": [
                120.95999908447266,
                68.04000091552734,
                150.0
            ]
        },
        "materialConfig": {
            "materials": [
                {
                    "manufacturer": "Prusa Polymers",
                    "name": "Prusament Resin Model Rich Black",
                    "friendlyName": "Black",
                    "displayColor": [
                        0.10000000149011612,
                        0.10000000149011612,
                        0.10000000149011612,
                        1.0
                    ],
                    "isSupport": true
                }
            ],
            "elephantFoot": {
                "heightMM": 0.5,
                "offsetMM": 2.0,
                "exponent": 1.0
            }
        },
        "properties": {
            "mode": "Fast",
            "count": 3,
            "ratio": 0.5,
            "offset": -4,
            "steps": [
                1,
                2,
                3
            ],
            "shift": [
                -1,
                -2,
                -3
            ],
            "scale": [
                1.0,
                2.5,
                3.0
            ]
        },
        "templateUuid": "3c1b1e92-8a8f-4b57-9a4a-1d0f5e3f2b61"
    },
    {
        "uuid": "a1",
        "manufacturer": "Quantica",
        "name": "Q",
        "description": "",
        "location": "",
        "url": "",
        "voxelSize": [
            0.08466669917106628,
            0.08466669917106628,
            0.027000000700354576
        ],
        "buildVolume": {
            "min": [
                -10.0,
                -20.5,
                0.0
            ],
            "max": [
                182.0,
                99.5,
                100.0
            ]
        },
        "materialConfig": {
            "materials": [],
            "elephantFoot": {
                "heightMM": 0.0,
                "offsetMM": 0.0,
                "exponent": 1.0
            }
        },
        "templateUuid": "9b35e1a4-e3a0-4829-935e-88a09db20568"
    }
]
)json";

using TempDir = TestSupport::TemporaryDirectory;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

// A minimal list element; patch members in or out per case.
Json MinimalEntry() {
    // Every member the reader requires and nothing more: no properties and no elephantFoot. The
    // voxel sizes and the 10 mm build volume lie inside the bounds that the range checks below
    // enforce.
    return Json::parse(R"({"uuid": "u", "manufacturer": "m", "name": "n", "description": "d",
        "location": "l", "url": "", "voxelSize": [0.1, 0.1, 0.1],
        "buildVolume": {"min": [0, 0, 0], "max": [10, 10, 10]},
        "materialConfig": {"materials": []}, "templateUuid": "t"})");
}

// Only Json::exception is caught, so an error of another type escapes and fails the test. Every
// reader error compared through this helper must therefore be one of the library's exception
// types.
std::string ErrorText(const std::function<void()>& action) {
    try {
        // When action throws nothing, the result is the text "no error", which the range-check
        // cases use as the expected result for accepted values.
        action();
    } catch (const Json::exception& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

// Loads the golden list, checks a sample of fields and property kinds, then saves it and requires
// the very same bytes.
TEST(ProfileJson, GoldenProfileListLoadsAndSavesByteIdentically) {
    TempDir dir;
    WriteFile(dir.path / "profiles.json", GoldenProfiles);
    const std::vector<Profile> profiles = LoadProfiles(dir.path / "profiles.json");
    ASSERT_EQ(profiles.size(), 2u);

    const Profile& sl1 = profiles[0];
    EXPECT_EQ(sl1.UUID(), "110cc0c0-d87b-414d-9efe-5a1b67429117");
    EXPECT_EQ(sl1.TemplateUUID(), "3c1b1e92-8a8f-4b57-9a4a-1d0f5e3f2b61");
    // Exact float equality holds because the JSON doubles are the float values widened, so
    // narrowing them back gives these floats.
    EXPECT_EQ(sl1.VoxelSize(), Eigen::Vector3f(0.04725f, 0.04725f, 0.05f));
    EXPECT_EQ(sl1.Tray().Size(), Eigen::Vector3f(120.96f, 68.04f, 150.0f));
    // No clipping of the elephant-foot offset inside a profile.
    EXPECT_EQ(sl1.MaterialConfig().elephantFoot.offsetMM, 2.0f);
    // GetKeyValue answers a pair of (found, value); here only the value is compared.
    EXPECT_EQ(sl1.GetKeyValue<std::string>("mode").second, "Fast");
    EXPECT_EQ(sl1.GetKeyValue<std::uint64_t>("count"), std::make_pair(true, std::uint64_t{3}));
    EXPECT_EQ(sl1.GetKeyValue<double>("ratio"), std::make_pair(true, 0.5));
    EXPECT_EQ(sl1.GetKeyValue<std::int64_t>("offset"), std::make_pair(true, std::int64_t{-4}));
    // Non-negative integers are readable as an unsigned vector and negative ones as a signed
    // vector.
    EXPECT_TRUE(sl1.GetKeyValue<UVec3>("steps").first);
    EXPECT_TRUE(sl1.GetKeyValue<IVec3>("shift").first);
    EXPECT_EQ(sl1.GetKeyValue<DVec3>("scale").second, (std::array<double, 3>{1.0, 2.5, 3.0}));
    // The tray position is the minimum corner of the build volume.
    EXPECT_EQ(profiles[1].Tray().Position(), Eigen::Vector3f(-10.0f, -20.5f, 0.0f));

    ASSERT_TRUE(SaveProfiles(profiles, dir.path / "saved.json"));
    // Byte identity requires both the member order, which the ordered Json type keeps, and the
    // number formatting to survive the round trip.
    EXPECT_EQ(ReadFile(dir.path / "saved.json"), GoldenProfiles);
}

// The golden entries without templateUuid form a template list, which must load and save
// unchanged.
TEST(ProfileJson, TemplatesRoundTripAndNeedNoTemplateUuid) {
    TempDir dir;
    Json list = Json::parse(GoldenProfiles);
    for (Json& entry : list) {
        entry.erase("templateUuid");
    }
    // Written with the saver's format, four-space indentation and a final newline, so the saved
    // file can be compared byte for byte.
    const std::string templatesText = list.dump(4) + "\n";
    WriteFile(dir.path / "templates.json", templatesText);
    const std::vector<ProfileTemplate> templates =
        LoadProfileTemplates(dir.path / "templates.json");
    ASSERT_EQ(templates.size(), 2u);
    // Templates carry a tray built from their build volume just as profiles do.
    EXPECT_EQ(templates[1].Tray().BuildVolume().max, Eigen::Vector3f(182.0f, 99.5f, 100.0f));
    ASSERT_TRUE(SaveProfileTemplates(templates, dir.path / "saved.json"));
    EXPECT_EQ(ReadFile(dir.path / "saved.json"), templatesText);

    // A profile list needs the template UUID.
    EXPECT_EQ(ErrorText([&] { LoadProfiles(dir.path / "templates.json"); }),
              "[json.exception.out_of_range.403] (/0) key 'templateUuid' not found");
}

// An empty array loads as no profiles and saves as "[]" plus a newline.
TEST(ProfileJson, EmptyListsAndNonArrays) {
    TempDir dir;
    WriteFile(dir.path / "empty.json", "[]");
    EXPECT_TRUE(LoadProfiles(dir.path / "empty.json").empty());
    ASSERT_TRUE(SaveProfiles({}, dir.path / "saved.json"));
    EXPECT_EQ(ReadFile(dir.path / "saved.json"), "[]\n");

    WriteFile(dir.path / "object.json", "{}");
    // A top-level object is refused with the library's type error; no path is given because the
    // error concerns the root.
    EXPECT_EQ(ErrorText([&] { LoadProfileTemplates(dir.path / "object.json"); }),
              "[json.exception.type_error.302] type must be array, but is object");
    // Saving into a folder that does not exist reports failure instead of throwing.
    EXPECT_FALSE(SaveProfiles({}, dir.path / "missing folder" / "profiles.json"));
}

// Keeps only strings, numbers and three-element vectors whose numbers share one kind; every other
// property is dropped with one warning each, in the entry's order.
TEST(ProfileJson, PropertyKindsFollowTheJsonToken) {
    TestSupport::LogCapture log;
    Json entry = MinimalEntry();
    entry["properties"] = Json::parse(R"({"flag": true, "nothing": null, "nested": {"a": 1},
        "mixed": [-1, 2, 3], "short": [1, 2], "signed": [-1, -2, -3], "written": [1, 2, 3],
        "big": 18446744073709551615, "exp": 1e3})");
    const Profile profile = ProfileFromJson(entry);
    // [-1, 2, 3] is dropped: the parser gives -1 as a signed number and 2 and 3 as unsigned ones,
    // so the three do not share a kind.
    EXPECT_FALSE(profile.GetKeyValue<IVec3>("mixed").first);
    EXPECT_TRUE(profile.GetKeyValue<IVec3>("signed").first);
    EXPECT_TRUE(profile.GetKeyValue<UVec3>("written").first);
    // The largest unsigned 64-bit number comes back as -1 when asked for as a signed one.
    EXPECT_EQ(profile.GetKeyValue<std::int64_t>("big"), std::make_pair(true, std::int64_t{-1}));
    EXPECT_EQ(profile.GetKeyValue<double>("exp"), std::make_pair(true, 1000.0));
    // Of nine properties the five warned about are dropped, leaving signed, written, big and exp.
    EXPECT_EQ(std::distance(profile.begin(), profile.end()), 4);

    const std::string prefix = "Warning: Parsing printer profile from JSON: Ignoring property ";
    const std::string suffix =
        " of unknown type. Properties can only be of type number, float, string or vector3 "
        "(number, float)";
    std::vector<std::string> expected;
    for (const char* key : {"flag", "nothing", "nested", "mixed", "short"}) {
        expected.push_back(prefix + key + suffix);
    }
    EXPECT_EQ(log.Lines(), expected);
}

// Properties set in code are written and then read back through text, where the parser may give a
// value another kind than the one it was set with.
TEST(ProfileJson, WrittenPropertiesReadBackWithTheirAlternatives) {
    Json entry = MinimalEntry();
    Profile profile = ProfileFromJson(entry);
    profile.SetKeyValue("signedFour", std::int64_t{4});
    profile.SetKeyValue("mixedVector", std::array<std::int64_t, 3>{-1, 2, 3});
    // The double vector is written as [1.0,2.0,3.0], which keeps it a float token on reading.
    profile.SetKeyValue("doubles", std::array<double, 3>{1, 2, 3});
    // The library writes a non-finite double as null, so this property does not survive a reread.
    profile.SetKeyValue("infinite", std::numeric_limits<double>::infinity());

    const Json written = ProfileDataToJson(profile);
    EXPECT_EQ(written["properties"].dump(),
              R"({"signedFour":4,"mixedVector":[-1,2,3],"doubles":[1.0,2.0,3.0],"infinite":null})");
    Json reread = Json::parse(written.dump());  // through text, as from a file
    // ProfileFromJson requires templateUuid, which the data written by ProfileDataToJson does not
    // carry.
    reread["templateUuid"] = "t";
    TestSupport::LogCapture log;
    const Profile back = ProfileFromJson(reread);
    // Written as 4, the value reads back as unsigned and is still found when asked for as a signed
    // number.
    EXPECT_EQ(back.GetKeyValue<std::uint64_t>("signedFour"),
              std::make_pair(true, std::uint64_t{4}));
    EXPECT_EQ(back.GetKeyValue<std::int64_t>("signedFour"), std::make_pair(true, std::int64_t{4}));
    EXPECT_FALSE(back.GetKeyValue<IVec3>("mixedVector").first);
    EXPECT_TRUE(back.GetKeyValue<DVec3>("doubles").first);
    EXPECT_FALSE(back.GetKeyValue<double>("infinite").first);
    // Two warnings: one for the mixed vector and one for the null that the infinity became.
    EXPECT_EQ(log.Lines().size(), 2u);
}

// An array of properties is keyed by index, "0", "1", and so on; a lone scalar is kept as one
// property.
TEST(ProfileJson, PropertiesGivenAsArrayOrScalar) {
    Json entry = MinimalEntry();
    entry["properties"] = Json::parse(R"(["a", 5])");
    const Profile fromArray = ProfileFromJson(entry);
    EXPECT_EQ(fromArray.GetKeyValue<std::string>("0").second, "a");
    EXPECT_EQ(fromArray.GetKeyValue<std::uint64_t>("1").second, 5u);
    entry["properties"] = "text";
    EXPECT_EQ(ProfileFromJson(entry).GetKeyValue<std::string>("").second, "text");
    // A null properties member gives no properties, and the writer then leaves the member out.
    entry["properties"] = nullptr;
    const Profile none = ProfileFromJson(entry);
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_FALSE(ProfileDataToJson(none).contains("properties"));
}

// The reader takes the first three elements of a vector, reads true as 1.0 and ignores a fourth
// value.
TEST(ProfileJson, ReaderTakesFirstThreeNumbersAndReportsPaths) {
    Json entry = MinimalEntry();
    entry["voxelSize"] = Json::parse("[0.5, 0.25, true, 99]");
    EXPECT_EQ(ProfileFromJson(entry).VoxelSize(), Eigen::Vector3f(0.5f, 0.25f, 1.0f));

    struct Case {
        const char* pointer;
        Json value;
        std::string expected;
    };
    // Each error names, in parentheses, the JSON pointer of the failing value, down to a member of
    // a material.
    const std::vector<Case> cases = {
        {"/voxelSize", Json::parse("[0.1, 0.1]"),
         "[json.exception.out_of_range.401] (/voxelSize) array index 2 is out of range"},
        {"/buildVolume/max", Json::parse("[1, 1]"),
         "[json.exception.out_of_range.401] (/buildVolume/max) array index 2 is out of range"},
        {"/url", 5, "[json.exception.type_error.302] (/url) type must be string, but is number"},
        {"/materialConfig/materials", Json::parse(R"([{"manufacturer": 1}])"),
         "[json.exception.type_error.302] (/materialConfig/materials/0/manufacturer) type must "
         "be string, but is number"},
        {"/templateUuid", Json::array(),
         "[json.exception.type_error.302] (/templateUuid) type must be string, but is array"},
    };
    for (const Case& c : cases) {
        Json broken = MinimalEntry();
        // Assigning through a JSON pointer replaces the value at that path, or creates it if it is
        // absent.
        broken[Json::json_pointer(c.pointer)] = c.value;
        EXPECT_EQ(ErrorText([&] { ProfileFromJson(broken); }), c.expected) << c.pointer;
    }
    // A missing top-level member is reported without a path in parentheses.
    Json missing = MinimalEntry();
    missing.erase("location");
    EXPECT_EQ(ErrorText([&] { ProfileFromJson(missing); }),
              "[json.exception.out_of_range.403] key 'location' not found");
}

// A list of 255 materials is refused as a whole with one logged error; the entry is still read.
TEST(ProfileJson, OverlongMaterialListLeavesTheEntryWithoutMaterials) {
    TestSupport::LogCapture log;
    Json entry = MinimalEntry();
    Json material = Json::parse(R"({"manufacturer": "M", "name": "N", "friendlyName": "F",
        "displayColor": [1, 1, 1, 1], "isSupport": false})");
    for (int i = 0; i < 255; ++i) {
        entry["materialConfig"]["materials"].push_back(material);
    }
    // The elephant-foot settings are given so the test can show they survive the refusal of the
    // list.
    entry["materialConfig"]["elephantFoot"] =
        Json::parse(R"({"heightMM": 0.5, "offsetMM": 0.25, "exponent": 2.0})");
    const ProfileTemplate entryTemplate = ProfileTemplateFromJson(entry);
    EXPECT_TRUE(entryTemplate.MaterialConfig().materials.empty());
    // The rest of the configuration is kept.
    EXPECT_EQ(entryTemplate.MaterialConfig().elephantFoot.offsetMM, 0.25f);
    EXPECT_EQ(entryTemplate.UUID(), "u");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{
                               "Error: A maximum of 255 materials allowed. Ignoring the new "
                               "list."});
}

// Values no file may hold are refused where they are read, with their field and JSON path, and
// nothing at the bounds is: voxel sizes the profile editor once offered load.
TEST(ProfileJson, VoxelSizesAndBuildVolumesOutsideAPrinterAreRefused) {
    // The same cases run against both ProfileFromJson and ProfileTemplateFromJson, so the two
    // readers must apply the same bounds.
    struct Case {
        const char* pointer;
        Json value;
        std::string expected;  // empty: accepted
    };
    // Voxel sizes must lie in [0.00254, 1000] mm. Build volume coordinates must lie in [-1000,
    // 1000] mm, and each side, max minus min, in [1, 1000] mm. For example, min z 20 with max z 10
    // gives a side of -10.
    const std::vector<Case> cases = {
        {"/voxelSize", Json::parse("[0, 0.1, 0.1]"),
         "[json.exception.out_of_range.406] (/voxelSize/0) voxel size x 0 mm is not between "
         "0.00254 and 1000 mm"},
        {"/voxelSize", Json::parse("[0.1, -0.05, 0.1]"),
         "[json.exception.out_of_range.406] (/voxelSize/1) voxel size y -0.05 mm is not between "
         "0.00254 and 1000 mm"},
        {"/voxelSize", Json::parse("[0.1, 0.1, 1e-4]"),
         "[json.exception.out_of_range.406] (/voxelSize/2) voxel size z 0.0001 mm is not "
         "between 0.00254 and 1000 mm"},
        {"/voxelSize", Json::parse("[1e39, 0.1, 0.1]"),
         "[json.exception.out_of_range.406] (/voxelSize/0) voxel size x 1e+39 mm is not between "
         "0.00254 and 1000 mm"},
        {"/voxelSize", Json::parse("[0.005, 1, 1.0]"), ""},
        {"/voxelSize", Json::array({static_cast<double>(25.4f / 10000.0f), 25.4, 1000.0}), ""},
        {"/voxelSize", Json::parse("[0.1, 0.0025, 0.1]"),
         "[json.exception.out_of_range.406] (/voxelSize/1) voxel size y 0.0025 mm is not "
         "between 0.00254 and 1000 mm"},
        {"/voxelSize", Json::parse("[0.1, 0.1, 1000.5]"),
         "[json.exception.out_of_range.406] (/voxelSize/2) voxel size z 1000.5 mm is not "
         "between 0.00254 and 1000 mm"},
        {"/buildVolume/max", Json::parse("[5000, 10, 10]"),
         "[json.exception.out_of_range.406] (/buildVolume/max/0) build volume max x 5000 mm is "
         "not between -1000 and 1000 mm"},
        {"/buildVolume/max", Json::parse("[10, 10, 1e6]"),
         "[json.exception.out_of_range.406] (/buildVolume/max/2) build volume max z 1000000.0 mm "
         "is not between -1000 and 1000 mm"},
        {"/buildVolume/min", Json::parse("[-1e39, 0, 0]"),
         "[json.exception.out_of_range.406] (/buildVolume/min/0) build volume min x -1e+39 mm "
         "is not between -1000 and 1000 mm"},
        {"/buildVolume/min", Json::parse("[-995, 0, 0]"),
         "[json.exception.out_of_range.406] (/buildVolume) build volume side x of 1005 mm is "
         "not between 1 and 1000 mm"},
        {"/buildVolume/min", Json::parse("[0, 10, 0]"),
         "[json.exception.out_of_range.406] (/buildVolume) build volume side y of 0 mm is not "
         "between 1 and 1000 mm"},
        {"/buildVolume/min", Json::parse("[0, 0, 20]"),
         "[json.exception.out_of_range.406] (/buildVolume) build volume side z of -10 mm is "
         "not between 1 and 1000 mm"},
        {"/buildVolume", Json::parse(R"({"min": [-500, -500, 9], "max": [500, 500, 1000]})"), ""},
        {"/materialConfig/materials",
         Json::parse(R"([{"manufacturer": "M", "name": "N", "friendlyName": "F",
             "displayColor": [1, 1e39, 1, 1], "isSupport": false}])"),
         "[json.exception.out_of_range.406] (/materialConfig/materials/0/displayColor/1) "
         "display colour value 1e+39 is not a finite 32-bit number"},
    };
    for (const Case& c : cases) {
        // Names the pointer and the patched value in any failure message, because several cases
        // share a pointer.
        SCOPED_TRACE(c.pointer + (" " + c.value.dump()));
        Json entry = MinimalEntry();
        entry[Json::json_pointer(c.pointer)] = c.value;
        const std::string expected = c.expected.empty() ? "no error" : c.expected;
        EXPECT_EQ(ErrorText([&] { ProfileFromJson(entry); }), expected);
        EXPECT_EQ(ErrorText([&] { ProfileTemplateFromJson(entry); }), expected);
    }
}

// The saver never writes what the next start would refuse: the old file stays instead.
TEST(ProfileJson, AListThatWouldNotReadBackIsNotWritten) {
    TempDir dir;
    const std::filesystem::path file = dir.path / "profiles.json";
    WriteFile(file, "[]\n");
    Profile profile = ProfileFromJson(MinimalEntry());
    profile.SetVoxelSize(Eigen::Vector3f(0.1f, 0.0f, 0.1f));
    TestSupport::LogCapture log;
    EXPECT_FALSE(SaveProfiles({profile}, file));
    EXPECT_EQ(ReadFile(file), "[]\n");
    ASSERT_EQ(log.Lines().size(), 1u);
    // rfind with start 0 is a prefix test. The logged error names the file, the profile's name and
    // uuid, and the reader's error with the list index in its path.
    EXPECT_EQ(log.Lines()[0].rfind("Error: Not writing " + file.string() +
                                       ": \"n\" (u) would "
                                       "not read back: [json.exception.out_of_range.406] "
                                       "(/0/voxelSize/1) voxel size y 0.0 mm",
                                   0),
              0u)
        << log.Lines()[0];
}

// What a rewrite from the entry read would drop or change, as a JSON pointer into the element.
TEST(ProfileJson, FirstLossNamesWhatARewriteDropsOrChanges) {
    // FirstLoss compares the element as read with its rewrite and gives the JSON pointer of the
    // first member dropped or changed, or an empty string when nothing is lost.
    const Json material = Json::parse(R"({"manufacturer": "M", "name": "N", "friendlyName": "F",
        "displayColor": [0.1, 0.2, 0.3, 1], "isSupport": false})");
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        std::string expected;
    };
    // Float rounding, a boolean for a number, null members and empty properties are not counted as
    // losses. Unknown members, extra vector elements and dropped properties are counted.
    const std::vector<Case> cases = {
        {"as the program writes it", [](Json&) {}, ""},
        {"decimals a float cannot hold", [](Json& e) { e["voxelSize"][0] = 0.123456789; }, ""},
        {"a boolean for a number", [](Json& e) { e["voxelSize"][2] = true; }, ""},
        {"members that hold nothing",
         [](Json& e) {
             // A member holding null and an empty properties object are both absent from the
             // rewrite, yet they count as no loss.
             e["comment"] = nullptr;
             e["properties"] = Json::object();
         },
         ""},
        {"an unknown member", [](Json& e) { e["comment"] = "mine"; }, "/comment"},
        {"a fourth voxel size", [](Json& e) { e["voxelSize"].push_back(0.1); }, "/voxelSize"},
        {"a list property",
         [](Json& e) { e["properties"] = Json::parse(R"({"mode": "Fast", "list": [1, 2]})"); },
         "/properties/list"},
        {"an object property",
         [](Json& e) { e["properties"] = Json::parse(R"({"a/b~": {"c": 1}, "n": 1})"); },
         "/properties/a~1b~0"},
        {"only unusable properties", [](Json& e) { e["properties"]["flag"] = true; },
         "/properties"},
        {"300 materials",
         [&](Json& e) {
             // 300 materials are refused as a list, so the loss is the whole materials member.
             for (int i = 0; i < 300; ++i) e["materialConfig"]["materials"].push_back(material);
         },
         "/materialConfig/materials"},
        {"an unknown member of a material",
         [&](Json& e) {
             Json extra = material;
             extra["batch"] = 7;
             e["materialConfig"]["materials"].push_back(extra);
         },
         "/materialConfig/materials/0/batch"},
    };
    TestSupport::LogCapture log;  // the warnings and errors of the reader
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json entry = MinimalEntry();
        c.edit(entry);
        entry = Json::parse(entry.dump());  // through text, as from a file
        EXPECT_EQ(FirstLoss(entry, ProfileToJson(ProfileFromJson(entry))), c.expected);
    }
    // Every element of the golden list rewrites without loss.
    const Json golden = Json::parse(GoldenProfiles);
    for (const Json& element : golden) {
        EXPECT_EQ(FirstLoss(element, ProfileToJson(ProfileFromJson(element))), "");
    }
}

// A file one byte above MaxListFileBytes is refused on its size alone. The message speaks of the
// size, not of the unfinished "[", which shows that the content was never parsed.
TEST(ProfileJson, ListFilesBeyondTheBoundAreRefusedUnread) {
    TempDir dir;
    const std::filesystem::path file = dir.path / "profiles.json";
    WriteFile(file, "[");
    // resize_file pads the file, so it reaches the size without writing the bytes.
    std::filesystem::resize_file(file, MaxListFileBytes + 1);
    try {
        LoadProfiles(file);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "\"" + file.string() +
                                    "\" is larger than 32 MiB; no list of printers is that large");
    }
}

// A list file that is a symbolic link stays one: the file it leads to is written.
TEST(ProfileJson, ListsAreWrittenThroughSymbolicLinks) {
    // Saving through a link must write the link's target and keep the link itself.
    TempDir dir;
    const std::filesystem::path target = dir.path / "kept" / "profiles.json";
    const std::filesystem::path link = dir.path / "profiles.json";
    WriteFile(target, "[]\n");
    std::filesystem::create_symlink(std::filesystem::path("kept") / "profiles.json", link);
    ASSERT_TRUE(SaveProfiles({ProfileFromJson(MinimalEntry())}, link));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(LoadProfiles(target).size(), 1u);
    // Only the target is left in its folder, so no temporary or backup file is left next to it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path / "kept"),
                            std::filesystem::directory_iterator()),
              1);
}

// The saver never writes a file larger than the reader takes: the next start would refuse it and
// every profile with it. The old file stays, and the reason is told.
TEST(ProfileJson, ListsLargerThanTheReaderTakesAreNotWritten) {
    // The saver measures the text before writing. A 33 MiB description, 33 << 20 = 34603008 bytes,
    // exceeds the 32 MiB read bound.
    TempDir dir;
    const std::filesystem::path file = dir.path / "profiles.json";
    WriteFile(file, "[]\n");
    Profile profile = ProfileFromJson(MinimalEntry());
    profile.SetDescription(std::string(33u << 20, 'd'));
    TestSupport::LogCapture log;
    // The result carries written and the reason. The same reason is logged with an "Error: "
    // prefix, and the result also converts to a truth value, as ASSERT_TRUE uses below.
    const ListWriteResult result = SaveProfiles({profile}, file);
    EXPECT_FALSE(result.written);
    EXPECT_EQ(result.failure.rfind("Not writing " + file.string() + ": the list would take ", 0),
              0u)
        << result.failure.substr(0, 200);
    EXPECT_NE(result.failure.find("more than the 32 MiB a list of printers is read up to"),
              std::string::npos)
        << result.failure.substr(0, 200);
    EXPECT_EQ(ReadFile(file), "[]\n");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Error: " + result.failure});

    // A 30 MiB description fits under the bound, is written and reads back whole.
    profile.SetDescription(std::string(30u << 20, 'd'));
    ASSERT_TRUE(SaveProfiles({profile}, file));
    EXPECT_EQ(LoadProfiles(file).at(0).Description().size(), 30u << 20);
}

// A file that cannot be read is refused naming it and the system's reason, not as a file that
// is not JSON.
TEST(ProfileJson, UnreadableListFilesNameTheFileAndTheReason) {
    TempDir dir;
    const std::filesystem::path file = dir.path / "profiles.json";
    WriteFile(file, "[]\n");
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::function<void()> before, after;
        std::string reason;
    };
    // The current descriptor limit is saved so the case that lowers it can restore it.
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    const auto withoutFileDescriptors = [&] {
        rlimit none = files;
        // With a soft limit of zero, every open fails, with the system's "Too many open files".
        none.rlim_cur = 0;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    };
    const auto permissions = [&](std::filesystem::perms perms) {
        std::filesystem::permissions(file, perms);
    };
    const Case cases[] = {
        {"missing", dir.path / "missing.json", [] {}, [] {}, "No such file or directory"},
        {"no file descriptors left", file, withoutFileDescriptors,
         [&] { setrlimit(RLIMIT_NOFILE, &files); }, "Too many open files"},
        {"no permission", file, [&] { permissions(std::filesystem::perms::none); },
         [&] { permissions(std::filesystem::perms::owner_all); }, "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whoever may read everything reads files without permission too.
        if (c.reason == "Permission denied" && geteuid() == 0) continue;
        std::string text = "no error";
        c.before();
        try {
            LoadProfiles(c.path);
        } catch (const std::exception& error) {
            text = error.what();
        }
        // The limit or the permissions are restored before the check, whether or not LoadProfiles
        // threw.
        c.after();
        // The message quotes the path and appends the system's text for the error.
        EXPECT_EQ(text, "\"" + c.path.string() + "\" cannot be read: " + c.reason);
    }
}

// What a syntax error quotes of the file is a short piece, wherever the file is broken.
TEST(ProfileJson, SyntaxErrorsQuoteAShortPieceOfTheFile) {
    // A 4 MiB run of x, 4u << 20 = 4194304 characters, placed where the parser fails or quotes
    // from.
    const std::string huge(4u << 20, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::string start;  // of the library's text, after the file's name
    };
    // Columns count the whole run. For the huge key, "[{\"" is 3 characters, then come 4194304
    // x's, a quote and a space, so the 1 is at column 4194310.
    const Case cases[] = {
        {"an unterminated string", "[{\"name\": \"" + huge,
         "[json.exception.parse_error.101] parse error at line 1, column 4194316: syntax error "
         "while parsing value - invalid string: missing closing quote; last read: "
         "'\"xxxxxxxx"},
        {"a control character in a string", "[{\"name\": \"" + huge + "\x01\"}]",
         "[json.exception.parse_error.101] parse error at line 1, column 4194316: syntax error "
         "while parsing value - invalid string: control character U+0001 (SOH) must be escaped "
         "to \\u0001; last read: '\"xxxxxxxx"},
        {"a huge key without a value", "[{\"" + huge + "\" 1}]",
         "[json.exception.parse_error.101] parse error at line 1, column 4194310: syntax error "
         "while parsing object separator - unexpected number literal; expected ':'"},
        {"a huge number", "[" + std::string(4u << 20, '1') + ".5]",
         "[json.exception.out_of_range.406] number overflow parsing '1111"},
        {"text after the list", "[] " + huge,
         "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error "
         "while parsing value - invalid literal; last read: '[] x'; expected end of input"},
    };
    TempDir dir;
    const std::filesystem::path file = dir.path / "profiles.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, c.text);
        std::string text = "no error";
        try {
            LoadProfiles(file);
        } catch (const std::exception& error) {
            text = error.what();
        }
        const std::string prefix = "\"" + file.string() + "\" is not a list of printers: ";
        // The message begins with the file's name and the library's text, up to its first quoted
        // characters.
        EXPECT_EQ(text.rfind(prefix + c.start, 0), 0u) << text.substr(0, 400);
        // At most 300 characters follow the prefix, so the quoted part of the file is cut short
        // however large the broken piece is.
        EXPECT_LE(text.size(), prefix.size() + 300) << text.substr(0, 400);
    }
}
