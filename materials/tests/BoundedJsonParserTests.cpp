#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "base/tests/TestSupport.h"
#include "materials/BoundedJsonParser.h"
#include "materials/MaterialConfigJson.h"

using namespace Materials;

namespace {

std::string Arrays(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

std::string Objects(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += "{\"a\": ";
    text += "1";
    for (std::size_t i = 0; i < levels; ++i) text += "}";
    return text;
}

}  // namespace

// The outermost value is the first level; siblings and values closed again do not add up; the
// text is refused at the first level beyond the bound, wherever the deep value stands.
TEST(BoundedJsonParser, NestingIsBoundedLevelByLevel) {
    const std::size_t max = MaxJsonDepth;
    struct Case {
        const char* name;
        std::string text;
        bool refused;
    };
    const Case cases[] = {
        {"arrays at the bound", Arrays(max), false},
        {"objects at the bound", Objects(max), false},
        {"objects and arrays at the bound", "{\"a\": " + Arrays(max - 1) + "}", false},
        {"siblings each at the bound", "[" + Arrays(max - 1) + ", " + Arrays(max - 1) + "]", false},
        {"arrays one beyond", Arrays(max + 1), true},
        {"objects one beyond", Objects(max + 1), true},
        {"a later sibling beyond", "[1, {\"a\": [], \"b\": " + Arrays(max - 1) + "}]", true},
        {"200000 levels, members following",
         "{\"deep\": " + Arrays(200000) + ", \"a\": 1, \"b\": 2, \"c\": 3}", true},
        {"200000 levels never closed", std::string(200000, '['), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool fromStream : {false, true}) {
            std::istringstream stream(c.text);
            try {
                const nlohmann::ordered_json json =
                    fromStream ? ParseBoundedJson(stream) : ParseBoundedJson(c.text);
                EXPECT_FALSE(c.refused);
                EXPECT_EQ(json.dump(), nlohmann::ordered_json::parse(c.text).dump());
            } catch (const JsonTooDeep& error) {
                EXPECT_TRUE(c.refused);
                EXPECT_STREQ(error.what(), "the JSON text nests deeper than 100 levels");
            }
        }
    }
    // Everything else the library refuses stays its own refusal.
    EXPECT_THROW(ParseBoundedJson(Arrays(max) + " x"), nlohmann::ordered_json::parse_error);
}

// A materials file nested too deep and one larger than the reader takes are refused naming the
// file and the bound, the large one before it is read.
TEST(BoundedJsonParser, MaterialsFilesRefusedForDepthOrSizeNameTheFile) {
    TestSupport::TemporaryDirectory dir;
    const std::filesystem::path deep = dir.path / "deep.json";
    TestSupport::WriteFile(deep, "{\"materials\": [], \"x\": " + Arrays(200000) + "}");
    const std::filesystem::path large = dir.path / "large.json";
    TestSupport::WriteFile(large, "{\"materials\": []}");
    std::filesystem::resize_file(large, MaxConfigFileBytes + 1);  // sparse: no disk taken
    struct Case {
        std::filesystem::path file;
        std::string message;
    };
    const Case cases[] = {
        {deep, "\"" + deep.string() + "\": the JSON text nests deeper than 100 levels"},
        {large, "\"" + large.string() +
                    "\" holds 33554433 bytes, more than the 32 MiB a "
                    "materials file is read up to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        try {
            LoadMaterialConfig(c.file);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
    TestSupport::WriteFile(deep, "{\"materials\": [], \"x\": " + Arrays(MaxJsonDepth - 1) + "}");
    EXPECT_TRUE(LoadMaterialConfig(deep).materials.empty());
}
