/*
 * Keeps printer profiles and templates in memory. They are read at construction from a built-in
 * templates file and two JSON files in the user folder, and written back by Save, which the
 * destructor also calls. Loading runs built-in templates, then user templates, then profiles,
 * because a profile is kept only when its template is already known. What a rewrite would lose
 * from a user file is reported and the file backed up; a file that cannot be backed up, or whose
 * link leads to a missing folder, joins leftAlone and is never saved. Load failures are rethrown
 * with advice, and save outcomes come back as user text.
 */
#include "controller/PrinterProfileStore.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/Logger.h"
#include "base/RegularFile.h"
#include "base/StringUtils.h"
#include "materials/FileReplacement.h"
#include "printer/ProfileJson.h"

namespace Controller {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Severity = Base::Logger::Severity;

// File names inside the user folder, shared by loading and saving.
constexpr const char* TemplatesFileName = "templates.json";
constexpr const char* ProfilesFileName = "profiles.json";

void Log(Severity severity, std::string text) { BaseLogger.Log(severity, std::move(text), "", 0); }

// A stored profile answers to nobody but whoever subscribes to it while it is stored: the
// controller follows the active profile only.
void DropSubscribers(Printer::Profile& profile) {
    // Assigning a default-constructed publisher discards whatever subscriptions the stored copy
    // carried in.
    profile.Publisher() = Printer::MaterialConfigPublisher();
}

// From inside a handler: logs what failed and the advice at Fatal and throws them with the
// cause, so that start-up can show the user the same text.
[[noreturn]] void failLoading(const std::string& failure, const std::string& advice) {
    // Must be called from a catch block: the bare throw rethrows the exception in flight, and with
    // none active std::terminate is called.
    Log(Severity::Fatal, failure);
    Log(Severity::Fatal, advice);
    std::string cause;
    try {
        throw;
    } catch (const std::exception& exception) {
        cause = exception.what();
    } catch (...) {
        cause = "Unknown failure.";
    }
    // The message is the failure, the advice, a blank line, then the cause, e.g. "Failed to load
    // ...\nFix or remove ...\n\nparse error ...".
    throw std::runtime_error(failure + "\n" + advice + "\n\n" + cause);
}

// An entry of a user file as the user knows it: its kind, name and UUID as the file has them.
std::string Describe(const char* kind, const Json& element) {
    // nlohmann's at throws when name or uuid is absent, and get throws when either is not a
    // string.
    return std::string(kind) + " \"" + Base::Excerpt(element.at("name").get<std::string>()) +
           "\" (" + Base::Excerpt(element.at("uuid").get<std::string>()) + ")";
}

// The number of materials of an element whose list the stored entry does not hold because no
// entry may hold that many; nothing otherwise.
std::optional<std::size_t> RefusedMaterialCount(const Json& element,
                                                const Printer::ProfileData& stored) {
    // A count comes back only when materialConfig.materials is an array of at least MaterialLimit
    // entries and the stored list came out empty. With limit L, an array of L entries and an empty
    // stored list gives L, while L - 1 entries give nothing.
    const auto config = element.find("materialConfig");
    if (config == element.end() || !config->is_object()) return std::nullopt;
    const auto materials = config->find("materials");
    if (materials == config->end() || !materials->is_array()) return std::nullopt;
    if (materials->size() < Printer::MaterialLimit) return std::nullopt;
    if (!stored.MaterialConfig().materials.empty()) return std::nullopt;
    return materials->size();
}

// What the elements of a user file that went into the store (inserted) lose when the file is
// written again from the entries stored under their UUIDs; a later element of the same UUID
// replaced the earlier ones.
template <typename Entry>
void AddLosses(std::vector<std::string>& losses, const char* kind, const Json& list,
               const std::vector<bool>& inserted,
               const std::unordered_map<std::string, Entry>& stored,
               Json (*toJson)(const Entry& entry)) {
    // last maps each inserted UUID to its final index, so of two elements sharing a UUID only the
    // later is compared and the earlier is reported as replaced.
    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (inserted[i]) last[list[i].at("uuid").get<std::string>()] = i;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!inserted[i]) continue;
        const std::string uuid = list[i].at("uuid").get<std::string>();
        const Entry& entry = stored.at(uuid);
        if (last[uuid] != i) {
            losses.push_back(Describe(kind, list[i]) +
                             ": a later entry with the same UUID replaces it");
            continue;
        }
        // A list no entry may hold is emptied; what else goes is looked for beside it.
        Json read = list[i];
        if (const std::optional<std::size_t> count = RefusedMaterialCount(read, entry)) {
            losses.push_back(Describe(kind, list[i]) +
                             ": its materials list is emptied, since it holds " +
                             std::to_string(*count) + " materials and a printer holds at most " +
                             std::to_string(Printer::MaterialLimit - 1));
            // Only the copy is emptied, so the comparison below does not report the materials a
            // second time.
            read["materialConfig"]["materials"] = Json::array();
        }
        // An empty result is taken to mean nothing else is lost.
        const std::string where = Printer::FirstLoss(read, toJson(entry));
        if (where.empty()) continue;
        losses.push_back(Describe(kind, list[i]) + ": " + Base::Excerpt(where) +
                         " is not kept as the file has it");
    }
}

}  // namespace

