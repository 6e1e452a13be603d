// Every reader of JSON text from outside, driven as the program drives it: a project's materials
// configuration, the user's profiles and templates at start, a materials file. Text nested as
// deep as Materials::MaxJsonDepth is taken; deeper text is refused naming the file and the bound
// instead of overflowing the stack.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/StringUtils.h"
#include "controller/PrinterProfileStore.h"
#include "controller/tests/ControllerTestSupport.h"
#include "materials/BoundedJsonParser.h"
#include "materials/MaterialConfigJson.h"
#include "printer/ProfileJson.h"
#include "project/ProjectFormat.h"
#include "threemf/ThreeMFReader.h"
#include "threemf/tests/ThreeMFTestFiles.h"

namespace {

using namespace ControllerTest;
using Json = nlohmann::ordered_json;

// The JSON text of value with its string "@deep@" replaced by arrays nested levels deep.
std::string Deepened(const Json& value, std::size_t levels) {
    return Base::ReplaceString(value.dump(), "\"@deep@\"",
                               std::string(levels, '[') + std::string(levels, ']'));
}

// Members after the deep one: the object grows after the deep value is in place, which moves it.
Json WithDeepMember(const Json& object) {
    Json result = Json::object({{"deep", "@deep@"}});
    for (const auto& [key, value] : object.items()) result[key] = value;
    for (int i = 0; i < 8; ++i) result["later" + std::to_string(i)] = i;
    return result;
}

std::string XmlEscaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '"')
            escaped += "&quot;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '&')
            escaped += "&amp;";
        else
            escaped += c;
    }
    return escaped;
}

class NestedJsonTests : public ::testing::Test {
protected:
    void SetUp() override { controller.Initialize(); }
    void TearDown() override { controller.Shutdown(); }

    fs::path builtIn() const { return folders.data() / "printers" / "templates.json"; }

    ProgramFolders folders;
    Controller::Controller controller;
};

TEST_F(NestedJsonTests, EveryReaderRefusesTextNestedBeyondTheBoundNamingTheFile) {
    std::ostringstream configText;
    Materials::MaterialConfigToJson(TestMaterials(2), configText);
    const Json config = WithDeepMember(Json::parse(configText.str()));
    Json entry = Printer::ReadListFile(builtIn()).at(0);
    entry["properties"] = WithDeepMember(Json::object());
    Json userTemplate = entry;
    userTemplate["uuid"] = "user-template";
    Json profile = entry;
    profile["uuid"] = "user-profile";
    profile["templateUuid"] = entry["uuid"];

    // A reader writes its file with the deep member nested to the given levels and reads it:
    // an empty text when it takes the file, the refusal otherwise.
    struct Reader {
        const char* name;
        fs::path file;
        std::size_t outerLevels;  // around the deep member
        std::function<void(const fs::path& file, std::size_t levels)> write;
        std::function<std::string(const fs::path& file)> read;
    };
    const auto readStore = [&](const fs::path&) -> std::string {
        try {
            Controller::PrinterProfileStore store(builtIn(), folders.printers());
        } catch (const std::exception& error) {
            return error.what();
        }
        return std::string();
    };
    const auto writeList = [](const Json& element) {
        return [element](const fs::path& file, std::size_t levels) {
            TestSupport::WriteFile(file, Deepened(Json::array({element}), levels));
        };
    };
    const Reader readers[] = {
        {"project", folders.path() / "deep.3mf", 1,
         [&](const fs::path& file, std::size_t levels) {
             ThreeMFTest::WriteModelPackage(
                 file,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
                 "xmlns=\"" +
                     std::string(ThreeMF::CoreNamespace) + "\" xmlns:lm=\"" +
                     std::string(Project::LumetraNamespace) +
                     "\"><metadata name=\"lm:MaterialConfig\">" +
                     XmlEscaped(Deepened(config, levels)) +
                     "</metadata><resources><object id=\"1\" name=\"cube\" "
                     "type=\"model\">" +
                     ThreeMFTest::CubeMeshXml(2) +
                     "</object></resources><build><item objectid=\"1\"/></build></model>");
         },
         [&](const fs::path& file) -> std::string {
             Base::Job open = controller.OpenProject({file, nullptr}, nullptr, nullptr, nullptr);
             RunToEnd(open);
             return open.GetStatus() == Base::JobStatus::Completed ? std::string()
                                                                   : open.GetMessage();
         }},
        {"profiles", folders.printers() / "profiles.json", 3, writeList(profile), readStore},
        {"templates", folders.printers() / "templates.json", 3, writeList(userTemplate), readStore},
        {"materials file", folders.path() / "materials.json", 1,
         [&](const fs::path& file, std::size_t levels) {
             TestSupport::WriteFile(file, Deepened(config, levels));
         },
         [](const fs::path& file) -> std::string {
             try {
                 Materials::LoadMaterialConfig(file);
             } catch (const std::exception& error) {
                 return error.what();
             }
             return std::string();
         }},
    };
    const std::string tooDeep = "the JSON text nests deeper than 100 levels";
    for (const Reader& reader : readers) {
        for (const std::size_t depth :
             {Materials::MaxJsonDepth, Materials::MaxJsonDepth + 1, std::size_t{200000}}) {
            SCOPED_TRACE(std::string(reader.name) + ", " + std::to_string(depth) + " levels");
            fs::remove_all(folders.printers());
            fs::create_directories(folders.printers());
            reader.write(reader.file, depth - reader.outerLevels);
            const std::string refusal = reader.read(reader.file);
            if (depth == Materials::MaxJsonDepth) {
                EXPECT_EQ(refusal, "");
            } else {
                EXPECT_NE(refusal.find(reader.file.string()), std::string::npos) << refusal;
                EXPECT_NE(refusal.find(tooDeep), std::string::npos) << refusal;
            }
        }
    }
}

}  // namespace
