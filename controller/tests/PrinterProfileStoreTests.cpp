#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "controller/PrinterProfileStore.h"
#include "controller/tests/ControllerTestSupport.h"
#include "printer/ProfileJson.h"

namespace {

using namespace ControllerTest;
using Controller::PrinterProfileStore;

constexpr const char* SL1Template = "173a6a37-462f-445f-a07c-5d5184fda108";
constexpr const char* DefaultUuid = PrinterProfileStore::DefaultProfileUuid;

class PrinterProfileStoreTests : public ::testing::Test {
protected:
    fs::path builtIn() const { return folders.data() / "printers" / "templates.json"; }
    fs::path profilesFile() const { return folders.printers() / "profiles.json"; }
    fs::path templatesFile() const { return folders.printers() / "templates.json"; }

    Printer::ProfileTemplate shippedTemplate(const std::string& uuid) const {
        for (auto& entry : Printer::LoadProfileTemplates(builtIn())) {
            if (entry.UUID() == uuid) return entry;
        }
        throw std::runtime_error("no template " + uuid);
    }
    Printer::Profile profile(const std::string& uuid, const std::string& templateUuid,
                             const std::string& name) const {
        Printer::ProfileTemplate source = shippedTemplate(SL1Template);
        source.SetUUID(templateUuid);
        Printer::Profile made(source);
        made.SetUUID(uuid);
        made.SetName(name);
        return made;
    }
    // The UUIDs of profiles.json in file order.
    std::vector<std::string> savedProfiles() const {
        std::vector<std::string> uuids;
        for (const auto& entry : Printer::LoadProfiles(profilesFile()))
            uuids.push_back(entry.UUID());
        return uuids;
    }
    static void touchLater(const fs::path& file) {
        fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    }

    ProgramFolders folders;
};

TEST_F(PrinterProfileStoreTests, WithoutUsableProfilesTheDefaultProfileIsActiveAndSaved) {
    struct Case {
        const char* name;
        const char* profilesJson;  // null: no file
    };
    const Case cases[] = {{"no file", nullptr}, {"empty list", "[]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folders.printers());
        if (c.profilesJson) TestSupport::WriteFile(profilesFile(), c.profilesJson);
        {
            PrinterProfileStore store(builtIn(), folders.printers());
            const Printer::Profile& active = store.ActiveProfile();
            EXPECT_EQ(active.UUID(), DefaultUuid);
            EXPECT_EQ(active.TemplateUUID(), PrinterProfileStore::DefaultTemplateUuid);
            EXPECT_EQ(active.Description(), "Default printer profile");
            EXPECT_EQ(active.Name(), "Quantica Voxel Printer");
        }
        EXPECT_EQ(savedProfiles(), std::vector<std::string>{DefaultUuid});
        EXPECT_EQ(Printer::LoadProfileTemplates(templatesFile()).size(), 0u);
        EXPECT_FALSE(fs::exists(folders.printers() / "profiles.json.bck"));
        EXPECT_FALSE(fs::exists(folders.printers() / "templates.json.bck"));
    }
}

TEST_F(PrinterProfileStoreTests, ProfilesOfUnknownTemplatesAreDroppedAndKeptInABackup) {
    ASSERT_TRUE(Printer::SaveProfiles(
        {profile("p-unknown", "t-missing", "Lost"), profile("p-known", SL1Template, "First"),
         profile("p-known", SL1Template, "Second")},
        profilesFile()));
    const std::string original = TestSupport::ReadFile(profilesFile());
    LogCapture log;
    {
        PrinterProfileStore store(builtIn(), folders.printers());
        EXPECT_EQ(store.ActiveProfile().UUID(), DefaultUuid);
        ASSERT_EQ(store.Profiles().size(), 2u);
        const auto profiles = store.Profiles();
        const auto known = std::find_if(profiles.begin(), profiles.end(),
                                        [](const auto& p) { return p.get().UUID() == "p-known"; });
        ASSERT_NE(known, profiles.end());
        EXPECT_EQ(known->get().Name(), "Second");  // the later duplicate wins
    }
    const auto lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Warning: Profile Lost (p-unknown) inherits from unknown template "
                        "t-missing. Ignoring."),
              lines.end());
    EXPECT_EQ(savedProfiles(), (std::vector<std::string>{DefaultUuid, "p-known"}));
    EXPECT_EQ(TestSupport::ReadFile(folders.printers() / "profiles.json.bck"), original);
}

