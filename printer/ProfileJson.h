// JSON list files of printer templates and profiles: one array, one object per entry with its
// identity texts, voxel size, build volume, materials configuration, typed properties and (for
// profiles) the template UUID last. Written with an indent of four so that a list read and
// written again is byte-identical. Reading failures are the JSON library's exceptions, which
// carry the JSON path of the offending value; a voxel size or build volume no file can hold
// (Profile.h) is refused that way too. A file that cannot be read, or is not JSON, is refused
// with std::runtime_error; what the messages quote of the file is cut short.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/BoundingBox.h"
#include "base/RegularFile.h"
#include "materials/FileReplacement.h"
#include "printer/Profile.h"

namespace Printer {

// List files larger than this are refused unread: a profile with the most materials takes
// about 60 KB.
inline constexpr std::uintmax_t MaxListFileBytes = 32u << 20;

// Files hold the voxel sizes the profile editor offered at any time, 1 to 10000 dots per inch
// (25.4 mm down to the finest voxel below, as the editor divided): such a file still loads,
// although the editor now offers only MinVoxelSizeMM to MaxVoxelSizeMM (Profile.h). Slicing
// refuses a tray whose grids do not fit in memory before it allocates them.
inline constexpr float FinestStoredVoxelSizeMM = 25.4f / 10000.0f;
inline constexpr float CoarsestStoredVoxelSizeMM = MaxBuildVolumeSideMM;

// The JSON text of a list file. A special file, one larger than MaxListFileBytes, one that cannot
// be opened or read (with the system's reason), one that is not JSON (with the JSON library's
// text, the piece of the file it quotes cut short) and one nested deeper than
// Materials::MaxJsonDepth are refused with std::runtime_error naming it.
nlohmann::ordered_json ReadListFile(const std::filesystem::path& path);

std::vector<ProfileTemplate> LoadProfileTemplates(const std::filesystem::path& path);
std::vector<Profile> LoadProfiles(const std::filesystem::path& path);
std::vector<ProfileTemplate> ProfileTemplatesFromJson(const nlohmann::ordered_json& list);
std::vector<Profile> ProfilesFromJson(const nlohmann::ordered_json& list);

// What a list writer did: wrote the file, or wrote nothing for the reason given. A written file
// comes with its stamp as written and, when the options asked for it, where the file it replaced
// is kept (Materials::Replacement).
struct ListWriteResult {
    bool written = false;
    std::string failure;
    Base::FileStamp stamp;
    std::optional<std::filesystem::path> backup;
    // As in Materials::Replacement: the new file in place although not written, and what earlier
    // writes cut short left, kept as backups.
    bool inPlace = false;
    std::vector<Base::FolderWriteLock::KeptFile> kept;
    explicit operator bool() const { return written; }
};

// Write through a temporary file beside path (a symbolic link is written through), flushed to
// the disk before it replaces the file (Materials::ReplaceFile, which the options are passed
// to). Nothing is written, and an existing file stays untouched, when the list cannot be written
// completely or when the file would not read back: an entry in a form the readers refuse, or a
// file larger than MaxListFileBytes. Such a refusal is logged at Error with the reason.
ListWriteResult SaveProfileTemplates(const std::vector<ProfileTemplate>& templates,
                                     const std::filesystem::path& path,
                                     const Materials::ReplacementOptions& options = {});
ListWriteResult SaveProfiles(const std::vector<Profile>& profiles,
                             const std::filesystem::path& path,
                             const Materials::ReplacementOptions& options = {});

// Member by member, each stored right away: a failure part-way leaves data partly filled.
void ProfileDataFromJson(ProfileData& data, const nlohmann::ordered_json& json);
nlohmann::ordered_json ProfileDataToJson(const ProfileData& data);

Base::BoundingBox<float, 3> BoundingBoxFromJson(const nlohmann::ordered_json& json);
nlohmann::ordered_json BoundingBoxToJson(const Base::BoundingBox<float, 3>& box);

ProfileTemplate ProfileTemplateFromJson(const nlohmann::ordered_json& json);
Profile ProfileFromJson(const nlohmann::ordered_json& json);
// One list element as written: a template's is ProfileDataToJson, a profile's adds its template
// UUID.
nlohmann::ordered_json ProfileTemplateToJson(const ProfileTemplate& entry);
nlohmann::ordered_json ProfileToJson(const Profile& entry);

// The JSON pointer of the first value of read that written does not hold as it is (missing,
// another kind, another length or another value), or an empty text when written keeps all of
// read. Numbers that the profile holds as 32-bit floats count as equal when they round to the
// same float; members only written (defaults the reader filled in) are no loss.
std::string FirstLoss(const nlohmann::ordered_json& read, const nlohmann::ordered_json& written);

}  // namespace Printer