// weakly_canonical gives an absolute, normalised path even for a folder that does not exist yet,
// which is then created with its parents. Templates must be loaded before profiles, since
// loadProfiles checks each profile with TemplateByUUID.
PrinterProfileStore::PrinterProfileStore(const fs::path& builtInTemplatesFile,
                                         const fs::path& folder, Materials::ReplacementSteps steps)
    : userFolder(fs::weakly_canonical(folder)), steps(std::move(steps)) {
    if (!fs::exists(userFolder)) fs::create_directories(userFolder);
    Log(Severity::Message, Base::Format("Loading printer profiles and templates"));
    loadBuiltInTemplates(builtInTemplatesFile);
    loadUserTemplates();
    loadProfiles();
    // Also reached when the profiles file is absent or empty. It is reached too when the first
    // profile was ignored for an unknown template, because the active UUID is taken from the first
    // entry before templates are checked.
    if (profiles.count(activeProfileUuid) == 0) createDefaultProfile(builtInTemplatesFile);
}

// Save's returned texts are dropped here; failures still reach the log.
PrinterProfileStore::~PrinterProfileStore() { Save(); }

void PrinterProfileStore::loadBuiltInTemplates(const fs::path& file) {
    try {
        Log(Severity::Debug, Base::Format("Loading built-in templates from %s", file.c_str()));
        // A later template with the same UUID replaces an earlier one; any exception from reading
        // or parsing goes to failLoading and ends construction.
        for (Printer::ProfileTemplate& entry : Printer::LoadProfileTemplates(file)) {
            const std::string uuid = entry.UUID();
            builtInTemplates.insert_or_assign(uuid, std::move(entry));
        }
    } catch (...) {
        failLoading(Base::Format("Failed to load built-in templates from %s", file.c_str()),
                    "Your installation may be corrupted. Please reinstall the application");
    }
}

