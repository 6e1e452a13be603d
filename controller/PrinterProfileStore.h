// The printer profiles and templates the program knows, and which profile is active. Built once
// by the controller's start-up from the shipped templates file and the user's printer folder
// (templates.json, profiles.json); destroying it writes the user's templates and profiles back,
// the active profile first, so that the next start selects it again. A user file changed by
// another program while the program ran (its content or its time differs from what the store
// read or wrote last) keeps what it holds under its first free backup name
// (Base::UnusedBackupPath: ".json.bck", then numbered) once the new file is written; the file
// judged is the one the new file displaces, and what the store last wrote is known by the bytes
// it wrote. A save that fails leaves the edited file where it is, with no backup made, and no
// backup is ever replaced.
// A user file whose rewrite would drop or change what it holds (an entry of an unknown
// template or a repeated UUID, a member or property the program does not keep, a materials list
// it refuses) is copied to a backup of its own when it is read, and the store keeps a notice for
// the user naming what goes and where the copy lies. So does a user file that is a symbolic link
// to nothing: the notice says where it leads and whether the file is written there.
//
// Entries never move while they are stored: references handed out stay valid until the entry is
// erased or the store destroyed. The store takes no lock; profile edits come from the GUI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/RegularFile.h"
#include "materials/FileReplacement.h"
#include "printer/Profile.h"

namespace Controller {

class PrinterProfileStore {
public:
    static constexpr const char* DefaultProfileUuid = "110cc0c0-d87b-414d-9efe-5a1b67429117";
    static constexpr const char* DefaultTemplateUuid = "9b35e1a4-e3a0-4829-935e-88a09db20568";

    // Throws when a file cannot be read (after the Fatal lines naming it) or when the default
    // profile is needed and the default template is missing.
    // steps: the moments of each file's replacement at a save, which tests reach into.
    PrinterProfileStore(const std::filesystem::path& builtInTemplatesFile,
                        const std::filesystem::path& userFolder,
                        Materials::ReplacementSteps steps = {});
    // Saves; never throws.
    ~PrinterProfileStore();
    PrinterProfileStore(const PrinterProfileStore&) = delete;
    PrinterProfileStore& operator=(const PrinterProfileStore&) = delete;

    Printer::Profile& ActiveProfile();
    const Printer::Profile& ActiveProfile() const;
    // A profile whose UUID is stored already is refused with an Error line. The stored copy
    // carries no subscribers of its own.
    void AddProfile(Printer::Profile&& profile);
    void AddProfile(const Printer::Profile& profile);
    void AddTemplate(const Printer::ProfileTemplate& profileTemplate);
    // False for the active profile and for an unknown UUID.
    bool DeleteProfile(const std::string& uuid);
    bool DeleteProfile(const Printer::Profile& profile);
    std::vector<std::reference_wrapper<const Printer::Profile>> Profiles() const;
    // Built-in templates first, then the user's.
    std::vector<std::reference_wrapper<const Printer::ProfileTemplate>> Templates() const;
    const Printer::ProfileTemplate* TemplateByUUID(const std::string& uuid) const;
    bool SelectActive(const std::string& uuid);
    // The stored profile keeps its key, UUID, manufacturer and subscribers.
    bool UpdateProfile(const std::string& uuid, const Printer::Profile& profile);
    // Writes the user files; failures are logged at Error with the path, never thrown. Returns
    // the texts for the user, one per file that needs telling: a failure naming the file and the
    // reason and saying that the file on disk is unchanged, or an edit by another program naming
    // the backup that keeps it (also logged at Message). Empty when the files were written and
    // nothing was kept aside.
    std::vector<std::string> Save();
    // What start-up found in the user files and could not keep, one text per file, for the
    // window to show; empty when everything was kept.
    const std::vector<std::string>& Notices() const { return notices; }

private:
    void loadBuiltInTemplates(const std::filesystem::path& file);
    void loadUserTemplates();
    void loadProfiles();
    void createDefaultProfile(const std::filesystem::path& builtInTemplatesFile);
    // A notice when file is a symbolic link to nothing; the file is left alone when what it
    // leads to cannot be written either.
    void noticeDanglingLink(const std::filesystem::path& file, const char* contents);
    // Each returns the text of its failure for the user, or nothing when the file was written
    // or left alone.
    std::optional<std::string> saveTemplates();
    std::optional<std::string> saveProfiles();
    // Keeps a backup of file and a notice when losses is not empty; a file whose backup fails
    // is not written again.
    void keepWhatIsLost(const std::filesystem::path& file, const std::vector<std::string>& losses);

    std::filesystem::path userFolder;
    Materials::ReplacementSteps steps;
    // The user files as the store last read or wrote them.
    Base::FileStamp userTemplatesStamp;
    Base::FileStamp profilesStamp;
    std::unordered_map<std::string, Printer::ProfileTemplate> builtInTemplates;
    std::unordered_map<std::string, Printer::ProfileTemplate> userTemplates;
    std::unordered_map<std::string, Printer::Profile> profiles;
    std::string activeProfileUuid;
    std::vector<std::string> notices;
    // User files not to be written again.
    std::vector<std::filesystem::path> leftAlone;
};

}  // namespace Controller
