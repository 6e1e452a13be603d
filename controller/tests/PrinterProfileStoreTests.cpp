/*
 * Exercises the store that loads the built-in printer templates and the user's templates.json and
 * profiles.json from the printers folder, keeps the active profile, and writes both user files on
 * Save and again when it is destroyed. Tests prepare files with the Printer save and load helpers,
 * construct a store, act on it, and after its scope inspect the files, their backups and the lines
 * caught by LogCapture. Outside edits, failed writes, dangling links, pipes, oversized and unknown
 * content are covered, with backups taking the next free name: .bck, then .1.bck and so on.
 * Messages are compared word for word, so a changed text in the store changes these tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/FolderWriteLock.h"
#include "base/StringUtils.h"
#include "controller/PrinterProfileStore.h"
#include "controller/tests/ControllerTestSupport.h"
#include "printer/ProfileJson.h"

namespace {

using namespace ControllerTest;
using Controller::PrinterProfileStore;

// The UUID of the SL1 template in the built-in list. Every test profile is made from this template
// through profile().
constexpr const char* SL1Template = "173a6a37-462f-445f-a07c-5d5184fda108";
// The store's own UUID for the profile it creates when the user has none usable.
constexpr const char* DefaultUuid = PrinterProfileStore::DefaultProfileUuid;

class PrinterProfileStoreTests : public ::testing::Test {
protected:
    // builtIn is the installed list under the data folder. The two user files lie in the printers
    // folder that each store is given.
    fs::path builtIn() const { return folders.data() / "printers" / "templates.json"; }
    fs::path profilesFile() const { return folders.printers() / "profiles.json"; }
    fs::path templatesFile() const { return folders.printers() / "templates.json"; }

    // This reloads the whole built-in list on each call and throws for an absent UUID, so a test
    // that names a wrong template fails at once.
    Printer::ProfileTemplate shippedTemplate(const std::string& uuid) const {
        for (auto& entry : Printer::LoadProfileTemplates(builtIn())) {
            if (entry.UUID() == uuid) return entry;
        }
        throw std::runtime_error("no template " + uuid);
    }
    // The SL1 template's template UUID is overwritten before the profile is made from it. This
    // lets a profile point at a template that does not exist, such as t-missing, while keeping
    // SL1's values.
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
    // Pushes the modification time 5 s past its current value, so an edit shows in the time as
    // well as in the content.
    static void touchLater(const fs::path& file) {
        fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    }

    ProgramFolders folders;
};

// Both a missing file and an empty list leave the default profile active. When the store's scope
// ends, it is written as the only profile, the user templates file is written empty, and no backup
// is made.
TEST_F(PrinterProfileStoreTests, WithoutUsableProfilesTheDefaultProfileIsActiveAndSaved) {
    struct Case {
        const char* name;
        const char* profilesJson;  // null: no file
    };
    const Case cases[] = {{"no file", nullptr}, {"empty list", "[]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no printers folder at all. The files checked below are written by
        // the store.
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
        // This is checked after the store's scope, because the store writes its files when it is
        // destroyed.
        EXPECT_EQ(savedProfiles(), std::vector<std::string>{DefaultUuid});
        EXPECT_EQ(Printer::LoadProfileTemplates(templatesFile()).size(), 0u);
        EXPECT_FALSE(fs::exists(folders.printers() / "profiles.json.bck"));
        EXPECT_FALSE(fs::exists(folders.printers() / "templates.json.bck"));
    }
}

// The file holds one profile of an unknown template and two entries sharing one UUID. The first is
// dropped with a warning and the later duplicate replaces the earlier. The file as it was is kept
// in profiles.json.bck before the store rewrites it.
TEST_F(PrinterProfileStoreTests, ProfilesOfUnknownTemplatesAreDroppedAndKeptInABackup) {
    ASSERT_TRUE(Printer::SaveProfiles(
        {profile("p-unknown", "t-missing", "Lost"), profile("p-known", SL1Template, "First"),
         profile("p-known", SL1Template, "Second")},
        profilesFile()));
    const std::string original = TestSupport::ReadFile(profilesFile());
    LogCapture log;
    {
        PrinterProfileStore store(builtIn(), folders.printers());
        // Here the default profile is active and is saved first, ahead of p-known.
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
    // Only the default profile and the surviving p-known are saved. The dropped entry and the
    // replaced duplicate remain only in the backup, byte for byte.
    EXPECT_EQ(savedProfiles(), (std::vector<std::string>{DefaultUuid, "p-known"}));
    EXPECT_EQ(TestSupport::ReadFile(folders.printers() / "profiles.json.bck"), original);
}

// The file's first profile becomes active, and a profile of a user-defined template loads like one
// of a built-in template. The saved order puts the active profile first, so selecting p-a saves
// p-a, p-b, and a new store on that file starts with p-a active.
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
        // An unknown UUID is refused and the active profile stays as it was, which the next line
        // checks.
        EXPECT_FALSE(store.SelectActive("nope"));
        EXPECT_EQ(store.ActiveProfile().UUID(), "p-a");
    }
    EXPECT_EQ(savedProfiles(), (std::vector<std::string>{"p-a", "p-b"}));
    // A changed order loses nothing, so no backup is made.
    EXPECT_FALSE(fs::exists(folders.printers() / "profiles.json.bck"));
    PrinterProfileStore again(builtIn(), folders.printers());
    EXPECT_EQ(again.ActiveProfile().UUID(), "p-a");
}

TEST_F(PrinterProfileStoreTests, EditingOperations) {
    LogCapture log;
    {
        PrinterProfileStore store(builtIn(), folders.printers());
        // The second add has the same UUID and is refused with a logged error, so the size below
        // is two: the default profile and p-1.
        store.AddProfile(profile("p-1", SL1Template, "One"));
        store.AddProfile(profile("p-1", SL1Template, "Duplicate"));
        EXPECT_EQ(store.Profiles().size(), 2u);

        // The default profile cannot be deleted, nor can an unknown UUID. p-1 can be deleted once,
        // and the second attempt finds nothing.
        EXPECT_FALSE(store.DeleteProfile(DefaultUuid));
        EXPECT_FALSE(store.DeleteProfile("unknown"));
        EXPECT_TRUE(store.DeleteProfile("p-1"));
        EXPECT_FALSE(store.DeleteProfile("p-1"));

        Printer::Profile changes = profile("other-uuid", SL1Template, "Renamed");
        changes.SetManufacturer("Someone Else");
        EXPECT_FALSE(store.UpdateProfile("unknown", changes));
        // The update takes the name and the material config from changes. The default profile
        // keeps its own UUID and its manufacturer "Quantica", so neither other-uuid nor "Someone
        // Else" is taken.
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
        // TemplateByUUID keeps returning the built-in entry, while Templates counts the stored
        // user copy too, giving four in all. The second add of the copy is refused with a logged
        // error.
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
    // Only the user copy goes to the user templates file. The built-in templates are not written
    // there.
    const auto saved = Printer::LoadProfileTemplates(templatesFile());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].Name(), "User copy");
}

// The copy is taken while a subscriber watches the active profile. After the copy is made active,
// its material change calls nobody, so the subscription stayed with the original.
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

// An edit is told by the file's content too: a tool may put the file's time back.
TEST_F(PrinterProfileStoreTests, ExternalEditsAreKeptInBackupsAndTold) {
    // timeKept adds bytes but restores the old time. timeAndSizeKept also keeps the length, so
    // only the content tells the edit.
    enum class Edit { none, changed, timeKept, timeAndSizeKept, deleted };
    struct Case {
        const char* name;
        Edit templates;
        Edit profiles;
    };
    const Case cases[] = {
        {"templates edited", Edit::changed, Edit::none},
        {"profiles edited", Edit::none, Edit::changed},
        {"profiles edited, time put back", Edit::none, Edit::timeKept},
        {"templates edited, time and size put back", Edit::timeAndSizeKept, Edit::none},
        {"profiles deleted", Edit::none, Edit::deleted}};
    // What another program leaves in file, or nothing when it leaves no file.
    const auto edit = [](const fs::path& file, Edit how) -> std::optional<std::string> {
        // Returns what another program leaves in the file, so the test can compare it with the
        // backup made from it.
        const std::string before = TestSupport::ReadFile(file);
        const fs::file_time_type time = fs::last_write_time(file);
        switch (how) {
            case Edit::none:
                return before;
            case Edit::deleted:
                fs::remove(file);
                return std::nullopt;
            case Edit::changed:
                TestSupport::WriteFile(file, before + " ");
                touchLater(file);
                return before + " ";
            case Edit::timeKept:
                TestSupport::WriteFile(file, before + "\n\n");
                fs::last_write_time(file, time);
                return before + "\n\n";
            case Edit::timeAndSizeKept: {
                std::string edited = before;
                // The last character is swapped for one of the same length: a trailing space
                // becomes a tab, anything else becomes a space. For example, "[\n]" becomes "[\n
                // ".
                edited.back() = edited.back() == ' ' ? '\t' : ' ';
                TestSupport::WriteFile(file, edited);
                fs::last_write_time(file, time);
                return edited;
            }
        }
        return std::nullopt;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folders.printers());
        { PrinterProfileStore first(builtIn(), folders.printers()); }
        // An existing templates.json.bck takes the first backup name, so a templates backup must
        // go to templates.json.1.bck.
        TestSupport::WriteFile(folders.printers() / "templates.json.bck", "older backup");
        LogCapture log;
        std::vector<std::string> told;
        std::optional<std::string> templatesEdited, profilesEdited;
        {
            PrinterProfileStore store(builtIn(), folders.printers());
            templatesEdited = edit(templatesFile(), c.templates);
            profilesEdited = edit(profilesFile(), c.profiles);
            // The edits fall between the store's start and its Save, so Save finds files unlike
            // the ones it read.
            told = store.Save();
        }
        // An older backup is never replaced: the edited file takes the next free name.
        const fs::path templatesBackup = folders.printers() / "templates.json.1.bck";
        const fs::path profilesBackup = folders.printers() / "profiles.json.bck";
        const bool templatesKept = c.templates != Edit::none;
        // A deleted file leaves nothing to keep, so it gets no backup and no message.
        const bool profilesKept = c.profiles != Edit::none && c.profiles != Edit::deleted;
        std::vector<std::string> expected;
        if (templatesKept) {
            expected.push_back(templatesFile().string() +
                               " was changed by another program during this run. That version "
                               "is kept as " +
                               templatesBackup.string() +
                               ", and the file now holds the printer templates of this run.");
            EXPECT_EQ(TestSupport::ReadFile(templatesBackup), *templatesEdited);
        }
        if (profilesKept) {
            expected.push_back(profilesFile().string() +
                               " was changed by another program during this run. That version "
                               "is kept as " +
                               profilesBackup.string() +
                               ", and the file now holds the printer profiles of this run.");
            EXPECT_EQ(TestSupport::ReadFile(profilesBackup), *profilesEdited);
        }
        EXPECT_EQ(told, expected);
        const auto lines = log.Lines();
        for (const std::string& text : expected) {
            // Each message is logged once, although the destructor saves again. By then the files
            // on disk are the ones Save wrote.
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "Message: " + text), 1) << text;
        }
        EXPECT_EQ(TestSupport::ReadFile(folders.printers() / "templates.json.bck"), "older backup");
        EXPECT_EQ(fs::exists(templatesBackup), templatesKept);
        EXPECT_EQ(fs::exists(profilesBackup), profilesKept);
        // In every case, including the deleted one, profiles.json ends holding the store's list:
        // the default profile alone.
        EXPECT_EQ(savedProfiles(), std::vector<std::string>{DefaultUuid});
    }
}

// A save that fails after another program changed the file leaves that file as it was, makes no
// backup and no stray file, and the next start finds the edited profiles.
TEST_F(PrinterProfileStoreTests, AFailedSaveAfterAnExternalEditLeavesTheEditedFile) {
    struct Case {
        const char* name;
        std::function<void(Printer::Profile&)> spoil;
        const char* reason;
    };
    // Two ways to make the profiles list unwritable. A 33 MiB description is over the 32 MiB read
    // bound (33u << 20 bytes). A voxel size with a zero component would not read back. Only the
    // start of each refusal is compared.
    const Case cases[] = {
        {"a list over the bound",
         [](Printer::Profile& active) { active.SetDescription(std::string(33u << 20, 'd')); },
         "the list would take "},
        {"an entry that would not read back",
         [](Printer::Profile& active) { active.SetVoxelSize(Eigen::Vector3f(0.1f, 0.0f, 0.1f)); },
         "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folders.printers());
        { PrinterProfileStore first(builtIn(), folders.printers()); }
        std::string edited;
        {
            PrinterProfileStore store(builtIn(), folders.printers());
            c.spoil(store.ActiveProfile());
            // The outside edit replaces profiles.json with a list holding only p-outside and moves
            // its time later.
            ASSERT_TRUE(Printer::SaveProfiles({profile("p-outside", SL1Template, "Outside")},
                                              profilesFile()));
            touchLater(profilesFile());
            edited = TestSupport::ReadFile(profilesFile());
            const std::vector<std::string> told = store.Save();
            ASSERT_EQ(told.size(), 1u);
            // rfind(text, 0) == 0 checks that the message starts with the text. The rest of the
            // message is the reason's detail.
            EXPECT_EQ(told[0].rfind("The printer profiles could not be saved to " +
                                        profilesFile().string() + ": Not writing " +
                                        profilesFile().string() + ": " + c.reason,
                                    0),
                      0u)
                << told[0].substr(0, 300);
        }
        // Saved again, and refused again, by the destructor.
        EXPECT_EQ(TestSupport::ReadFile(profilesFile()), edited);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folders.printers()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        // Only the two files remain, with no backup and no temporary file. Because the new list
        // was never written, the edited file was left in place rather than moved aside.
        EXPECT_EQ(names, (std::vector<std::string>{"profiles.json", "templates.json"}));
        EXPECT_EQ(savedProfiles(), std::vector<std::string>{"p-outside"});
    }
}

// Whatever holds the backup name is passed over; an edited file whose backup cannot be made at
// all is not overwritten, and the other file is still saved.
TEST_F(PrinterProfileStoreTests, AnEditedFileWhoseBackupFailsIsNotOverwritten) {
    struct Case {
        const char* name;
        std::function<void()> edit;
        std::function<void()> check;
        bool fails;
    };
    // A folder with a file inside sits at templates.json.bck. The backup passes over that name and
    // takes templates.json.1.bck.
    const fs::path inTheWay = folders.printers() / "templates.json.bck" / "keep";
    const fs::path folder = folders.path() / "a folder";
    const Case cases[] = {
        {"a folder where the backup belongs",
         [&] {
             TestSupport::WriteFile(inTheWay, "x");
             // The outside edit leaves templates.json holding an empty list with a later time.
             TestSupport::WriteFile(templatesFile(), "[\n]");
             touchLater(templatesFile());
         },
         [&] {
             EXPECT_EQ(TestSupport::ReadFile(inTheWay), "x");
             EXPECT_EQ(TestSupport::ReadFile(folders.printers() / "templates.json.1.bck"), "[\n]");
             // Once its backup is made, the edited file is overwritten with the store's user
             // templates, which are none here.
             EXPECT_EQ(Printer::LoadProfileTemplates(templatesFile()).size(), 0u);
         },
         false},
        // A folder can be neither linked nor copied as a file.
        {"a link to a folder",
         [&] {
             // templates.json becomes a link to a folder. It can be neither backed up as a file
             // nor replaced, so the templates save fails and the link and the folder stay as they
             // are.
             fs::create_directories(folder);
             fs::remove(templatesFile());
             fs::create_symlink(folder, templatesFile());
         },
         [&] {
             EXPECT_TRUE(fs::is_symlink(templatesFile()));
             EXPECT_TRUE(fs::is_directory(folder));
             EXPECT_FALSE(fs::exists(folders.printers() / "templates.json.bck"));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folders.printers());
        { PrinterProfileStore first(builtIn(), folders.printers()); }
        LogCapture log;
        {
            PrinterProfileStore store(builtIn(), folders.printers());
            // A new profile gives the profiles file something to save, so the test also sees
            // profiles written while the templates fail.
            store.AddProfile(profile("p-new", SL1Template, "New"));
            c.edit();
            const std::vector<std::string> told = store.Save();
            ASSERT_EQ(told.size(), 1u);
            // A failed case starts with the failure text. A case whose backup succeeds starts with
            // the outside-edit notice instead.
            const std::string start =
                c.fails ? "The printer templates could not be saved to " +
                              templatesFile().string() + ": "
                        : templatesFile().string() + " was changed by another program";
            EXPECT_EQ(told[0].rfind(start, 0), 0u) << told[0];
        }
        c.check();
        const auto lines = log.Lines();
        // Saved by Save() and again by the destructor.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) {
                                    return line.rfind(
                                               "Error: Failed to save printer templates to " +
                                                   templatesFile().string(),
                                               0) == 0;
                                }),
                  c.fails ? 2 : 0);
        // In both cases the profiles are saved with p-new, whatever happened to the templates.
        EXPECT_EQ(savedProfiles(), (std::vector<std::string>{DefaultUuid, "p-new"}));
        // The second save finds the file as the first one wrote it: no edit, no backup.
        EXPECT_FALSE(fs::exists(folders.printers() / "profiles.json.bck"));
    }
}

// A version of the file that a save cut short (a kill, a power cut) left beside it, which may be
// an outside edit that save had taken out of the file's place, is kept as a backup by the next
// save, which says so.
TEST_F(PrinterProfileStoreTests, AVersionLeftByASaveCutShortIsKeptAndToldByTheNextSave) {
    fs::remove_all(folders.printers());
    { PrinterProfileStore first(builtIn(), folders.printers()); }
    const std::string outside = "[\n    \"edited by another program\"\n]\n";
    // DisplacedPath names the place beside profiles.json where a cut-short save leaves the version
    // it took out of the file's place. A file written there stands for such a leftover.
    const fs::path left = Base::FolderWriteLock::DisplacedPath(profilesFile());
    TestSupport::WriteFile(left, outside);
    std::vector<std::string> told;
    {
        PrinterProfileStore store(builtIn(), folders.printers());
        store.AddProfile(profile("p-new", SL1Template, "New"));
        told = store.Save();
    }
    const fs::path backup = folders.printers() / "profiles.json.bck";
    EXPECT_EQ(told, std::vector<std::string>{"A save of \"" + profilesFile().string() +
                                             "\" was cut short; the version it left is kept as \"" +
                                             backup.string() + "\"."});
    EXPECT_EQ(TestSupport::ReadFile(backup), outside);
    // The leftover is moved into the backup, not copied, so its own path is gone afterwards.
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(savedProfiles(), (std::vector<std::string>{DefaultUuid, "p-new"}));
}

// What another program writes into a file just before the store's new file replaces it, or just
// after, is an outside edit: kept under a backup name at that save or the next one, never
// overwritten unseen.
TEST_F(PrinterProfileStoreTests, AnEditJustBeforeOrAfterASaveIsKeptAtTheNextSave) {
    struct Case {
        const char* name;
        bool beforeReplace;
    };
    const std::string outside = "[\n    \"edited by another program\"\n]\n";
    for (const Case& c :
         {Case{"just before the replacement", true}, Case{"just after the replacement", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folders.printers());
        { PrinterProfileStore first(builtIn(), folders.printers()); }
        // The templates are replaced first, then the profiles.
        int replacements = 0;
        // The hooks run around each file replacement. Templates are replaced first, so the second
        // call concerns profiles.json, and the outside edit is written there just before or just
        // after the store's new file takes its place.
        Materials::ReplacementSteps steps;
        (c.beforeReplace ? steps.beforeReplace : steps.afterReplace) = [&] {
            if (++replacements == 2) TestSupport::WriteFile(profilesFile(), outside);
        };
        std::vector<std::string> firstSave, secondSave;
        {
            PrinterProfileStore store(builtIn(), folders.printers(), steps);
            store.AddProfile(profile("p-new", SL1Template, "New"));
            firstSave = store.Save();
            secondSave = store.Save();
        }
        const fs::path backup = folders.printers() / "profiles.json.bck";
        const std::vector<std::string> told = {
            profilesFile().string() +
            " was changed by another program during this run. That version is kept as " +
            backup.string() + ", and the file now holds the printer profiles of this run."};
        // An edit made before the replacement is found by the same save and backed up at once. An
        // edit made after it is found only by the next Save, which backs it up then.
        EXPECT_EQ(firstSave, c.beforeReplace ? told : std::vector<std::string>());
        EXPECT_EQ(secondSave, c.beforeReplace ? std::vector<std::string>() : told);
        EXPECT_EQ(TestSupport::ReadFile(backup), outside);
        // In either order there is only one backup, so the edit is not kept twice.
        EXPECT_FALSE(fs::exists(folders.printers() / "profiles.json.1.bck"));
        EXPECT_EQ(savedProfiles(), (std::vector<std::string>{DefaultUuid, "p-new"}));
    }
}

// A save into a folder where no file can be written tells, in the program's words, what could not
// be written and that the file on disk is as it was; the library's texts of a backup never made
// do not reach the user.
TEST_F(PrinterProfileStoreTests, ASaveWhereNoFileCanBeWrittenSaysSoAndLeavesTheFile) {
    // Where the printers folder is moved while a plain file takes its name.
    const fs::path moved = folders.appdata() / "printers.moved";
    struct Case {
        const char* name;
        // Makes the folder unwritable after an outside edit; false when it cannot here.
        std::function<bool()> block;
        std::function<void()> unblock;
        // Where the profiles file lies while the folder is blocked.
        fs::path file;
        std::string reason;
        const char* outcome;
    };
    const Case cases[] = {
        {"a folder without write permission",
         [&] {
             // The folder is left read and execute only. A probe write then checks that the bits
             // really bind this user, since root writes anyway, and the case is skipped when they
             // do not.
             fs::permissions(folders.printers(), fs::perms::owner_read | fs::perms::owner_exec);
             // Permission bits do not bind every user (root).
             const fs::path probe = folders.printers() / "probe";
             const bool written = static_cast<bool>(std::ofstream(probe));
             fs::remove(probe);
             return !written;
         },
         [&] { fs::permissions(folders.printers(), fs::perms::owner_all); }, profilesFile(),
         "Permission denied", "The file on disk is unchanged."},
        // Not even root can write into a folder that has become a file.
        {"a folder that has become a file",
         [&] {
             // The folder is renamed away and a file is written under its name, so nothing can be
             // created at the printers path.
             fs::rename(folders.printers(), moved);
             TestSupport::WriteFile(folders.printers(), "a file");
             return true;
         },
         [&] {
             fs::remove(folders.printers());
             fs::rename(moved, folders.printers());
         },
         moved / "profiles.json", "Not a directory", "No file was written."},
    };
    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folders.printers());
        { PrinterProfileStore first(builtIn(), folders.printers()); }
        std::vector<std::string> told;
        std::string edited, afterSave;
        bool blocked = false;
        {
            PrinterProfileStore store(builtIn(), folders.printers());
            store.AddProfile(profile("p-new", SL1Template, "New"));
            // The outside edit comes before the block. With the folder blocked, the edit must stay
            // in place, unchanged and not moved aside.
            TestSupport::WriteFile(profilesFile(), TestSupport::ReadFile(profilesFile()) + " ");
            touchLater(profilesFile());
            edited = TestSupport::ReadFile(profilesFile());
            blocked = c.block();
            if (blocked) {
                told = store.Save();
                // The file is read from c.file, because in the moved case the edited profiles.json
                // lies in the moved folder.
                afterSave = TestSupport::ReadFile(c.file);
            }
            // The block is lifted inside the store's scope, so the destructor's save can write.
            // That save makes the profiles.json.bck listed below.
            c.unblock();
        }
        if (!blocked) {
            skipped = true;
            continue;
        }
        const std::string folder = folders.printers().string();
        // One message per file, each naming the folder, the system's reason and what became of the
        // file on disk. No library text about the failed backup is included.
        const auto expected = [&](const char* contents, const fs::path& file) {
            return std::string("The ") + contents + " could not be saved to " + file.string() +
                   ": no new file can be created in " + folder + ": " + c.reason + ". " + c.outcome;
        };
        EXPECT_EQ(told, (std::vector<std::string>{expected("printer templates", templatesFile()),
                                                  expected("printer profiles", profilesFile())}));
        EXPECT_EQ(afterSave, edited);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folders.printers()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        // Written once the folder could be written again, with the edit kept.
        EXPECT_EQ(names, (std::vector<std::string>{"profiles.json", "profiles.json.bck",
                                                   "templates.json"}));
    }
    // The skip is reported only after the other cases have run and been checked.
    if (skipped) GTEST_SKIP() << "permission bits do not bind this user";
}

// A JSON object where a list is expected makes the constructor throw. The last two log lines are
// Fatal lines, naming the file and then giving advice that differs for the built-in list and the
// user files. The broken file is left untouched.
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
        // A FIFO stands where the user file belongs. Opening it for reading would block until a
        // writer came, so the store must refuse it by its kind.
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
        // The thrown text holds the Fatal source, the advice and the reason on lines of their own,
        // in that order.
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
    // A minimal material entry. The cases append copies of it to an entry's list.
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
             // 300 materials are added to SL1's one, which gives the 301 named in the notice, over
             // the 254 a printer holds.
             for (int i = 0; i < 300; ++i)
                 list[0]["materialConfig"]["materials"].push_back(material);
         },
         "profile \"A\" (x-a): its materials list is emptied, since it holds 301 materials and "
         "a printer holds at most 254"},
        {"255 materials and a member the program does not know", "templates.json",
         [&](Json& list) {
             list[0]["comment"] = "mine";
             for (int i = 0; i < 254; ++i)  // beside the template's one
                 list[0]["materialConfig"]["materials"].push_back(material);
         },
         "template \"A\" (x-a): its materials list is emptied, since it holds 255 materials and "
         "a printer holds at most 254\n- template \"A\" (x-a): /comment is not kept as the file "
         "has it"},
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
        // Entries are written the way each file holds them: ProfileToJson for profiles.json and
        // ProfileDataToJson for templates.json.
        Json list = Json::array({std::string(c.file) == "profiles.json"
                                     ? Printer::ProfileToJson(entry)
                                     : Printer::ProfileDataToJson(entry)});
        c.edit(list);
        const std::string original = list.dump(4);
        TestSupport::WriteFile(file, original);
        // An older .bck takes the first name, so the copy is expected at .1.bck and the older
        // backup must survive.
        TestSupport::WriteFile(file.string() + ".bck", "older backup");
        {
            LogCapture log;
            PrinterProfileStore store(builtIn(), folders.printers());
            // A file gets one notice, with each loss on its own "- " line. The second case shows
            // two losses in one notice.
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
        // The rewritten file differs from the original, and a second start finds nothing to tell.
        // The rewrite holds only what reads back as written.
        EXPECT_NE(TestSupport::ReadFile(file), original);
        PrinterProfileStore again(builtIn(), folders.printers());
        EXPECT_TRUE(again.Notices().empty());
        // An entry whose materials list is refused is kept, without materials.
        if (c.loss.find("materials list is emptied") != std::string::npos) {
            // The entry is looked up among the templates and then among the profiles, because the
            // case's file decides where x-a lives.
            const Printer::ProfileData* entry = again.TemplateByUUID("x-a");
            for (const auto& stored : again.Profiles()) {
                if (stored.get().UUID() == "x-a") entry = &stored.get();
            }
            ASSERT_NE(entry, nullptr);
            EXPECT_TRUE(entry->MaterialConfig().materials.empty());
        }
    }
    // No case ever needed a third backup name.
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
    // Replaces the text between "voxelSize":[ (13 characters) and the next ] with size. For
    // example, [a,b,c] becomes [1e39,0.05,0.05].
    const auto withVoxelSize = [this](const std::string& size) {
        std::string text = Printer::ProfileToJson(profile("x-a", SL1Template, "A")).dump();
        const std::size_t start = text.find("\"voxelSize\":[") + 13;
        text.replace(start, text.find(']', start) - start, size);
        TestSupport::WriteFile(profilesFile(), "[" + text + "]");
    };
    const Case cases[] = {
        {"voxel size 1e39", [&] { withVoxelSize("1e39,0.05,0.05"); },
         "[json.exception.out_of_range.406] (/0/voxelSize/0) voxel size x 1e+39 mm is not "
         "between 0.00254 and 1000 mm"},
        {"300 MB",
         [&] {
             TestSupport::WriteFile(profilesFile(), "[");
             // "[" is padded with zero bytes to 300 MiB (300u << 20), which is far over the 32 MiB
             // bound the reason names.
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
        // The thrown text carries the advice, a blank line, and then the reason.
        EXPECT_NE(thrown.find("Fix or remove the file and restart the application\n\n"),
                  std::string::npos)
            << thrown;
        EXPECT_NE(thrown.find(c.reason), std::string::npos) << thrown;
        // The file size is unchanged, so the store wrote nothing over a file it refused.
        EXPECT_EQ(fs::file_size(profilesFile()), size);
    }
}

// A backup that a notice named is never replaced: when the file is edited by another program
// in a later run, the edit is moved aside under a name of its own.
TEST_F(PrinterProfileStoreTests, ABackupNamedInANoticeOutlivesLaterEdits) {
    // On the first start, the unknown "comment" member brings a notice and a backup at .bck. An
    // edit made during the second run must then go to .1.bck and leave the named backup as it was.
    for (const char* name : {"profiles.json", "templates.json"}) {
        SCOPED_TRACE(name);
        fs::remove_all(folders.printers());
        const fs::path file = folders.printers() / name;
        const fs::path backup = file.string() + ".bck";
        nlohmann::ordered_json entry = Printer::ProfileToJson(profile("x-a", SL1Template, "A"));
        entry["comment"] = "kept only in the backup";
        const std::string original = nlohmann::ordered_json::array({entry}).dump(4);
        TestSupport::WriteFile(file, original);
        {
            PrinterProfileStore first(builtIn(), folders.printers());
            ASSERT_EQ(first.Notices().size(), 1u);
            EXPECT_NE(first.Notices()[0].find("kept as " + backup.string() + "."),
                      std::string::npos)
                << first.Notices()[0];
        }
        std::string edited;
        {
            PrinterProfileStore second(builtIn(), folders.printers());
            EXPECT_TRUE(second.Notices().empty());
            // The outside edit falls within the second store's life, so that store's destructor
            // save is the one that backs it up.
            edited = TestSupport::ReadFile(file) + "\n";
            TestSupport::WriteFile(file, edited);
            touchLater(file);
        }
        EXPECT_EQ(TestSupport::ReadFile(backup), original);
        EXPECT_EQ(TestSupport::ReadFile(file.string() + ".1.bck"), edited);
        EXPECT_FALSE(fs::exists(file.string() + ".2.bck"));
    }
}

// A list the next start would refuse is not written: the file stays as it was, the user is
// told why, and the next start reads the file.
TEST_F(PrinterProfileStoreTests, AListTooLargeToReadBackIsNotWrittenAndTheUserIsTold) {
    { PrinterProfileStore first(builtIn(), folders.printers()); }
    // The file as the first store left it, holding only the default profile.
    const std::string before = TestSupport::ReadFile(profilesFile());
    {
        LogCapture log;
        PrinterProfileStore store(builtIn(), folders.printers());
        // 33 MiB is over the 32 MiB bound that a start would refuse, so Save writes nothing.
        store.ActiveProfile().SetDescription(std::string(33u << 20, 'd'));
        const std::vector<std::string> failures = store.Save();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].rfind("The printer profiles could not be saved to " +
                                        profilesFile().string() + ": Not writing " +
                                        profilesFile().string() + ": the list would take ",
                                    0),
                  0u)
            << failures[0];
        // The message stays short although the description is 33 MiB long.
        EXPECT_LT(failures[0].size(), 400u);
        // The description is restored, so the destructor's save writes the same list as before.
        // That is why the file compares equal below.
        store.ActiveProfile().SetDescription("Default printer profile");
    }
    EXPECT_EQ(TestSupport::ReadFile(profilesFile()), before);
    PrinterProfileStore again(builtIn(), folders.printers());
    EXPECT_EQ(again.ActiveProfile().UUID(), DefaultUuid);
}

// Messages that quote a user file, thrown, noticed or logged, quote a short piece of it, however
// large the file's texts are.
TEST_F(PrinterProfileStoreTests, MessagesQuoteOnlyAShortPieceOfHugeTexts) {
    using Json = nlohmann::ordered_json;
    // A 2 MiB text (2u << 20 bytes). A message quoting it whole would far exceed the bound checked
    // below.
    const std::string huge(2u << 20, 'h');
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;  // of a list of one profile, or text of the file
        std::string text;
    };
    const Case cases[] = {
        {"an unterminated string", nullptr, "[{\"name\": \"" + huge},
        {"a control character", nullptr, "[{\"name\": \"" + huge + "\x02\"}]"},
        {"a number beyond a double", nullptr, "[" + std::string(2u << 20, '9') + ".0]"},
        {"a name and template of an unknown template",
         [&](Json& list) {
             list[0]["name"] = huge;
             list[0]["templateUuid"] = huge;
         },
         {}},
        {"a uuid repeated",
         [&](Json& list) {
             list[0]["uuid"] = huge;
             list.push_back(list[0]);
         },
         {}},
        {"a member the program does not know", [&](Json& list) { list[0][huge] = 1; }, {}},
        {"a property of no kind the program keeps",
         [&](Json& list) {
             list[0]["properties"][huge] = Json::array({1, 2});
         },
         {}},
        {"a wrong kind for a name", [&](Json& list) { list[0]["name"] = Json::array({huge}); }, {}},
        {"too many materials named hugely",
         [&](Json& list) {
             // One material named hugely, then 260 plain ones. With SL1's own material that makes
             // 262, over the 254 bound, so the notice has to quote the huge names.
             Json material = {{"manufacturer", huge},
                              {"name", huge},
                              {"friendlyName", "F"},
                              {"displayColor", {1, 1, 1, 1}},
                              {"isSupport", false}};
             list[0]["materialConfig"]["materials"].push_back(material);
             material["manufacturer"] = material["name"] = "M";
             for (int i = 0; i < 260; ++i)
                 list[0]["materialConfig"]["materials"].push_back(material);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folders.printers());
        if (c.edit) {
            Json list = Json::array({Printer::ProfileToJson(profile("x-a", SL1Template, "A"))});
            c.edit(list);
            TestSupport::WriteFile(profilesFile(), list.dump());
        } else {
            TestSupport::WriteFile(profilesFile(), c.text);
        }
        std::vector<std::string> messages;
        {
            LogCapture log;
            try {
                PrinterProfileStore store(builtIn(), folders.printers());
                // Notices come from a store that starts, the thrown text from one that does not,
                // and log lines from either.
                messages = store.Notices();
            } catch (const std::exception& error) {
                messages.push_back(error.what());
            }
            for (const std::string& line : log.Lines()) messages.push_back(line);
        }
        // The bound allows the file's path quoted up to four times plus 1000 characters of other
        // text.
        const std::size_t bound = 4 * profilesFile().string().size() + 1000;
        for (const std::string& message : messages) {
            EXPECT_LE(message.size(), bound) << message.substr(0, 300);
        }
    }
}

// A user file that is a symbolic link to nothing is told at start, naming where it leads: where
// that can be written, the run's profiles are written there; otherwise nothing is written and
// the link stays as it is.
TEST_F(PrinterProfileStoreTests, ALinkToNothingIsToldAndWrittenThroughOnlyWhereItCanBe) {
    struct Case {
        const char* name;
        fs::path target;  // relative to the test's folder
        bool written;
    };
    // In both cases the link's target does not exist. Under synced, the file can be created when
    // the store saves. Under unmounted, the folder itself is missing.
    const Case cases[] = {{"in a folder that exists", "synced/profiles.json", true},
                          {"in a folder that does not exist", "unmounted/profiles.json", false}};
    for (const char* fileName : {"profiles.json", "templates.json"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(fileName) + " " + c.name);
            fs::remove_all(folders.printers());
            // synced is made anew and empty for each case, so the target never exists at the
            // start.
            fs::remove_all(folders.path() / "synced");
            fs::create_directories(folders.path() / "synced");
            fs::create_directories(folders.printers());
            const fs::path link = folders.printers() / fileName;
            const fs::path target = folders.path() / c.target;
            fs::create_symlink(target, link);
            const std::string contents =
                fileName == std::string("profiles.json") ? "printer profiles" : "printer templates";
            {
                PrinterProfileStore store(builtIn(), folders.printers());
                EXPECT_EQ(store.ActiveProfile().UUID(), DefaultUuid);
                ASSERT_EQ(store.Notices().size(), 1u);
                const std::string head = link.string() + " is a symbolic link to " +
                                         target.string() +
                                         ", which does not exist, so the program starts "
                                         "without the " +
                                         contents + " it would hold.\n";
                EXPECT_EQ(store.Notices()[0],
                          head + (c.written ? "The " + contents + " of this run are written to " +
                                                  target.string() + " when the program ends."
                                            : "The folder " + target.parent_path().string() +
                                                  " does not exist either, so the " + contents +
                                                  " of this run are not saved."));
                // Save has nothing more to tell, because the start's notice already told the user.
                EXPECT_TRUE(store.Save().empty());
            }
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(fs::exists(target), c.written);
            // No backup is made beside the target or the link, because no file existed to keep.
            EXPECT_FALSE(fs::exists(target.parent_path() / (target.filename().string() + ".bck")));
            EXPECT_FALSE(fs::exists(link.string() + ".bck"));
            if (!c.written) {
                EXPECT_FALSE(fs::exists(target.parent_path()));
            }
        }
    }
}

}  // namespace

namespace {

// Names and UUIDs of profiles and templates come from files and imports: the log quotes a short
// piece of them, however long they are.
TEST_F(PrinterProfileStoreTests, ProfileNamesAndUuidsAreLoggedCutShort) {
    const std::string huge(1u << 20, 'h');
    // Excerpt gives the cut form that each log line is expected to quote.
    const std::string cut = Base::Excerpt(huge);
    std::vector<Printer::ProfileTemplate> shipped = Printer::LoadProfileTemplates(builtIn());
    for (Printer::ProfileTemplate& entry : shipped) {
        if (entry.UUID() == PrinterProfileStore::DefaultTemplateUuid) entry.SetName(huge);
    }
    // The default template in the built-in file is renamed to the huge text, so the debug line at
    // start quotes that name.
    ASSERT_TRUE(Printer::SaveProfileTemplates(shipped, builtIn()).written);
    std::vector<std::string> lines;
    {
        LogCapture log;
        PrinterProfileStore store(builtIn(), folders.printers());
        const Printer::Profile named = profile(huge, SL1Template, huge);
        // Each addition is made twice, so the second one logs a duplicate error quoting the huge
        // UUID.
        store.AddProfile(named);
        store.AddProfile(named);
        Printer::ProfileTemplate copy = shippedTemplate(SL1Template);
        copy.SetUUID(huge);
        store.AddTemplate(copy);
        store.AddTemplate(copy);
        lines = log.Lines();
    }
    const std::string expected[] = {
        "Debug: Initializing default printer profile \"" + cut + "\"",
        "Error: Profile with UUID \"" + cut + "\" already exists, ignoring the new value.",
        "Error: Template with UUID \"" + cut + "\" already exists, ignoring the new value.",
    };
    for (const std::string& line : expected) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    // No line, whatever it quotes, reaches 1000 characters.
    for (const std::string& line : lines) EXPECT_LT(line.size(), 1000u) << line.substr(0, 300);
}

}  // namespace