void PrinterProfileStore::loadUserTemplates() {
    const fs::path file = userFolder / TemplatesFileName;
    try {
        // A missing file is not an error: the store starts with no user templates, and
        // noticeDanglingLink speaks up only for a symbolic link.
        if (!fs::exists(file)) {
            noticeDanglingLink(file, "printer templates");
            return;
        }
        Log(Severity::Debug, Base::Format("Loading user-defined templates from %s", file.c_str()));
        // The stamp taken here is what SaveUserFile compares against to tell whether another
        // program changed the file since.
        userTemplatesStamp = Base::StampOf(file);
        const Json json = Printer::ReadListFile(file);
        std::vector<Printer::ProfileTemplate> list = Printer::ProfileTemplatesFromJson(json);
        for (Printer::ProfileTemplate& entry : list) {
            const std::string uuid = entry.UUID();
            userTemplates.insert_or_assign(uuid, std::move(entry));
        }
        std::vector<std::string> losses;
        // Every parsed template counts as inserted, so losses here come only from duplicate UUIDs
        // and from what the round trip through ProfileTemplateToJson does not keep.
        AddLosses(losses, "template", json, std::vector<bool>(list.size(), true), userTemplates,
                  &Printer::ProfileTemplateToJson);
        keepWhatIsLost(file, losses);
    } catch (...) {
        failLoading(Base::Format("Failed to load user-defined templates from %s", file.c_str()),
                    "Fix or remove the file and restart the application");
    }
}

void PrinterProfileStore::loadProfiles() {
    const fs::path file = userFolder / ProfilesFileName;
    try {
        if (!fs::exists(file)) {
            noticeDanglingLink(file, "printer profiles");
            return;
        }
        Log(Severity::Debug, Base::Format("Loading user-defined profiles from %s", file.c_str()));
        profilesStamp = Base::StampOf(file);
        const Json json = Printer::ReadListFile(file);
        std::vector<Printer::Profile> list = Printer::ProfilesFromJson(json);
        // The file's first profile becomes active, before its template is checked.
        if (!list.empty()) activeProfileUuid = list.front().UUID();
        std::vector<std::string> losses;
        std::vector<bool> inserted(list.size(), false);
        for (std::size_t i = 0; i < list.size(); ++i) {
            Printer::Profile& profile = list[i];
            // A profile whose template is in neither map is skipped and listed as lost, so the
            // file is backed up before a save rewrites it without that profile.
            if (TemplateByUUID(profile.TemplateUUID()) == nullptr) {
                Log(Severity::Warning,
                    Base::Format("Profile %s (%s) inherits from unknown template %s. Ignoring.",
                                 Base::Excerpt(profile.Name()).c_str(),
                                 Base::Excerpt(profile.UUID()).c_str(),
                                 Base::Excerpt(profile.TemplateUUID()).c_str()));
                losses.push_back(Describe("profile", json[i]) +
                                 ": inherits from the unknown template " +
                                 Base::Excerpt(profile.TemplateUUID()));
                continue;
            }
            const std::string uuid = profile.UUID();
            // insert_or_assign lets a later profile of the same UUID replace an earlier one, and
            // the stored copy has its subscribers dropped.
            DropSubscribers(profiles.insert_or_assign(uuid, std::move(profile)).first->second);
            inserted[i] = true;
        }
        AddLosses(losses, "profile", json, inserted, profiles, &Printer::ProfileToJson);
        keepWhatIsLost(file, losses);
    } catch (...) {
        failLoading(Base::Format("Failed to load user-defined profiles from %s", file.c_str()),
                    "Fix or remove the file and restart the application");
    }
}

void PrinterProfileStore::keepWhatIsLost(const fs::path& file,
                                         const std::vector<std::string>& losses) {
    // Nothing lost means no backup and no notice.
    if (losses.empty()) return;
    std::string notice = file.string() + " holds what cannot be kept when it is written again:";
    for (const std::string& loss : losses) notice += "\n- " + loss;
    try {
        const fs::path backup = Base::KeepBackup(file);
        notice += "\nThe file as it was is kept as " + backup.string() + ".";
    } catch (const std::exception& error) {
        // Without a backup the file joins leftAlone, so saveTemplates and saveProfiles skip it for
        // the rest of the run.
        leftAlone.push_back(file);
        notice += std::string("\nNo copy of it could be made (") + error.what() +
                  "), so it is left as it is: changes to it in this run are not saved.";
    }
    Log(Severity::Warning, notice);
    // notices keeps the text for the user as well as the log.
    notices.push_back(std::move(notice));
}

