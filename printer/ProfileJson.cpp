/*
 * Reads and writes JSON lists of printer templates and profiles. Reading bounds the file's size
 * while it reads, parses the text with a depth-bounded parser, and builds each entry with the
 * FromJson functions, which refuse voxel sizes and build volumes outside the printer bounds by
 * throwing a library out_of_range error. Writing serialises every entry and reads each one back
 * through the same FromJson, so a list the next load would refuse is not written; it then checks
 * the size against the reader's bound and only after that replaces the file. FirstLoss compares a
 * read document with its re-serialised form and names the first place where content would be lost.
 */
#include "printer/ProfileJson.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "base/Logger.h"
#include "base/RegularFile.h"
#include "base/StringUtils.h"
#include "materials/BoundedJsonParser.h"
#include "materials/FileReplacement.h"
#include "materials/MaterialConfigJson.h"

namespace Printer {

using Json = nlohmann::ordered_json;

namespace {

// at() throws when the array has fewer than three elements; elements past the third are ignored.
Eigen::Vector3f Vector3FromJson(const Json& json) {
    return {json.at(0).get<float>(), json.at(1).get<float>(), json.at(2).get<float>()};
}

// Shortest %g form for messages: 1000.0f prints as "1000" and 0.005f as "0.005".
std::string Millimetres(float value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    return text;
}

// A value of a printer outside [lowest, highest] is refused with its JSON path and its name;
// a number too large for a float arrives here as infinity and is refused the same way.
void RequireBetween(float value, const Json& json, const std::string& what, float lowest,
                    float highest) {
    // Written negated so that NaN, which fails every comparison, is refused too. The error is a
    // library JSON exception, so SaveList's read-back check catches it like any other JSON error.
    if (!(value >= lowest && value <= highest)) {
        throw nlohmann::detail::out_of_range::create(
            406,
            nlohmann::detail::concat(what, " ", json.dump(), " mm is not between ",
                                     Millimetres(lowest), " and ", Millimetres(highest), " mm"),
            &json);
    }
}

constexpr const char* AxisNames[3] = {"x", "y", "z"};

// Each axis is checked against its own element, so the message names the axis and quotes that
// element's text.
Eigen::Vector3f VoxelSizeFromJson(const Json& json) {
    const Eigen::Vector3f size = Vector3FromJson(json);
    for (std::size_t axis = 0; axis < 3; ++axis) {
        RequireBetween(size[axis], json.at(axis), std::string("voxel size ") + AxisNames[axis],
                       FinestStoredVoxelSizeMM, CoarsestStoredVoxelSizeMM);
    }
    return size;
}

// Corners no further than a largest side from the origin, and each side between the smallest
// and the largest a printer has.
Base::BoundingBox<float, 3> BuildVolumeFromJson(const Json& json) {
    // BoundingBoxFromJson only reads the corners; every check happens here.
    const Base::BoundingBox<float, 3> box = BoundingBoxFromJson(json);
    const std::pair<const char*, const Eigen::Vector3f*> corners[] = {{"min", &box.min},
                                                                      {"max", &box.max}};
    // A corner coordinate of, say, -1200 is refused here, before any side is measured.
    for (const auto& [corner, point] : corners) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            RequireBetween((*point)[axis], json.at(corner).at(axis),
                           std::string("build volume ") + corner + " " + AxisNames[axis],
                           -MaxBuildVolumeSideMM, MaxBuildVolumeSideMM);
        }
    }
    // The corner check alone would allow a side of 2000: a min of -600 and a max of 600 pass it,
    // but the side of 1200 is refused. A max below its min gives a negative side and is refused
    // too.
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const float side = box.max[axis] - box.min[axis];
        if (!(side >= MinBuildVolumeSideMM && side <= MaxBuildVolumeSideMM)) {
            throw nlohmann::detail::out_of_range::create(
                406,
                nlohmann::detail::concat("build volume side ", AxisNames[axis], " of ",
                                         Millimetres(side), " mm is not between ",
                                         Millimetres(MinBuildVolumeSideMM), " and ",
                                         Millimetres(MaxBuildVolumeSideMM), " mm"),
                &json);
        }
    }
    return box;
}

// Widened to double, a float keeps its binary value, so 0.1f is written as 0.10000000149011612;
// SameValue compares at float precision and so treats the two as equal.
Json Vector3ToJson(const Eigen::Vector3f& v) {
    return Json::array(
        {static_cast<double>(v.x()), static_cast<double>(v.y()), static_cast<double>(v.z())});
}

