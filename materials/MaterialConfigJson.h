// JSON form of a materials configuration: standalone materials files, the materials entry of 3MF
// projects and the "materialConfig" member of printer profiles all use it. Members are written
// in a fixed order with an indent of four, so a file that is read and written again is
// byte-identical. Reading failures surface as exceptions of the JSON library that carry the
// JSON path of the offending value; text nested deeper than MaxJsonDepth is refused while it is
// parsed (JsonTooDeep, BoundedJsonParser.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>

#include "materials/Material.h"

namespace Materials {

// Elephant-foot heights in millimetres and exponents lie between 0 and this, offsets between its
// negative and it.
inline constexpr double MaxElephantFootValue = 1000.0;

// Element conversions, shared with the printer profile files. Reading through them does not
// clip the elephant-foot offset to 1 mm, but refuses elephant-foot values that are not finite,
// beyond MaxElephantFootValue, or negative heights and exponents (an out_of_range error with the
// value's JSON path).
void to_json(nlohmann::ordered_json& json, const Material& material);
void from_json(const nlohmann::ordered_json& json, Material& material);
void to_json(nlohmann::ordered_json& json, const ElephantFootSettings& settings);
void from_json(const nlohmann::ordered_json& json, ElephantFootSettings& settings);
void to_json(nlohmann::ordered_json& json, const MaterialConfig& config);
void from_json(const nlohmann::ordered_json& json, MaterialConfig& config);

// The value itself when it is an array. Iterating a JSON object would silently walk its members,
// so list readers ask for an array first; anything else throws the JSON library's type error
// with the value's JSON path.
const nlohmann::ordered_json& RequireArray(const nlohmann::ordered_json& json);

// Parses one JSON text; an elephant-foot offset above 1 mm is clipped to 1 mm with a warning.
MaterialConfig MaterialConfigFromJson(std::istream& stream);
void MaterialConfigToJson(const MaterialConfig& config, std::ostream& stream);

// Materials files larger than this are refused unread, as lists of printers are: a file of the
// most materials a profile may hold takes about 100 KB.
inline constexpr std::uintmax_t MaxConfigFileBytes = 32u << 20;

// A file that cannot be opened reads as empty text (and so fails to parse). A file larger than
// MaxConfigFileBytes (with its size) and one nested deeper than MaxJsonDepth are refused with
// std::runtime_error naming it.
MaterialConfig LoadMaterialConfig(const std::filesystem::path& path);
// Writes through a temporary file beside the target; returns false (and leaves an existing file
// untouched) when the file cannot be written completely.
bool SaveMaterialConfig(const MaterialConfig& config, const std::filesystem::path& path);

}  // namespace Materials
