#include <gtest/gtest.h>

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
    return Json::parse(R"({"uuid": "u", "manufacturer": "m", "name": "n", "description": "d",
        "location": "l", "url": "", "voxelSize": [0.1, 0.1, 0.1],
        "buildVolume": {"min": [0, 0, 0], "max": [10, 10, 10]},
        "materialConfig": {"materials": []}, "templateUuid": "t"})");
}

std::string ErrorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const Json::exception& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST(ProfileJson, GoldenProfileListLoadsAndSavesByteIdentically) {
    TempDir dir;
    WriteFile(dir.path / "profiles.json", GoldenProfiles);
    const std::vector<Profile> profiles = LoadProfiles(dir.path / "profiles.json");
    ASSERT_EQ(profiles.size(), 2u);

    const Profile& sl1 = profiles[0];
    EXPECT_EQ(sl1.UUID(), "110cc0c0-d87b-414d-9efe-5a1b67429117");
    EXPECT_EQ(sl1.TemplateUUID(), "3c1b1e92-8a8f-4b57-9a4a-1d0f5e3f2b61");
    EXPECT_EQ(sl1.VoxelSize(), Eigen::Vector3f(0.04725f, 0.04725f, 0.05f));
    EXPECT_EQ(sl1.Tray().Size(), Eigen::Vector3f(120.96f, 68.04f, 150.0f));
    // No clipping of the elephant-foot offset inside a profile.
    EXPECT_EQ(sl1.MaterialConfig().elephantFoot.offsetMM, 2.0f);
    EXPECT_EQ(sl1.GetKeyValue<std::string>("mode").second, "Fast");
    EXPECT_EQ(sl1.GetKeyValue<std::uint64_t>("count"), std::make_pair(true, std::uint64_t{3}));
    EXPECT_EQ(sl1.GetKeyValue<double>("ratio"), std::make_pair(true, 0.5));
    EXPECT_EQ(sl1.GetKeyValue<std::int64_t>("offset"), std::make_pair(true, std::int64_t{-4}));
    EXPECT_TRUE(sl1.GetKeyValue<UVec3>("steps").first);
    EXPECT_TRUE(sl1.GetKeyValue<IVec3>("shift").first);
    EXPECT_EQ(sl1.GetKeyValue<DVec3>("scale").second, (std::array<double, 3>{1.0, 2.5, 3.0}));
    EXPECT_EQ(profiles[1].Tray().Position(), Eigen::Vector3f(-10.0f, -20.5f, 0.0f));

    ASSERT_TRUE(SaveProfiles(profiles, dir.path / "saved.json"));
    EXPECT_EQ(ReadFile(dir.path / "saved.json"), GoldenProfiles);
}

TEST(ProfileJson, TemplatesRoundTripAndNeedNoTemplateUuid) {
    TempDir dir;
    Json list = Json::parse(GoldenProfiles);
    for (Json& entry : list) {
        entry.erase("templateUuid");
    }
    const std::string templatesText = list.dump(4) + "\n";
    WriteFile(dir.path / "templates.json", templatesText);
    const std::vector<ProfileTemplate> templates =
        LoadProfileTemplates(dir.path / "templates.json");
    ASSERT_EQ(templates.size(), 2u);
    EXPECT_EQ(templates[1].Tray().BuildVolume().max, Eigen::Vector3f(182.0f, 99.5f, 100.0f));
    ASSERT_TRUE(SaveProfileTemplates(templates, dir.path / "saved.json"));
    EXPECT_EQ(ReadFile(dir.path / "saved.json"), templatesText);

    // A profile list needs the template UUID.
    EXPECT_EQ(ErrorText([&] { LoadProfiles(dir.path / "templates.json"); }),
              "[json.exception.out_of_range.403] (/0) key 'templateUuid' not found");
}

TEST(ProfileJson, EmptyListsAndNonArrays) {
    TempDir dir;
    WriteFile(dir.path / "empty.json", "[]");
    EXPECT_TRUE(LoadProfiles(dir.path / "empty.json").empty());
    ASSERT_TRUE(SaveProfiles({}, dir.path / "saved.json"));
    EXPECT_EQ(ReadFile(dir.path / "saved.json"), "[]\n");

    WriteFile(dir.path / "object.json", "{}");
    EXPECT_EQ(ErrorText([&] { LoadProfileTemplates(dir.path / "object.json"); }),
              "[json.exception.type_error.302] type must be array, but is object");
    EXPECT_NE(ErrorText([&] {
                  LoadProfileTemplates(dir.path / "missing.json");
              }).find("[json.exception.parse_error.101]"),
              std::string::npos);
    EXPECT_FALSE(SaveProfiles({}, dir.path / "missing folder" / "profiles.json"));
}