// The alternative is chosen by the JSON token alone: non-negative integers are unsigned,
// negative ones signed, numbers with a fraction or exponent double.
std::optional<PropertyValue> PropertyFromJson(const Json& json) {
    // Booleans, null and objects fall to default and are not stored.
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
            // A vector must have exactly three elements of one JSON number kind: [1, -1, 2] mixes
            // unsigned and signed, and [1, 2.5, 3] mixes integer and float, so both are refused.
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

// A non-negative signed value is written as a plain integer and reads back as unsigned;
// GetKeyValue's signed lookup accepts that.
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
    // A key already present keeps its position and takes the new value; a refused value leaves
    // only a Warning with an excerpt of the key.
    const auto store = [&data](const std::string& key, const Json& value) {
        if (auto property = PropertyFromJson(value)) {
            data.SetKeyValue(key, std::move(*property));
        } else {
            BaseLogger.Log(Base::Logger::Severity::Warning,
                           Base::Format("Parsing printer profile from JSON: Ignoring property %s "
                                        "of unknown type. Properties can only be of type number, "
                                        "float, string or vector3 (number, float)",
                                        Base::Excerpt(key).c_str()),
                           std::string(), 0);
        }
    };
    // An object keeps its file order; an array is stored under the keys "0", "1" and so on; any
    // other non-null value goes under the empty key; null stores nothing.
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

// Any exception from one entry propagates, so a single bad entry fails the whole list.
template <typename Entry>
std::vector<Entry> ListFromJson(const Json& json, Entry (*fromJson)(const Json& json)) {
    std::vector<Entry> list;
    for (const Json& element : Materials::RequireArray(json)) {
        list.push_back(fromJson(element));
    }
    return list;
}

// Logs the reason as an Error and returns it as the result's failure; no other field is set here.
ListWriteResult Refused(const std::filesystem::path& path, const std::string& reason) {
    const std::string failure = Base::Format("Not writing %s: %s", path.c_str(), reason.c_str());
    BaseLogger.Log(Base::Logger::Severity::Error, failure, std::string(), 0);
    ListWriteResult result;
    result.failure = failure;
    return result;
}

template <typename Entry>
ListWriteResult SaveList(const std::vector<Entry>& list, const std::filesystem::path& path,
                         Json (*toJson)(const Entry& entry), Entry (*fromJson)(const Json& json),
                         const Materials::ReplacementOptions& options) {
    Json json = Json::array();
    for (const Entry& entry : list) {
        json.push_back(toJson(entry));
    }
    // A file the next start refuses would take every profile with it: an entry that does not
    // read back (a voxel size set out of bounds in memory) leaves the old file as it is.
    for (const Json& element : json) {
        // Only library JSON exceptions are caught. The entry is named by its name and uuid, or by
        // empty text when those members are missing.
        try {
            (void)fromJson(element);
        } catch (const nlohmann::json::exception& error) {
            return Refused(
                path, Base::Format("\"%s\" (%s) would not read back: %s",
                                   Base::Excerpt(element.value("name", "")).c_str(),
                                   Base::Excerpt(element.value("uuid", "")).c_str(), error.what()));
        }
    }
    // Dump before touching the file: text the writer cannot encode fails without a trace.
    const std::string text = json.dump(4) + '\n';
    // The bound is the one ReadListFile enforces, so any list written here stays readable; the
    // trailing newline counts. The MiB figure is the byte bound shifted down by 20 bits.
    if (text.size() > MaxListFileBytes) {
        return Refused(path, Base::Format("the list would take %s bytes, more than the %s MiB a "
                                          "list of printers is read up to",
                                          std::to_string(text.size()).c_str(),
                                          std::to_string(MaxListFileBytes >> 20).c_str()));
    }
    Materials::Replacement replaced = Materials::ReplaceFile(path, text, options);
    // Brace initialisation is positional, so this order must match the member order of
    // ListWriteResult.
    return {replaced.written, std::move(replaced.failure),
            replaced.stamp,   std::move(replaced.backup),
            replaced.inPlace, std::move(replaced.kept)};
}

// The JSON library quotes the token it stopped at, which may be a string of the whole file:
// the text keeps the library's wording with the token cut short.
Json ParseListText(const std::string& text, const std::filesystem::path& path) {
    Json json;
    Materials::BoundedJsonParser parser(json);
    try {
        Json::sax_parse(text, &parser);
    } catch (const Materials::JsonTooDeep& error) {
        throw std::runtime_error("\"" + path.string() + "\": " + error.what());
    } catch (const nlohmann::json::exception& error) {
        // A syntax error, or a number beyond a double, which quotes its digits the same way.
        std::string what = error.what();
        // This is the token as the parser last saw it. When the message quotes it, only that
        // quotation is shortened; otherwise the whole message is cut to four excerpt lengths.
        const std::string quoted = "'" + parser.lastToken + "'";
        if (const std::size_t at = what.find(quoted); at != std::string::npos) {
            what.replace(at, quoted.size(), "'" + Base::Excerpt(parser.lastToken) + "'");
        } else {
            what = Base::Excerpt(what, 4 * Base::kExcerptBytes);
        }
        throw std::runtime_error("\"" + path.string() + "\" is not a list of printers: " + what);
    }
    return json;
}

// A member name as one token of a JSON pointer.
std::string PointerToken(const std::string& key) {
    // JSON pointer escaping: "~" becomes "~0" and "/" becomes "~1", so "a/b~" gives "a~1b~0".
    std::string token;
    for (const char c : key) {
        if (c == '~') {
            token += "~0";
        } else if (c == '/') {
            token += "~1";
        } else {
            token += c;
        }
    }
    return token;
}

// Booleans stand for 0 and 1 where the reader expects a number.
std::optional<double> NumberOf(const Json& json) {
    if (json.is_number()) return json.get<double>();
    if (json.is_boolean()) return json.get<bool>() ? 1.0 : 0.0;
    return std::nullopt;
}

// Equal JSON is the same value. Otherwise both must be numbers or booleans, with the written one a
// number, and they must be equal once narrowed to float. A read 0.1 matches a written
// 0.10000000149011612, and a read true matches a written 1; a read 1e300 narrows to infinity and
// never matches.
bool SameValue(const Json& read, const Json& written) {
    if (read == written) return true;
    const std::optional<double> a = NumberOf(read);
    const std::optional<double> b = NumberOf(written);
    if (!a || !b || !written.is_number()) return false;
    const float narrowA = static_cast<float>(*a);
    return std::isfinite(narrowA) && narrowA == static_cast<float>(*b);
}

}  // namespace

