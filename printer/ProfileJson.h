// JSON list files of printer templates and profiles: one array, one object per entry with its
// identity texts, voxel size, build volume, materials configuration, typed properties and (for
// profiles) the template UUID last. Written with an indent of four so that a list read and
// written again is byte-identical. Reading failures are the JSON library's exceptions, which
// carry the JSON path of the offending value.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "base/BoundingBox.h"
#include "printer/Profile.h"

namespace Printer {

std::vector<ProfileTemplate> LoadProfileTemplates(const std::filesystem::path& path);
std::vector<Profile> LoadProfiles(const std::filesystem::path& path);

// Write through a temporary file beside path; false (with an existing file left untouched)
// when the list cannot be written completely.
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

}  // namespace Printer