// Started without the file, the program would otherwise write it where the link leads, or fail
// to at shutdown, without the user knowing why the profiles are gone.
void PrinterProfileStore::noticeDanglingLink(const fs::path& file, const char* contents) {
    std::error_code error;
    // Only a symbolic link is reported; an ordinary missing file, or an error from the check,
    // returns silently.
    if (!fs::is_symlink(file, error)) return;
    // WriteTarget gives where a write through the link would land; when that folder exists this
    // run's data is written there at the end, otherwise the file joins leftAlone.
    const fs::path target = Materials::WriteTarget(file);
    const fs::path folder = target.parent_path();
    std::string notice = file.string() + " is a symbolic link to " + target.string() +
                         ", which does not exist, so the program starts without the " + contents +
                         " it would hold.";
    if (fs::is_directory(folder, error)) {
        notice += std::string("\nThe ") + contents + " of this run are written to " +
                  target.string() + " when the program ends.";
    } else {
        leftAlone.push_back(file);
        notice += "\nThe folder " + folder.string() + " does not exist either, so the " + contents +
                  " of this run are not saved.";
    }
    Log(Severity::Warning, notice);
    notices.push_back(std::move(notice));
}

void PrinterProfileStore::createDefaultProfile(const fs::path& builtInTemplatesFile) {
    // The default template must be among the known templates; its absence is treated like a broken
    // installation and throws, ending construction.
    const Printer::ProfileTemplate* source = TemplateByUUID(DefaultTemplateUuid);
    if (source == nullptr) {
        Log(Severity::Fatal, Base::Format("Failed to load built-in templates from %s",
                                          builtInTemplatesFile.c_str()));
        Log(Severity::Fatal,
            Base::Format("Your installation may be corrupted. Please reinstall the application"));
        throw std::runtime_error(
            Base::Format("The default printer template %s is missing.", DefaultTemplateUuid));
    }
    activeProfileUuid = DefaultProfileUuid;
    Printer::Profile& stored =
        profiles.insert_or_assign(activeProfileUuid, Printer::Profile(*source)).first->second;
    stored.SetUUID(DefaultProfileUuid);
    stored.SetDescription("Default printer profile");
    Log(Severity::Debug, Base::Format("Initializing default printer profile \"%s\"",
                                      Base::Excerpt(stored.Name()).c_str()));
}

// at throws std::out_of_range if the active UUID is not stored. The constructor makes sure it is,
// SelectActive only picks stored UUIDs, and DeleteProfile refuses the active one.
Printer::Profile& PrinterProfileStore::ActiveProfile() { return profiles.at(activeProfileUuid); }

const Printer::Profile& PrinterProfileStore::ActiveProfile() const {
    return profiles.at(activeProfileUuid);
}

void PrinterProfileStore::AddProfile(Printer::Profile&& profile) {
    const std::string uuid = profile.UUID();
    // A duplicate UUID is logged and the new profile dropped; changing a stored profile goes
    // through UpdateProfile.
    if (profiles.count(uuid) != 0) {
        Log(Severity::Error,
            Base::Format("Profile with UUID \"%s\" already exists, ignoring the new value.",
                         Base::Excerpt(uuid).c_str()));
        return;
    }
    DropSubscribers(profiles.emplace(uuid, std::move(profile)).first->second);
}

void PrinterProfileStore::AddProfile(const Printer::Profile& profile) {
    AddProfile(Printer::Profile(profile));
}

void PrinterProfileStore::AddTemplate(const Printer::ProfileTemplate& profileTemplate) {
    const std::string& uuid = profileTemplate.UUID();
    if (userTemplates.count(uuid) != 0) {
        Log(Severity::Error,
            Base::Format("Template with UUID \"%s\" already exists, ignoring the new value.",
                         Base::Excerpt(uuid).c_str()));
        return;
    }
    // The template is copied into the user map.
    userTemplates.emplace(uuid, profileTemplate);
}