Json ReadListFile(const std::filesystem::path& path) {
    Base::RefuseSpecialFile(path);
    // errno is cleared so that a failure to open reports its own cause, not an older one.
    errno = 0;
    std::ifstream stream(path, std::ios::binary);
    if (!stream.is_open()) {
        const int cause = errno;
        throw std::runtime_error("\"" + path.string() + "\" cannot be read: " +
                                 (cause != 0 ? std::strerror(cause) : "it cannot be opened"));
    }
    // Counted while read: a file that grows meanwhile is bounded too.
    std::string text;
    std::vector<char> buffer(65536);
    // read() fails on the last, partial chunk, but gcount() still holds its length, so it is
    // appended; the loop ends when nothing more arrives.
    while (stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
           stream.gcount() > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(stream.gcount()));
        if (text.size() > MaxListFileBytes) {
            throw std::runtime_error("\"" + path.string() + "\" is larger than " +
                                     std::to_string(MaxListFileBytes >> 20) +
                                     " MiB; no list of printers is that large");
        }
    }
    // End of file sets only failbit and eofbit, while badbit marks a real read error. EIO is
    // reported when errno is unset.
    if (stream.bad()) {
        throw std::runtime_error("\"" + path.string() +
                                 "\" cannot be read: " + std::strerror(errno != 0 ? errno : EIO));
    }
    return ParseListText(text, path);
}

Json ProfileTemplateToJson(const ProfileTemplate& entry) { return ProfileDataToJson(entry); }

Json ProfileToJson(const Profile& entry) {
    Json json = ProfileDataToJson(entry);
    // Added after the shared members, so it is the last key of each profile.
    json["templateUuid"] = entry.TemplateUUID();
    return json;
}

