#include "printer/ProfileJson.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/Logger.h"
#include "base/RegularFile.h"
#include "base/StringUtils.h"
#include "materials/FileReplacement.h"
#include "materials/MaterialConfigJson.h"

namespace Printer {

using Json = nlohmann::ordered_json;

namespace {

Eigen::Vector3f Vector3FromJson(const Json& json) {
    return {json.at(0).get<float>(), json.at(1).get<float>(), json.at(2).get<float>()};
}

Json Vector3ToJson(const Eigen::Vector3f& v) {
    return Json::array(
        {static_cast<double>(v.x()), static_cast<double>(v.y()), static_cast<double>(v.z())});
}

// The alternative is chosen by the JSON token alone: non-negative integers are unsigned,
// negative ones signed, numbers with a fraction or exponent double.
std::optional<PropertyValue> PropertyFromJson(const Json& json) {
    switch (json.type()) {
        case Json::value_t::number_unsigned:
            return PropertyValue(json.get<std::uint64_t>());
        case Json::value_t::number_integer:
            return PropertyValue(json.get<std::int64_t>());
        case Json::value_t::number_float:
            return PropertyValue(json.get<double>());
        case Json::value_t::string:
            return PropertyValue(json.get<std::string>());
        case Json::value_t::array: {
            if (json.size() != 3) {
                return std::nullopt;
            }
            const auto allOf = [&json](Json::value_t type) {
                return json[0].type() == type && json[1].type() == type && json[2].type() == type;
            };
            if (allOf(Json::value_t::number_unsigned)) {
                return PropertyValue(std::array<std::uint64_t, 3>{json[0].get<std::uint64_t>(),
                                                                  json[1].get<std::uint64_t>(),
                                                                  json[2].get<std::uint64_t>()});
            }
            if (allOf(Json::value_t::number_integer)) {
                return PropertyValue(std::array<std::int64_t, 3>{json[0].get<std::int64_t>(),
                                                                 json[1].get<std::int64_t>(),
                                                                 json[2].get<std::int64_t>()});
            }
            if (allOf(Json::value_t::number_float)) {
                return PropertyValue(std::array<double, 3>{
                    json[0].get<double>(), json[1].get<double>(), json[2].get<double>()});
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

Json PropertyToJson(const PropertyValue& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::array<std::uint64_t, 3>> ||
                          std::is_same_v<T, std::array<std::int64_t, 3>> ||
                          std::is_same_v<T, std::array<double, 3>>) {
                return Json::array({v[0], v[1], v[2]});
            } else {
                return Json(v);
            }
        },
        value);
}

void PropertiesFromJson(ProfileData& data, const Json& properties) {
    const auto store = [&data](const std::string& key, const Json& value) {
        if (auto property = PropertyFromJson(value)) {
            data.SetKeyValue(key, std::move(*property));
        } else {
            BaseLogger.Log(Base::Logger::Severity::Warning,
                           Base::Format("Parsing printer profile from JSON: Ignoring property %s "
                                        "of unknown type. Properties can only be of type number, "
                                        "float, string or vector3 (number, float)",
                                        key.c_str()),
                           std::string(), 0);
        }
    };
    if (properties.is_object()) {
        for (const auto& [key, value] : properties.items()) {
            store(key, value);
        }
    } else if (properties.is_array()) {
        for (std::size_t i = 0; i < properties.size(); ++i) {
            store(std::to_string(i), properties[i]);
        }
    } else if (!properties.is_null()) {
        store(std::string(), properties);
    }
}

template <typename Entry>
std::vector<Entry> LoadList(const std::filesystem::path& path,
                            Entry (*fromJson)(const Json& json)) {
    Base::RefuseSpecialFile(path);
    std::ifstream stream(path);
    const Json json = Json::parse(stream);
    std::vector<Entry> list;
    for (const Json& element : Materials::RequireArray(json)) {
        list.push_back(fromJson(element));
    }
    return list;
}

template <typename Entry>
bool SaveList(const std::vector<Entry>& list, const std::filesystem::path& path,
              Json (*toJson)(const Entry& entry)) {
    Json json = Json::array();
    for (const Entry& entry : list) {
        json.push_back(toJson(entry));
    }
    // Dump before touching the file: text the writer cannot encode fails without a trace.
    const std::string text = json.dump(4);
    return Materials::ReplaceFileContents(path, [&text](std::ostream& stream) {
        stream << text << '\n';
        stream.flush();
    });
}

Json TemplateToJson(const ProfileTemplate& entry) { return ProfileDataToJson(entry); }

Json ProfileToJson(const Profile& entry) {
    Json json = ProfileDataToJson(entry);
    json["templateUuid"] = entry.TemplateUUID();
    return json;
}

}  // namespace

Base::BoundingBox<float, 3> BoundingBoxFromJson(const Json& json) {
    Base::BoundingBox<float, 3> box;
    box.min = Vector3FromJson(json.at("min"));
    box.max = Vector3FromJson(json.at("max"));
    return box;
}

Json BoundingBoxToJson(const Base::BoundingBox<float, 3>& box) {
    Json json = Json::object();
    json["min"] = Vector3ToJson(box.min);
    json["max"] = Vector3ToJson(box.max);
    return json;
}

void ProfileDataFromJson(ProfileData& data, const Json& json) {
    data.SetUUID(json.at("uuid").get<std::string>());
    data.SetManufacturer(json.at("manufacturer").get<std::string>());
    data.SetName(json.at("name").get<std::string>());
    data.SetDescription(json.at("description").get<std::string>());
    data.SetLocation(json.at("location").get<std::string>());
    data.SetURL(json.at("url").get<std::string>());
    data.SetVoxelSize(Vector3FromJson(json.at("voxelSize")));
    data.SetMaterialConfig(json.at("materialConfig").get<Materials::MaterialConfig>());
    if (const auto it = json.find("properties"); it != json.end()) {
        PropertiesFromJson(data, *it);
    }
}

Json ProfileDataToJson(const ProfileData& data) {
    Json json = Json::object();
    json["uuid"] = data.UUID();
    json["manufacturer"] = data.Manufacturer();
    json["name"] = data.Name();
    json["description"] = data.Description();
    json["location"] = data.Location();
    json["url"] = data.URL();
    json["voxelSize"] = Vector3ToJson(data.VoxelSize());
    json["buildVolume"] = BoundingBoxToJson(data.Tray().BuildVolume());
    json["materialConfig"] = data.MaterialConfig();
    if (data.begin() != data.end()) {
        Json properties = Json::object();
        for (const auto& [key, value] : data) {
            properties[key] = PropertyToJson(value);
        }
        json["properties"] = std::move(properties);
    }
    return json;
}

ProfileTemplate ProfileTemplateFromJson(const Json& json) {
    ProfileTemplate entry(BoundingBoxFromJson(json.at("buildVolume")));
    ProfileDataFromJson(entry, json);
    return entry;
}

Profile ProfileFromJson(const Json& json) {
    const Base::BoundingBox<float, 3> buildVolume = BoundingBoxFromJson(json.at("buildVolume"));
    ProfileTemplate provisional(buildVolume);
    provisional.SetUUID(json.at("templateUuid").get<std::string>());
    Profile entry(provisional);
    ProfileDataFromJson(entry, json);
    return entry;
}

std::vector<ProfileTemplate> LoadProfileTemplates(const std::filesystem::path& path) {
    return LoadList<ProfileTemplate>(path, &ProfileTemplateFromJson);
}

std::vector<Profile> LoadProfiles(const std::filesystem::path& path) {
    return LoadList<Profile>(path, &ProfileFromJson);
}

bool SaveProfileTemplates(const std::vector<ProfileTemplate>& templates,
                          const std::filesystem::path& path) {
    return SaveList<ProfileTemplate>(templates, path, &TemplateToJson);
}

bool SaveProfiles(const std::vector<Profile>& profiles, const std::filesystem::path& path) {
    return SaveList<Profile>(profiles, path, &ProfileToJson);
}

}  // namespace Printer