bool PrinterProfileStore::DeleteProfile(const std::string& uuid) {
    // Returns false for the active profile, and also when no profile has the UUID.
    if (uuid == activeProfileUuid) return false;
    return profiles.erase(uuid) != 0;
}

bool PrinterProfileStore::DeleteProfile(const Printer::Profile& profile) {
    // The UUID is copied first: profile may be the stored entry itself.
    const std::string uuid = profile.UUID();
    return DeleteProfile(uuid);
}

std::vector<std::reference_wrapper<const Printer::Profile>> PrinterProfileStore::Profiles() const {
    std::vector<std::reference_wrapper<const Printer::Profile>> list;
    list.reserve(profiles.size());
    // The list follows the map's own order; a reference lasts until its profile is erased.
    for (const auto& [uuid, profile] : profiles) list.emplace_back(profile);
    return list;
}

std::vector<std::reference_wrapper<const Printer::ProfileTemplate>> PrinterProfileStore::Templates()
    const {
    std::vector<std::reference_wrapper<const Printer::ProfileTemplate>> list;
    list.reserve(builtInTemplates.size() + userTemplates.size());
    for (const auto& [uuid, entry] : builtInTemplates) list.emplace_back(entry);
    for (const auto& [uuid, entry] : userTemplates) list.emplace_back(entry);
    return list;
}

const Printer::ProfileTemplate* PrinterProfileStore::TemplateByUUID(const std::string& uuid) const {
    // Built-in templates are searched first, so they take precedence over a user template of the
    // same UUID.
    if (auto found = builtInTemplates.find(uuid); found != builtInTemplates.end()) {
        return &found->second;
    }
    if (auto found = userTemplates.find(uuid); found != userTemplates.end()) return &found->second;
    return nullptr;
}

bool PrinterProfileStore::SelectActive(const std::string& uuid) {
    if (profiles.count(uuid) == 0) return false;
    activeProfileUuid = uuid;
    return true;
}

bool PrinterProfileStore::UpdateProfile(const std::string& uuid, const Printer::Profile& profile) {
    auto found = profiles.find(uuid);
    // An unknown uuid returns false and changes nothing; otherwise Update is applied to the stored
    // entry.
    if (found == profiles.end()) return false;
    found->second.Update(profile);
    return true;
}

std::vector<std::string> PrinterProfileStore::Save() {
    // Templates are saved before profiles; each step returns text only when the user should be
    // told something, so an empty result means both files were written quietly or skipped.
    Log(Severity::Message, Base::Format("Saving printer profiles and templates"));
    std::vector<std::string> told;
    if (std::optional<std::string> text = saveTemplates()) told.push_back(*text);
    if (std::optional<std::string> text = saveProfiles()) told.push_back(*text);
    return told;
}