// Returns the JSON pointer of the first place, in document order, where read holds content that
// written lacks or changes. "/" means the root, and the empty string means nothing is lost.
// Members found only in written are ignored, and arrays must keep their length.
std::string FirstLoss(const Json& read, const Json& written) {
    // Walked without recursion: a file's nesting depth is the file's to choose.
    struct Pending {
        const Json* read;
        const Json* written;
        std::string pointer;
    };
    std::vector<Pending> pending{{&read, &written, std::string()}};
    while (!pending.empty()) {
        // Copied out before pop_back destroys the element; the pointers stay valid because neither
        // document changes during the walk.
        const Pending next = std::move(pending.back());
        pending.pop_back();
        const Json& from = *next.read;
        const Json& to = *next.written;
        if (from.is_null()) continue;  // nothing to keep
        if (from.is_object()) {
            if (!to.is_object()) return next.pointer.empty() ? "/" : next.pointer;
            // Members are pushed in reverse so that they are popped, and therefore checked, in
            // file order.
            for (auto member = from.rbegin(); member != from.rend(); ++member) {
                const std::string pointer = next.pointer + "/" + PointerToken(member.key());
                const auto found = to.find(member.key());
                if (found == to.end()) {
                    // Nothing is lost with a member that holds nothing ("properties": {}).
                    const Json& value = member.value();
                    if (value.is_null() || (value.is_structured() && value.empty())) continue;
                    return pointer;
                }
                pending.push_back({&member.value(), &*found, pointer});
            }
        } else if (from.is_array()) {
            if (!to.is_array() || to.size() != from.size()) {
                return next.pointer.empty() ? "/" : next.pointer;
            }
            for (std::size_t i = from.size(); i-- > 0;) {
                pending.push_back({&from[i], &to[i], next.pointer + "/" + std::to_string(i)});
            }
        } else if (!SameValue(from, to)) {
            return next.pointer.empty() ? "/" : next.pointer;
        }
    }
    return std::string();
}

// No bounds are checked here; BuildVolumeFromJson adds them.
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

// Each listed member is required: at() throws when it is missing, and get throws when it is not a
// string. The build volume is not read here, because the caller builds the entry with it.
void ProfileDataFromJson(ProfileData& data, const Json& json) {
    data.SetUUID(json.at("uuid").get<std::string>());
    data.SetManufacturer(json.at("manufacturer").get<std::string>());
    data.SetName(json.at("name").get<std::string>());
    data.SetDescription(json.at("description").get<std::string>());
    data.SetLocation(json.at("location").get<std::string>());
    data.SetURL(json.at("url").get<std::string>());
    data.SetVoxelSize(VoxelSizeFromJson(json.at("voxelSize")));
    Materials::MaterialConfig config = json.at("materialConfig").get<Materials::MaterialConfig>();
    // A list no profile may hold is refused (with its Error line); the entry keeps the rest of
    // the configuration, with no materials.
    if (config.materials.size() >= MaterialLimit) {
        // This first call is refused with its Error line and changes nothing; the cleared list
        // then goes in with the rest of the configuration. Each accepted call notifies the entry's
        // subscribers.
        data.SetMaterialConfig(config);
        config.materials.clear();
    }
    data.SetMaterialConfig(config);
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
    // Left out when empty; the reader treats a missing member as no properties, and FirstLoss does
    // not count an empty one as lost.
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
    // The build volume is checked first, because the tray is built from it.
    ProfileTemplate entry(BuildVolumeFromJson(json.at("buildVolume")));
    ProfileDataFromJson(entry, json);
    return entry;
}

Profile ProfileFromJson(const Json& json) {
    const Base::BoundingBox<float, 3> buildVolume = BuildVolumeFromJson(json.at("buildVolume"));
    // A Profile can only be made from a template, so a provisional one carries the build volume
    // and the template UUID; the remaining members are then read over the new profile.
    ProfileTemplate provisional(buildVolume);
    provisional.SetUUID(json.at("templateUuid").get<std::string>());
    Profile entry(provisional);
    ProfileDataFromJson(entry, json);
    return entry;
}

std::vector<ProfileTemplate> ProfileTemplatesFromJson(const Json& list) {
    return ListFromJson<ProfileTemplate>(list, &ProfileTemplateFromJson);
}

std::vector<Profile> ProfilesFromJson(const Json& list) {
    return ListFromJson<Profile>(list, &ProfileFromJson);
}

// Read and parse failures throw runtime_error; an entry that does not load throws the library's
// JSON exception.
std::vector<ProfileTemplate> LoadProfileTemplates(const std::filesystem::path& path) {
    return ProfileTemplatesFromJson(ReadListFile(path));
}

std::vector<Profile> LoadProfiles(const std::filesystem::path& path) {
    return ProfilesFromJson(ReadListFile(path));
}

ListWriteResult SaveProfileTemplates(const std::vector<ProfileTemplate>& templates,
                                     const std::filesystem::path& path,
                                     const Materials::ReplacementOptions& options) {
    return SaveList<ProfileTemplate>(templates, path, &ProfileTemplateToJson,
                                     &ProfileTemplateFromJson, options);
}

// The reader passed here is what SaveList uses to check that each entry reads back.
ListWriteResult SaveProfiles(const std::vector<Profile>& profiles,
                             const std::filesystem::path& path,
                             const Materials::ReplacementOptions& options) {
    return SaveList<Profile>(profiles, path, &ProfileToJson, &ProfileFromJson, options);
}

}  // namespace Printer
