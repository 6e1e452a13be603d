/*
 * Converts materials configurations to and from ordered JSON through the library's to_json and
 * from_json hooks, so get<MaterialConfig>() reads a whole configuration through the Material and
 * ElephantFootSettings readers in turn. Wrong or out-of-range values throw the library's own
 * exception types, so callers handle one kind of failure. Loading a file bounds its size while
 * reading and its nesting while parsing. Both the stream and the file reader pass through
 * configFromJson, which clips the offset, and saving goes through a whole-file replacement.
 */
#include "materials/MaterialConfigJson.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/Logger.h"
#include "base/RegularFile.h"
#include "base/StringUtils.h"
#include "materials/BoundedJsonParser.h"
#include "materials/FileReplacement.h"

namespace Materials {

static_assert(MaxElephantFootValue == 1000.0, "the refusal texts name the bound");

using Json = nlohmann::ordered_json;

namespace {

// Numbers are held as 32-bit floats and written widened to double.
Json FloatValue(float value) { return Json(static_cast<double>(value)); }

}  // namespace

const Json& RequireArray(const Json& json) {
    if (!json.is_array()) {
        // Built like the library's own type errors, so a caller cannot tell this from a failed
        // get.
        throw nlohmann::detail::type_error::create(
            302, nlohmann::detail::concat("type must be array, but is ", json.type_name()), &json);
    }
    return json;
}

void to_json(Json& json, const Material& material) {
    json = Json::object();
    json["manufacturer"] = material.manufacturer;
    json["name"] = material.name;
    json["friendlyName"] = material.friendlyName;
    Json color = Json::array();
    for (int i = 0; i < 4; ++i) {
        color.push_back(FloatValue(material.displayColor[i]));
    }
    json["displayColor"] = std::move(color);
    json["isSupport"] = material.isSupport;
}

void from_json(const Json& json, Material& material) {
    json.at("manufacturer").get_to(material.manufacturer);
    json.at("name").get_to(material.name);
    json.at("friendlyName").get_to(material.friendlyName);
    const Json& color = json.at("displayColor");
    for (int i = 0; i < 4; ++i) {
        // at() throws out_of_range for a colour with fewer than four entries; entries after the
        // fourth are ignored.
        const Json& channel = color.at(static_cast<std::size_t>(i));
        // get<float> narrows a double, so 1e39 becomes infinity and is caught below; a string or
        // null throws type_error.
        material.displayColor[i] = channel.get<float>();
        // Written back as null, a channel beyond a float's range would make the file unreadable.
        if (!std::isfinite(material.displayColor[i])) {
            throw nlohmann::detail::out_of_range::create(
                406,
                nlohmann::detail::concat("display colour value ", channel.dump(),
                                         " is not a finite 32-bit number"),
                &channel);
        }
    }
    json.at("isSupport").get_to(material.isSupport);
}

void to_json(Json& json, const ElephantFootSettings& settings) {
    json = Json::object();
    json["heightMM"] = FloatValue(settings.heightMM);
    json["offsetMM"] = FloatValue(settings.offsetMM);
    json["exponent"] = FloatValue(settings.exponent);
}

// One elephant-foot value: a finite number no further from 0 than MaxElephantFootValue, and not
// below 0 unless it may be (a negative offset draws the first layers in). Anything else is
// refused with its JSON path.
float elephantFootValue(const Json& json, const char* key, bool mayBeNegative) {
    const Json& value = json.at(key);
    // Booleans read as 0 and 1, as for every other number of the configuration.
    const double number = value.is_number() ? value.get<double>() : value.get<float>();
    const double lowest = mayBeNegative ? -MaxElephantFootValue : 0.0;
    // The negated range also refuses NaN, which fails every comparison. For example, -0.5 passes
    // for the offset, whose lowest is -1000, but not for a height, whose lowest is 0.
    if (!(number >= lowest && number <= MaxElephantFootValue)) {
        throw nlohmann::detail::out_of_range::create(
            406,
            nlohmann::detail::concat("elephant-foot value ", value.dump(), " is not between ",
                                     mayBeNegative ? "-1000" : "0", " and 1000"),
            &value);
    }
    return static_cast<float>(number);
}

void from_json(const Json& json, ElephantFootSettings& settings) {
    settings.heightMM = elephantFootValue(json, "heightMM", false);
    settings.offsetMM = elephantFootValue(json, "offsetMM", true);
    settings.exponent = elephantFootValue(json, "exponent", false);
}

void to_json(Json& json, const MaterialConfig& config) {
    json = Json::object();
    Json materials = Json::array();
    for (const Material& material : config.materials) {
        materials.push_back(material);
    }
    json["materials"] = std::move(materials);
    json["elephantFoot"] = config.elephantFoot;
}

void from_json(const Json& json, MaterialConfig& config) {
    // Built in a local and moved in only at the end, so a failing element leaves config as it was.
    MaterialConfig result;
    for (const Json& element : RequireArray(json.at("materials"))) {
        result.materials.push_back(element.get<Material>());
    }
    // A missing elephantFoot keeps the defaults: height and offset 0, exponent 1.
    if (const auto it = json.find("elephantFoot"); it != json.end()) {
        result.elephantFoot = it->get<ElephantFootSettings>();
    }
    config = std::move(result);
}

namespace {

MaterialConfig configFromJson(const Json& json) {
    MaterialConfig config = json.get<MaterialConfig>();
    // Applied only after the range check passed; e.g. 2.5 becomes 1.0 with a warning, while -3
    // passes unchanged.
    if (config.elephantFoot.offsetMM > 1.0f) {
        BaseLogger.Log(Base::Logger::Severity::Warning,
                       Base::Format("Elephant Foot Compensation is only supported with a maximum "
                                    "offset of 1mm to the outside. Clipping the setting to 1mm."),
                       std::string(), 0);
        config.elephantFoot.offsetMM = 1.0f;
    }
    return config;
}

std::runtime_error tooLarge(const std::filesystem::path& path, const std::string& size) {
    return std::runtime_error("\"" + path.string() + "\" holds " + size + " bytes, more than the " +
                              std::to_string(MaxConfigFileBytes >> 20) +
                              " MiB a materials file is read up to");
}

}  // namespace

MaterialConfig MaterialConfigFromJson(std::istream& stream) {
    return configFromJson(ParseBoundedJson(stream));
}

void MaterialConfigToJson(const MaterialConfig& config, std::ostream& stream) {
    const Json json = config;
    stream << json.dump(4) << '\n';
    // Flushed so that a write failure shows in the stream state, which ReplaceFileContents checks
    // right after.
    stream.flush();
}

MaterialConfig LoadMaterialConfig(const std::filesystem::path& path) {
    Base::RefuseSpecialFile(path);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // A size that cannot be read is not an error here; the counted read below still bounds the
    // text.
    if (!error && size > MaxConfigFileBytes) throw tooLarge(path, std::to_string(size));
    std::ifstream stream(path, std::ios::binary);
    // Counted while read: a file that grows meanwhile is bounded too.
    std::string text;
    std::vector<char> buffer(65536);
    // The second condition keeps the last partial chunk: read fails on it, but gcount still
    // reports the bytes it got.
    while (stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
           stream.gcount() > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(stream.gcount()));
        // Checked after each 64 KiB chunk, so at most one chunk beyond the bound is ever held.
        if (text.size() > MaxConfigFileBytes)
            throw tooLarge(path, "at least " + std::to_string(text.size()));
    }
    Json json;
    try {
        json = ParseBoundedJson(text);
    } catch (const JsonTooDeep& error) {
        throw std::runtime_error("\"" + path.string() + "\": " + error.what());
    }
    return configFromJson(json);
}

bool SaveMaterialConfig(const MaterialConfig& config, const std::filesystem::path& path) {
    return ReplaceFileContents(
        path, [&config](std::ostream& stream) { MaterialConfigToJson(config, stream); });
}

}  // namespace Materials