TEST_F(PrinterProfileStoreTests, TheFirstProfileOfTheFileIsActiveAgainAndUserTemplatesCount) {
    Printer::ProfileTemplate userTemplate = shippedTemplate(SL1Template);
    userTemplate.SetUUID("t-user");
    ASSERT_TRUE(Printer::SaveProfileTemplates({userTemplate}, templatesFile()));
    ASSERT_TRUE(Printer::SaveProfiles(
        {profile("p-b", "t-user", "B"), profile("p-a", SL1Template, "A")}, profilesFile()));
    {
        PrinterProfileStore store(builtIn(), folders.printers());
        EXPECT_EQ(store.ActiveProfile().UUID(), "p-b");
        EXPECT_TRUE(store.SelectActive("p-a"));
        EXPECT_FALSE(store.SelectActive("nope"));
        EXPECT_EQ(store.ActiveProfile().UUID(), "p-a");
    }
    EXPECT_EQ(savedProfiles(), (std::vector<std::string>{"p-a", "p-b"}));
    EXPECT_FALSE(fs::exists(folders.printers() / "profiles.json.bck"));
    PrinterProfileStore again(builtIn(), folders.printers());
    EXPECT_EQ(again.ActiveProfile().UUID(), "p-a");
}

TEST_F(PrinterProfileStoreTests, EditingOperations) {
    LogCapture log;
    {
        PrinterProfileStore store(builtIn(), folders.printers());
        store.AddProfile(profile("p-1", SL1Template, "One"));
        store.AddProfile(profile("p-1", SL1Template, "Duplicate"));
        EXPECT_EQ(store.Profiles().size(), 2u);

        EXPECT_FALSE(store.DeleteProfile(DefaultUuid));
        EXPECT_FALSE(store.DeleteProfile("unknown"));
        EXPECT_TRUE(store.DeleteProfile("p-1"));
        EXPECT_FALSE(store.DeleteProfile("p-1"));

        Printer::Profile changes = profile("other-uuid", SL1Template, "Renamed");
        changes.SetManufacturer("Someone Else");
        EXPECT_FALSE(store.UpdateProfile("unknown", changes));
        EXPECT_TRUE(store.UpdateProfile(DefaultUuid, changes));
        const Printer::Profile& updated = store.ActiveProfile();
        EXPECT_EQ(updated.UUID(), DefaultUuid);
        EXPECT_EQ(updated.Manufacturer(), "Quantica");
        EXPECT_EQ(updated.Name(), "Renamed");
        EXPECT_EQ(updated.MaterialConfig().materials.size(),
                  changes.MaterialConfig().materials.size());

        // A user template with a built-in template's UUID: stored and listed, never preferred.
        Printer::ProfileTemplate copy = shippedTemplate(SL1Template);
        copy.SetName("User copy");
        store.AddTemplate(copy);
        store.AddTemplate(copy);
        EXPECT_EQ(store.TemplateByUUID(SL1Template)->Name(), "Original Prusa SL1");
        EXPECT_EQ(store.Templates().size(), 4u);
        EXPECT_EQ(store.TemplateByUUID("nope"), nullptr);
    }
    const auto lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Error: Profile with UUID \"p-1\" already exists, ignoring the new value."),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Error: Template with UUID \"" + std::string(SL1Template) +
                            "\" already exists, ignoring the new value."),
              lines.end());
    const auto saved = Printer::LoadProfileTemplates(templatesFile());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].Name(), "User copy");
}

TEST_F(PrinterProfileStoreTests, AProfileAddedFromTheActiveOneCarriesNoSubscribers) {
    PrinterProfileStore store(builtIn(), folders.printers());
    int calls = 0;
    auto subscription = store.ActiveProfile().Publisher().Subscribe(
        [&](const Materials::MaterialConfig&) { ++calls; });
    Printer::Profile copy = store.ActiveProfile();
    copy.SetUUID("p-copy");
    store.AddProfile(copy);
    ASSERT_TRUE(store.SelectActive("p-copy"));
    store.ActiveProfile().SetMaterialConfig(TestMaterials(2));
    EXPECT_EQ(calls, 0);
}

TEST_F(PrinterProfileStoreTests, ExternalEditsAreMovedToBackupsBeforeSaving) {
    struct Case {
        const char* name;
        bool editTemplates;
        bool editProfiles;
        bool deleteProfiles;
    };
    const Case cases[] = {{"templates edited", true, false, false},
                          {"profiles edited", false, true, false},
                          {"profiles deleted", false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folders.printers());
        { PrinterProfileStore first(builtIn(), folders.printers()); }
        TestSupport::WriteFile(folders.printers() / "templates.json.bck", "older backup");
        LogCapture log;
        std::string edited;
        {
            PrinterProfileStore store(builtIn(), folders.printers());
            if (c.editTemplates) {
                TestSupport::WriteFile(templatesFile(), "[ ]");
                touchLater(templatesFile());
                edited = "[ ]";
            }
            if (c.editProfiles) {
                edited = TestSupport::ReadFile(profilesFile()) + " ";
                TestSupport::WriteFile(profilesFile(), edited);
                touchLater(profilesFile());
            }
            if (c.deleteProfiles) fs::remove(profilesFile());
        }
        const auto lines = log.Lines();
        const std::string renamed = "Debug: Renaming " + templatesFile().string() + " to " +
                                    templatesFile().string() +
                                    ".bck to avoid overriding external "
                                    "edits.";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), renamed), c.editTemplates ? 1 : 0);
        EXPECT_EQ(TestSupport::ReadFile(folders.printers() / "templates.json.bck"),
                  c.editTemplates ? edited : "older backup");
        EXPECT_EQ(fs::exists(folders.printers() / "profiles.json.bck"), c.editProfiles);
        if (c.editProfiles) {
            EXPECT_EQ(TestSupport::ReadFile(folders.printers() / "profiles.json.bck"), edited);
        }
        EXPECT_EQ(savedProfiles(), std::vector<std::string>{DefaultUuid});
    }
}

