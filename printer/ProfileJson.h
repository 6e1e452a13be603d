// JSON list files of printer templates and profiles: one array, one object per entry with its
// identity texts, voxel size, build volume, materials configuration, typed properties and (for
// profiles) the template UUID last. Written with an indent of four so that a list read and
// written again is byte-identical. Reading failures are the JSON library's exceptions, which
// carry the JSON path of the offending value; a voxel size or build volume outside what a printer
// can be (Profile.h) is refused that way too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/BoundingBox.h"
#include "printer/Profile.h"

namespace Printer {

// List files larger than this are refused unread: a profile with the most materials takes
// about 60 KB.
inline constexpr std::uintmax_t MaxListFileBytes = 32u << 20;

// The JSON text of a list file. A special file, or one larger than MaxListFileBytes, is refused
// with std::runtime_error naming it.
nlohmann::ordered_json ReadListFile(const std::filesystem::path& path);

std::vector<ProfileTemplate> LoadProfileTemplates(const std::filesystem::path& path);
std::vector<Profile> LoadProfiles(const std::filesystem::path& path);
std::vector<ProfileTemplate> ProfileTemplatesFromJson(const nlohmann::ordered_json& list);
std::vector<Profile> ProfilesFromJson(const nlohmann::ordered_json& list);

// Write through a temporary file beside path (a symbolic link is written through); false (with
// an existing file left untouched) when the list cannot be written completely, or when an entry
// would be written in a form the readers refuse (logged at Error with the reason).
bool SaveProfileTemplates(const std::vector<ProfileTemplate>& templates,
                          const std::filesystem::path& path);
bool SaveProfiles(const std::vector<Profile>& profiles, const std::filesystem::path& path);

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