TEST(ProfileJson, PropertyKindsFollowTheJsonToken) {
    TestSupport::LogCapture log;
    Json entry = MinimalEntry();
    entry["properties"] = Json::parse(R"({"flag": true, "nothing": null, "nested": {"a": 1},
        "mixed": [-1, 2, 3], "short": [1, 2], "signed": [-1, -2, -3], "written": [1, 2, 3],
        "big": 18446744073709551615, "exp": 1e3})");
    const Profile profile = ProfileFromJson(entry);
    EXPECT_FALSE(profile.GetKeyValue<IVec3>("mixed").first);
    EXPECT_TRUE(profile.GetKeyValue<IVec3>("signed").first);
    EXPECT_TRUE(profile.GetKeyValue<UVec3>("written").first);
    EXPECT_EQ(profile.GetKeyValue<std::int64_t>("big"), std::make_pair(true, std::int64_t{-1}));
    EXPECT_EQ(profile.GetKeyValue<double>("exp"), std::make_pair(true, 1000.0));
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

TEST(ProfileJson, WrittenPropertiesReadBackWithTheirAlternatives) {
    Json entry = MinimalEntry();
    Profile profile = ProfileFromJson(entry);
    profile.SetKeyValue("signedFour", std::int64_t{4});
    profile.SetKeyValue("mixedVector", std::array<std::int64_t, 3>{-1, 2, 3});
    profile.SetKeyValue("doubles", std::array<double, 3>{1, 2, 3});
    profile.SetKeyValue("infinite", std::numeric_limits<double>::infinity());

    const Json written = ProfileDataToJson(profile);
    EXPECT_EQ(written["properties"].dump(),
              R"({"signedFour":4,"mixedVector":[-1,2,3],"doubles":[1.0,2.0,3.0],"infinite":null})");
    Json reread = Json::parse(written.dump());  // through text, as from a file
    reread["templateUuid"] = "t";
    TestSupport::LogCapture log;
    const Profile back = ProfileFromJson(reread);
    EXPECT_EQ(back.GetKeyValue<std::uint64_t>("signedFour"),
              std::make_pair(true, std::uint64_t{4}));
    EXPECT_EQ(back.GetKeyValue<std::int64_t>("signedFour"), std::make_pair(true, std::int64_t{4}));
    EXPECT_FALSE(back.GetKeyValue<IVec3>("mixedVector").first);
    EXPECT_TRUE(back.GetKeyValue<DVec3>("doubles").first);
    EXPECT_FALSE(back.GetKeyValue<double>("infinite").first);
    EXPECT_EQ(log.Lines().size(), 2u);
}

TEST(ProfileJson, PropertiesGivenAsArrayOrScalar) {
    Json entry = MinimalEntry();
    entry["properties"] = Json::parse(R"(["a", 5])");
    const Profile fromArray = ProfileFromJson(entry);
    EXPECT_EQ(fromArray.GetKeyValue<std::string>("0").second, "a");
    EXPECT_EQ(fromArray.GetKeyValue<std::uint64_t>("1").second, 5u);
    entry["properties"] = "text";
    EXPECT_EQ(ProfileFromJson(entry).GetKeyValue<std::string>("").second, "text");
    entry["properties"] = nullptr;
    const Profile none = ProfileFromJson(entry);
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_FALSE(ProfileDataToJson(none).contains("properties"));
}

TEST(ProfileJson, ReaderTakesFirstThreeNumbersAndReportsPaths) {
    Json entry = MinimalEntry();
    entry["voxelSize"] = Json::parse("[0.5, 0.25, true, 99]");
    EXPECT_EQ(ProfileFromJson(entry).VoxelSize(), Eigen::Vector3f(0.5f, 0.25f, 1.0f));

    struct Case {
        const char* pointer;
        Json value;
        std::string expected;
    };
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
        broken[Json::json_pointer(c.pointer)] = c.value;
        EXPECT_EQ(ErrorText([&] { ProfileFromJson(broken); }), c.expected) << c.pointer;
    }
    Json missing = MinimalEntry();
    missing.erase("location");
    EXPECT_EQ(ErrorText([&] { ProfileFromJson(missing); }),
              "[json.exception.out_of_range.403] key 'location' not found");
}

TEST(ProfileJson, OverlongMaterialListLeavesTheEntryWithoutMaterials) {
    TestSupport::LogCapture log;
    Json entry = MinimalEntry();
    Json material = Json::parse(R"({"manufacturer": "M", "name": "N", "friendlyName": "F",
        "displayColor": [1, 1, 1, 1], "isSupport": false})");
    for (int i = 0; i < 255; ++i) {
        entry["materialConfig"]["materials"].push_back(material);
    }
    const ProfileTemplate entryTemplate = ProfileTemplateFromJson(entry);
    EXPECT_TRUE(entryTemplate.MaterialConfig().materials.empty());
    EXPECT_EQ(entryTemplate.UUID(), "u");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{
                               "Error: A maximum of 255 materials allowed. Ignoring the new "
                               "list."});
}