TEST_F(PrinterProfileStoreTests, AnEditedFileWhoseBackupFailsIsNotOverwritten) {
    { PrinterProfileStore first(builtIn(), folders.printers()); }
    // A folder with content where the backup belongs: the rename cannot replace it.
    TestSupport::WriteFile(folders.printers() / "templates.json.bck" / "keep", "x");
    LogCapture log;
    {
        PrinterProfileStore store(builtIn(), folders.printers());
        store.AddProfile(profile("p-new", SL1Template, "New"));
        TestSupport::WriteFile(templatesFile(), "[\n]");
        touchLater(templatesFile());
    }
    EXPECT_EQ(TestSupport::ReadFile(templatesFile()), "[\n]");
    const auto lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                                return line.rfind("Error: Failed to save printer templates to " +
                                                      templatesFile().string(),
                                                  0) == 0;
                            }),
              1);
    EXPECT_EQ(savedProfiles(), (std::vector<std::string>{DefaultUuid, "p-new"}));
}

TEST_F(PrinterProfileStoreTests, UnreadableFilesStopTheStoreWithFatalLines) {
    struct Case {
        const char* name;
        std::string file;
        std::string firstLine;
        std::string secondLine;
    };
    const Case cases[] = {
        {"built-in", "builtin", "Fatal: Failed to load built-in templates from ",
         "Fatal: Your installation may be corrupted. Please reinstall the application"},
        {"user templates", "templates.json", "Fatal: Failed to load user-defined templates from ",
         "Fatal: Fix or remove the file and restart the application"},
        {"profiles", "profiles.json", "Fatal: Failed to load user-defined profiles from ",
         "Fatal: Fix or remove the file and restart the application"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folders.printers());
        const fs::path broken =
            c.file == "builtin" ? folders.path() / "broken.json" : folders.printers() / c.file;
        TestSupport::WriteFile(broken, "{\"not\": \"a list\"}");
        LogCapture log;
        EXPECT_ANY_THROW(
            PrinterProfileStore(c.file == "builtin" ? broken : builtIn(), folders.printers()));
        const auto lines = log.Lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], c.firstLine + broken.string());
        EXPECT_EQ(lines.back(), c.secondLine);
        EXPECT_EQ(TestSupport::ReadFile(broken), "{\"not\": \"a list\"}");
    }
}

// A named pipe in place of a user file stops the store like a corrupt file, without being
// opened; the text thrown for start-up to show holds the Fatal lines and the reason.
TEST_F(PrinterProfileStoreTests, NamedPipesAreRefusedUnopened) {
    for (const char* name : {"templates.json", "profiles.json"}) {
        SCOPED_TRACE(name);
        fs::remove_all(folders.printers());
        const TestSupport::NamedPipe pipe(folders.printers() / name);
        std::string thrown;
        {
            LogCapture log;
            try {
                PrinterProfileStore store(builtIn(), folders.printers());
            } catch (const std::exception& exception) {
                thrown = exception.what();
            }
            const auto lines = log.Lines();
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines.back(), "Fatal: Fix or remove the file and restart the application");
        }
        EXPECT_NE(thrown.find(" from " + pipe.path.string() +
                              "\nFix or remove the file and restart the application\n\n\"" +
                              pipe.path.string() + "\" is not a regular file"),
                  std::string::npos)
            << thrown;
        EXPECT_FALSE(pipe.OpenedForReading());
    }
}