namespace {

// What an earlier save cut short left out of a file's place, kept as a backup by this one.
std::string KeptText(const std::vector<Base::FolderWriteLock::KeptFile>& kept) {
    // Texts are joined with single spaces; no kept files give an empty string.
    std::string text;
    for (const Base::FolderWriteLock::KeptFile& file : kept)
        text += (text.empty() ? "" : " ") + file.Text();
    return text;
}

// Writes list to file. The file that the new one displaces is judged at that moment: when
// another program changed it since stamp, it keeps what it holds under a backup name of its own.
// A save that fails leaves the file as it was, with no backup made, unless the failure says
// otherwise. After a write the stamp is that of the bytes written, so that whatever another
// program writes afterwards counts as a change at the next save. Returns the text for the user:
// the failure, or the backup kept, and what earlier saves cut short left.
template <typename Entry>
std::optional<std::string> SaveUserFile(
    const fs::path& file, const char* contents, Base::FileStamp& stamp,
    const std::vector<Entry>& list, const Materials::ReplacementSteps& steps,
    Printer::ListWriteResult (*save)(const std::vector<Entry>&, const fs::path&,
                                     const Materials::ReplacementOptions&)) {
    std::string reason;
    std::string kept;
    bool inPlace = false;
    try {
        Materials::ReplacementOptions options;
        options.steps = steps;
        options.keepDisplaced = [&stamp](const fs::path& displaced) {
            return Base::ChangedSince(displaced, stamp);
        };
        Log(Severity::Debug, Base::Format("Saving %s to %s", contents, file.c_str()));
        const Printer::ListWriteResult result = save(list, file, options);
        kept = KeptText(result.kept);
        if (result) {
            stamp = result.stamp;
            // With no backup, only what earlier saves left, if anything, needs telling.
            if (!result.backup) {
                if (kept.empty()) return std::nullopt;
                return kept;
            }
            const std::string told = file.string() +
                                     " was changed by another program during this run. That "
                                     "version is kept as " +
                                     result.backup->string() + ", and the file now holds the " +
                                     contents + " of this run.";
            Log(Severity::Message, told);
            return kept.empty() ? told : kept + " " + told;
        }
        reason = result.failure;
        inPlace = result.inPlace;
        // A failed save that still replaced the file takes the new stamp, since the file on disk
        // now holds this run's data.
        if (inPlace) stamp = result.stamp;
        Log(Severity::Error, Base::Format("Failed to save %s to %s", contents, file.c_str()));
    } catch (const std::exception& error) {
        reason = error.what();
        Log(Severity::Error,
            Base::Format("Failed to save %s to %s: %s", contents, file.c_str(), error.what()));
    }
    while (!reason.empty() && reason.back() == '.') reason.pop_back();
    // Trailing dots are trimmed from the reason so the sentence does not double them. The outcome
    // is picked in order: written in place, old file still there, or nothing written. E.g. "The
    // printer profiles could not be saved to F: disk full. The file on disk is unchanged."
    std::error_code error;
    const std::string outcome =
        inPlace ? std::string("The file now holds the ") + contents + " of this run."
        : fs::exists(file, error) ? "The file on disk is unchanged."
                                  : "No file was written.";
    const std::string told = Base::Format("The %s could not be saved to %s: %s. %s", contents,
                                          file.c_str(), reason.c_str(), outcome.c_str());
    return kept.empty() ? told : kept + " " + told;
}

}  // namespace

std::optional<std::string> PrinterProfileStore::saveTemplates() {
    const fs::path file = userFolder / TemplatesFileName;
    // A file in leftAlone is not written for the rest of the run and yields no text.
    if (std::find(leftAlone.begin(), leftAlone.end(), file) != leftAlone.end()) return std::nullopt;
    std::vector<Printer::ProfileTemplate> list;
    list.reserve(userTemplates.size());
    // Only user templates are written; built-in ones stay in their own file.
    for (const auto& [uuid, entry] : userTemplates) list.push_back(entry);
    return SaveUserFile<Printer::ProfileTemplate>(file, "printer templates", userTemplatesStamp,
                                                  list, steps, &Printer::SaveProfileTemplates);
}

std::optional<std::string> PrinterProfileStore::saveProfiles() {
    const fs::path file = userFolder / ProfilesFileName;
    if (std::find(leftAlone.begin(), leftAlone.end(), file) != leftAlone.end()) return std::nullopt;
    std::vector<Printer::Profile> list;
    list.reserve(profiles.size());
    // The active profile goes first, so loadProfiles makes it active again on the next start; the
    // rest follow in map order.
    list.push_back(ActiveProfile());
    for (const auto& [uuid, profile] : profiles) {
        if (uuid != activeProfileUuid) list.push_back(profile);
    }
    return SaveUserFile<Printer::Profile>(file, "printer profiles", profilesStamp, list, steps,
                                          &Printer::SaveProfiles);
}

}  // namespace Controller