// A start whose rewrite would drop or change what a user file holds keeps the file as it was in
// a backup of its own, never over an earlier one, and a notice for the user naming what goes
// and where the copy lies. The file written then starts cleanly.
TEST_F(PrinterProfileStoreTests, RewritesThatWouldLoseDataKeepTheFileAndTellTheUser) {
    using Json = nlohmann::ordered_json;
    Json material = Json::parse(R"({"manufacturer": "M", "name": "N", "friendlyName": "F",
        "displayColor": [1, 1, 1, 1], "isSupport": false})");
    struct Case {
        const char* name;
        const char* file;
        std::function<void(Json&)> edit;  // of a list of one entry, "A" with UUID "x-a"
        std::string loss;
    };
    const Case cases[] = {
        {"300 materials", "profiles.json",
         [&](Json& list) {
             for (int i = 0; i < 300; ++i)
                 list[0]["materialConfig"]["materials"].push_back(material);
         },
         "profile \"A\" (x-a): /materialConfig/materials is not kept as the file has it"},
        {"two profiles of one UUID", "profiles.json",
         [](Json& list) {
             list.push_back(list[0]);
             list[1]["name"] = "B";
         },
         "profile \"A\" (x-a): a later entry with the same UUID replaces it"},
        {"an unknown template", "profiles.json",
         [](Json& list) { list[0]["templateUuid"] = "t-missing"; },
         "profile \"A\" (x-a): inherits from the unknown template t-missing"},
        {"a list property", "profiles.json",
         [](Json& list) { list[0]["properties"]["list"] = Json::parse("[1, 2]"); },
         "profile \"A\" (x-a): /properties/list is not kept as the file has it"},
        {"a member the program does not know", "templates.json",
         [](Json& list) { list[0]["comment"] = "mine"; },
         "template \"A\" (x-a): /comment is not kept as the file has it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folders.printers());
        const fs::path file = folders.printers() / c.file;
        const Printer::Profile entry = profile("x-a", SL1Template, "A");
        Json list = Json::array({std::string(c.file) == "profiles.json"
                                     ? Printer::ProfileToJson(entry)
                                     : Printer::ProfileDataToJson(entry)});
        c.edit(list);
        const std::string original = list.dump(4);
        TestSupport::WriteFile(file, original);
        TestSupport::WriteFile(file.string() + ".bck", "older backup");
        {
            LogCapture log;
            PrinterProfileStore store(builtIn(), folders.printers());
            ASSERT_EQ(store.Notices().size(), 1u);
            const std::string notice =
                file.string() + " holds what cannot be kept when it is written again:\n- " +
                c.loss + "\nThe file as it was is kept as " + file.string() + ".1.bck.";
            EXPECT_EQ(store.Notices()[0], notice);
            // The log holds the notice's first line behind the severity, the rest below it.
            const auto lines = log.Lines();
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                "Warning: " + notice.substr(0, notice.find('\n'))),
                      lines.end());
        }
        EXPECT_EQ(TestSupport::ReadFile(file.string() + ".1.bck"), original);
        EXPECT_EQ(TestSupport::ReadFile(file.string() + ".bck"), "older backup");
        EXPECT_NE(TestSupport::ReadFile(file), original);
        PrinterProfileStore again(builtIn(), folders.printers());
        EXPECT_TRUE(again.Notices().empty());
    }
    EXPECT_FALSE(fs::exists(folders.printers() / "templates.json.2.bck"));
}

// Values no printer has and files no list of printers fills stop the store like a corrupt file,
// with the reason in the text that start-up shows; the file stays as it was.
TEST_F(PrinterProfileStoreTests, ImpossibleValuesAndHugeFilesStopTheStoreNamingWhy) {
    struct Case {
        const char* name;
        std::function<void()> write;
        std::string reason;
    };
    const auto withVoxelSize = [this](const std::string& size) {
        std::string text = Printer::ProfileToJson(profile("x-a", SL1Template, "A")).dump();
        const std::size_t start = text.find("\"voxelSize\":[") + 13;
        text.replace(start, text.find(']', start) - start, size);
        TestSupport::WriteFile(profilesFile(), "[" + text + "]");
    };
    const Case cases[] = {
        {"voxel size 1e39", [&] { withVoxelSize("1e39,0.05,0.05"); },
         "[json.exception.out_of_range.406] (/0/voxelSize/0) voxel size x 1e+39 mm is not "
         "between 0.005 and 1 mm"},
        {"300 MB",
         [&] {
             TestSupport::WriteFile(profilesFile(), "[");
             fs::resize_file(profilesFile(), 300u << 20);
         },
         "is larger than 32 MiB; no list of printers is that large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folders.printers());
        c.write();
        const auto size = fs::file_size(profilesFile());
        std::string thrown;
        {
            LogCapture log;
            try {
                PrinterProfileStore store(builtIn(), folders.printers());
            } catch (const std::runtime_error& error) {
                thrown = error.what();
            }
        }
        EXPECT_NE(thrown.find("Fix or remove the file and restart the application\n\n"),
                  std::string::npos)
            << thrown;
        EXPECT_NE(thrown.find(c.reason), std::string::npos) << thrown;
        EXPECT_EQ(fs::file_size(profilesFile()), size);
    }
}

}  // namespace
