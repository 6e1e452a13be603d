/*
 * Writes and reads the text files that go with a folder of layer images for a resin printer:
 * config.ini and config.json from one shared key list, plus a slicer profile ini. printValues
 * builds the ordered key/value list; WriteConfigIni flattens it into "key = value" lines ending in
 * CR LF, WriteConfigJson quotes the text values and appends a fixed exposure profile, and
 * ReadSL1ConfigIni checks a file against that same list in the same order, so the list's order is
 * the file format. Numbers go through a classic-locale stream, so decimal points stay dots. The
 * job name comes from the output folder's stem, and layer file names are built from it.
 */
#include "voxelization/SL1PrintInfo.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>
#include <utility>
#include <vector>

#include "base/StringUtils.h"
#include "voxelization/LayerImageWriter.h"

namespace Voxelization {
namespace {

// Every written line ends with this exact pair, and ReadSL1ConfigIni splits on it and steps past
// its two bytes, so both sides must agree on it.
constexpr const char* LineEnd = "\r\n";

// Numbers as a default text stream writes them, whatever the global locale says.
template <typename T>
std::string number(T value) {
    std::ostringstream out;
    // Without the classic locale, a global locale with a comma decimal separator or digit grouping
    // would change the text, e.g. 0.05 could come out as "0,05" and break both ini and JSON.
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// The length of the well-formed UTF-8 sequence at text[i] (no overlong forms, surrogates or code
// points beyond U+10FFFF), or 0 when the bytes there are not one.
std::size_t utf8SequenceLength(const std::string& text, std::size_t i) {
    // Bytes are read as unsigned so the comparisons against 0x80 and above work where char is
    // signed.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    // Lead bytes C0 and C1 could only start overlong two-byte forms, so valid two-byte leads begin
    // at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 the second byte must be at least A0, which rejects overlong three-byte forms;
        // after ED it must be at most 9F, which rejects surrogates.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After F0 the floor of 90 rejects overlong four-byte forms; after F4 the ceiling of 8F
        // stops code points past U+10FFFF; leads F5 and above fall to the else branch.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length test comes first, and || stops there, so a sequence cut off by the end of the
    // string returns 0 without reading past it.
    if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
    // Bytes after the second only need to be continuation bytes, 80 to BF.
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return length;
}

// A JSON string; every byte that is not part of well-formed UTF-8 becomes U+FFFD.
std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            // An invalid byte yields one replacement and the loop moves on by one byte, so the
            // next byte is judged afresh; e.g. E2 41 becomes U+FFFD followed by "A". A valid
            // sequence is copied whole and i skips its tail.
            const std::size_t length = utf8SequenceLength(text, i);
            if (length == 0) {
                quoted += "\xEF\xBF\xBD";
            } else {
                quoted.append(text, i, length);
                i += length - 1;
            }
            continue;
        }
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\b':
                quoted += "\\b";
                break;
            case '\f':
                quoted += "\\f";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    static constexpr char hex[] = "0123456789abcdef";
                    quoted += "\\u00";
                    quoted += hex[byte >> 4];
                    quoted += hex[byte & 0xF];
                } else {
                    quoted += c;
                }
        }
    }
    return quoted + "\"";
}

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Keys and values shared by config.ini and config.json; the flag says which values are texts.
struct PrintValue {
    std::string key;
    std::string value;
    // WriteConfigJson quotes a value only when this is set; other values go into the JSON bare, so
    // they must already be valid JSON numbers.
    bool isText;
};

// The print profile of the images: their layer height and the mode's name ("0.05 Normal").
std::string printProfile(const SL1PrintInfo& info, const Printer::Prusa::PrintModeConfig& mode) {
    return number(info.voxelSize.z()) + " " + mode.displayName;
}

// ReadSL1ConfigIni rebuilds this list from a default SL1PrintInfo and requires exactly these keys
// in exactly this order, comparing only the values of action and printerModel. Reordering, adding
// or removing entries therefore changes which files the reader accepts.
std::vector<PrintValue> printValues(const SL1PrintInfo& info,
                                    const Printer::Prusa::PrintModeConfig& mode) {
    return {
        {"action", "print", true},
        {"expTime", number(mode.exposureTime), false},
        {"expTimeFirst", number(mode.firstLayerExposureTime), false},
        {"expUserProfile", "0", false},
        {"fileCreationTimestamp", info.creationTimestamp, true},
        {"hollow", "0", false},
        {"jobDir", info.JobName(), true},
        {"layerHeight", number(info.voxelSize.z()), false},
        {"materialName", "Unknown", true},
        {"numFade", "10", false},
        {"numFast", number(info.layerCount), false},
        {"numSlow", "0", false},
        {"printProfile", printProfile(info, mode), true},
        {"printTime", "0", false},
        {"printerModel", "SL1", true},
        {"printerProfile", "Original Prusa SL1", true},
        {"printerVariant", "default", true},
        {"prusaSlicerVersion", "PrusaSlicer-2.9.2", true},
        {"usedMaterial", number(info.usedMaterial), false},
    };
}

// One line per key: line breaks inside a value become spaces.
std::string iniText(const KeyValues& lines) {
    std::string text;
    for (const auto& [key, value] : lines) {
        std::string line = value;
        // Replacing CR and LF with spaces keeps each value on its own line, which the reader
        // relies on; e.g. a value "a\nb" is written as "a b".
        std::replace_if(
            line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        text += key + " = " + line + LineEnd;
    }
    return text;
}

// One exposure-profile object of config.json; values are already JSON (numbers, true, strings).
struct AreaFill {
    const char* name;
    // Member values are inserted verbatim, so string values carry their own quotes, as in
    // "\"layer22\"".
    KeyValues members;
};

std::vector<AreaFill> areaFills() {
    // The two profiles differ only in the delay before exposure and the tilt-down finish profile.
    auto members = [](const char* delayBefore, const char* tiltDownFinish) {
        return KeyValues{
            {"delay_before_exposure_ms", delayBefore},
            {"delay_after_exposure_ms", "0"},
            {"tower_hop_height_nm", "0"},
            {"tower_profile", "\"layer22\""},
            {"use_tilt", "true"},
            {"tilt_down_initial_profile", "\"layer400\""},
            {"tilt_down_offset_steps", "0"},
            {"tilt_down_offset_delay_ms", "0"},
            {"tilt_down_finish_profile", tiltDownFinish},
            {"tilt_down_cycles", "1"},
            {"tilt_down_delay_ms", "0"},
            {"tilt_up_initial_profile", "\"move5120\""},
            {"tilt_up_offset_steps", "400"},
            {"tilt_up_offset_delay_ms", "0"},
            {"tilt_up_finish_profile", "\"layer400\""},
            {"tilt_up_cycles", "1"},
            {"tilt_up_delay_ms", "0"},
        };
    };
    return {{"below_area_fill", members("0", "\"layer1750\"")},
            {"above_area_fill", members("1000", "\"layer1500\"")}};
}

void appendJsonMembers(std::string& text, const KeyValues& members, const std::string& indent,
                       bool moreFollow) {
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Every member gets a trailing comma except the last one, and even that one keeps it when
        // moreFollow says more members follow at the same level, as for the top level, which
        // "exposure_profile" follows.
        const bool last = i + 1 == members.size() && !moreFollow;
        text += indent + "\"" + members[i].first + "\": " + members[i].second + (last ? "" : ",") +
                LineEnd;
    }
}

constexpr const char* PrinterNotes =
    R"(Don't remove the following keywords! These keywords are used in the "compatible printer" )"
    R"(condition of the print and filament profiles to link the particular print and filament )"
    R"(profiles to this printer profile.\nPRINTER_VENDOR_PRUSA3D\nPRINTER_MODEL_SL1\n)";

// The display is described by the images: pixels x run along their height (the tray's x axis),
// pixels y along their width.
KeyValues prusaSlicerValues(const SL1PrintInfo& info, const Printer::Prusa::PrintModeConfig& mode) {
    // Formatted once and reused for the layer height keys and both compatibility conditions, so
    // they always match.
    const std::string layerHeight = number(info.voxelSize.z());
    return {
        {"absolute_correction", "0"},
        {"area_fill", "35"},
        {"bed_custom_model", ""},
        {"bed_custom_texture", ""},
        {"bed_shape", "1.48x1.02,119.48x1.02,119.48x67.02,1.48x67.02"},
        {"bottle_cost", "0"},
        {"bottle_volume", "1000"},
        {"bottle_weight", "1"},
        {"branchingsupport_base_diameter", "4"},
        {"branchingsupport_base_height", "1"},
        {"branchingsupport_base_safety_distance", "1"},
        {"branchingsupport_buildplate_only", "0"},
        {"branchingsupport_critical_angle", "45"},
        {"branchingsupport_head_front_diameter", "0.4"},
        {"branchingsupport_head_penetration", "0.2"},
        {"branchingsupport_head_width", "1"},
        {"branchingsupport_max_bridge_length", "5"},
        {"branchingsupport_max_bridges_on_pillar", "2"},
        {"branchingsupport_max_pillar_link_distance", "10"},
        {"branchingsupport_max_weight_on_model", "10"},
        {"branchingsupport_object_elevation", "5"},
        {"branchingsupport_pillar_connection_mode", "dynamic"},
        {"branchingsupport_pillar_diameter", "1"},
        {"branchingsupport_pillar_widening_factor", "0.5"},
        {"branchingsupport_small_pillar_diameter_percent", "50%"},
        {"compatible_printers_condition_cummulative",
         R"("printer_model==\"SL1\"";"printer_model==\"SL1\"")"},
        {"compatible_prints_condition", "layer_height == " + layerHeight},
        {"compatible_prints_condition_cummulative", "\"layer_height == " + layerHeight + "\""},
        {"default_sla_material_profile", "Not specified"},
        {"default_sla_print_profile", "0.05 Normal"},
        {"display_height", number(float(info.imageWidth) * info.voxelSize.y())},
        {"display_mirror_x", "1"},
        {"display_mirror_y", "0"},
        {"display_orientation", "portrait"},
        {"display_pixels_x", number(info.imageHeight)},
        {"display_pixels_y", number(info.imageWidth)},
        {"display_width", number(float(info.imageHeight) * info.voxelSize.x())},
        {"elefant_foot_compensation", "0"},
        {"elefant_foot_min_width", "0.2"},
        {"exposure_time", number(mode.exposureTime)},
        {"faded_layers", "10"},
        {"fast_tilt_time", "5"},
        {"gamma_correction", "1"},
        {"high_viscosity_tilt_time", "10"},
        {"hollowing_closing_distance", "2"},
        {"hollowing_enable", "0"},
        {"hollowing_min_thickness", "3"},
        {"hollowing_quality", "0.5"},
        {"host_type", "prusalink"},
        {"initial_exposure_time", number(mode.firstLayerExposureTime)},
        {"initial_layer_height", layerHeight},
        {"layer_height", layerHeight},
        {"material_colour", "#FFFFFF"},
        {"material_correction", "1,1,1"},
        {"material_correction_x", "1"},
        {"material_correction_y", "1"},
        {"material_correction_z", "1"},
        {"material_density", "1"},
        {"material_notes", ""},
        {"material_print_speed", "fast"},
        {"material_type", "Tough"},
        {"material_vendor", "Prusa Polymers"},
        {"max_exposure_time", "120"},
        {"max_initial_exposure_time", "300"},
        {"max_print_height", "150"},
        {"min_exposure_time", "1"},
        {"min_initial_exposure_time", "1"},
        {"output_filename_format", "[input_filename_base].sl1"},
        {"pad_around_object", "0"},
        {"pad_around_object_everywhere", "0"},
        {"pad_brim_size", "1.6"},
        {"pad_enable", "1"},
        {"pad_max_merge_distance", "50"},
        {"pad_object_connector_penetration", "0.3"},
        {"pad_object_connector_stride", "10"},
        {"pad_object_connector_width", "0.5"},
        {"pad_object_gap", "1"},
        {"pad_wall_height", "0"},
        {"pad_wall_slope", "45"},
        {"pad_wall_thickness", "1"},
        {"physical_printer_settings_id", ""},
        {"printer_model", "SL1"},
        {"printer_notes", PrinterNotes},
        {"printer_settings_id", "Original Prusa SL1"},
        {"printer_technology", "SLA"},
        {"printer_variant", "default"},
        {"printer_vendor", ""},
        {"profile_vendor", "Prusa Research SLA"},
        {"profile_version", "1.0.4"},
        {"relative_correction", "1,1"},
        {"relative_correction_x", "1"},
        {"relative_correction_y", "1"},
        {"relative_correction_z", "1"},
        {"sla_archive_format", "SL1"},
        {"sla_material_settings_id", "Unknown"},
        {"sla_output_precision", "0.001"},
        {"sla_print_settings_id", printProfile(info, mode)},
        {"slice_closing_radius", "0.005"},
        {"slicing_mode", "regular"},
        {"slow_tilt_time", "8"},
        {"support_base_diameter", "3"},
        {"support_base_height", "1"},
        {"support_base_safety_distance", "1"},
        {"support_buildplate_only", "0"},
        {"support_critical_angle", "45"},
        {"support_enforcers_only", "0"},
        {"support_head_front_diameter", number(mode.supportHeadFrontDiameter)},
        {"support_head_penetration", number(mode.supportHeadPenetration)},
        {"support_head_width", number(mode.supportHeadWidth)},
        {"support_max_bridge_length", "10"},
        {"support_max_bridges_on_pillar", "3"},
        {"support_max_pillar_link_distance", "10"},
        {"support_max_weight_on_model", "10"},
        {"support_object_elevation", "5"},
        {"support_pillar_connection_mode", "zigzag"},
        {"support_pillar_diameter", number(mode.supportPillarDiameter)},
        {"support_pillar_widening_factor", "0"},
        {"support_points_density_relative", "100"},
        {"support_small_pillar_diameter_percent", "60%"},
        {"support_tree_type", "default"},
        {"supports_enable", "1"},
        {"thumbnails", "400x400,800x480"},
        {"zcorrection_layers", "0"},
    };
}

bool writeText(const std::filesystem::path& path, const std::string& text) {
    // The bytes of the text are written unchanged, so the CR LF line ends reach the file as they
    // are; the result is WriteWholeFile's success flag.
    return WriteWholeFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

// Our own file is a few hundred bytes; the job name is one file name at most.
constexpr std::uintmax_t MaxConfigIniSize = 64 * 1024;

// At most 19 digits keeps std::stoull from overflowing, since every 19-digit number is below 2^64.
// Demanding only digits rejects signs and leading spaces, which stoull would otherwise accept, and
// the empty check avoids its exception.
bool isDecimal(const std::string& text) {
    return !text.empty() && text.size() <= 19 && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

}  // namespace

std::string SL1JobName(const std::filesystem::path& folder) {
    std::filesystem::path named = folder;
    // "out/part.sl1/" names the folder part.sl1, like "out/part.sl1".
    while (named.has_relative_path() && named.filename().empty()) named = named.parent_path();
    // "." and ".." carry no name of their own, so the path is resolved through weakly_canonical to
    // reach a real folder name; if that fails the path stays as it was and the fallback below
    // applies.
    if (named.filename() == "." || named.filename() == "..") {
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(named, error);
        if (!error) named = resolved;
    }
    // The stem drops one extension, e.g. "out/part.sl1" gives "part"; an unresolved "." or "..",
    // or an empty path, gives "slices".
    const std::string name =
        named.filename() == "." || named.filename() == ".." ? std::string() : named.stem().string();
    return name.empty() ? "slices" : name;
}

std::string SL1PrintInfo::JobName() const { return SL1JobName(outputPath); }

std::string SL1LayerFileName(const std::string& jobName, std::uint64_t layer) {
    // %05llu is a minimum width: job "part" and layer 7 give "part00007.png", while layer 123456
    // gives "part123456.png".
    return jobName + Base::Format("%05llu", static_cast<unsigned long long>(layer)) + ".png";
}

std::optional<SL1ConfigSummary> ReadSL1ConfigIni(const std::filesystem::path& file) {
    std::error_code error;
    // The size is checked before reading, so an oversized file is refused without loading it; a
    // missing file or a file_size error also gives no result.
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size > MaxConfigIniSize) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading to the end sets eof, which is accepted; a stream that failed to open or to read has
    // neither good nor eof set and is refused.
    if (!in.good() && !in.eof()) return std::nullopt;

    // Only the keys and their order come from this default list; the values compared against it
    // are the constant ones.
    const std::vector<PrintValue> expected =
        printValues(SL1PrintInfo{}, Printer::Prusa::ModeConfig(Printer::Prusa::PrintMode::Normal));
    SL1ConfigSummary summary;
    std::size_t begin = 0;
    for (const PrintValue& entry : expected) {
        // Each expected key must sit on its own CR LF-terminated line, in order; begin then moves
        // two bytes past the line end to the next line.
        const std::size_t end = text.find(LineEnd, begin);
        if (end == std::string::npos) return std::nullopt;
        const std::string line = text.substr(begin, end - begin);
        begin = end + 2;
        const std::string lead = entry.key + " = ";
        // The line must start with exactly "key = ", and any lone CR or LF inside it, such as from
        // bare LF line ends, rejects the file.
        if (line.rfind(lead, 0) != 0 || line.find_first_of("\r\n") != std::string::npos) {
            return std::nullopt;
        }
        const std::string value = line.substr(lead.size());
        // Only these four keys are inspected; the values of all other keys may hold anything.
        if (entry.key == "action" || entry.key == "printerModel") {
            if (value != entry.value) return std::nullopt;
        } else if (entry.key == "jobDir") {
            summary.jobName = value;
        } else if (entry.key == "numFast") {
            if (!isDecimal(value)) return std::nullopt;
            summary.layerCount = std::stoull(value);
        }
    }
    // Bytes left over after the last expected line, or an empty jobDir, make the file invalid.
    if (begin != text.size() || summary.jobName.empty()) return std::nullopt;
    return summary;
}

bool SL1PrintInfo::WriteConfigIni(const Printer::Prusa::PrintModeConfig& mode) const {
    KeyValues lines;
    for (auto& value : printValues(*this, mode)) {
        // The ini writes every value raw, so the isText flag is dropped and the strings are moved
        // out of the temporary list.
        lines.emplace_back(std::move(value.key), std::move(value.value));
    }
    return writeText(outputPath / "config.ini", iniText(lines));
}

bool SL1PrintInfo::WriteConfigJson(const Printer::Prusa::PrintModeConfig& mode) const {
    KeyValues members;
    for (auto& value : printValues(*this, mode)) {
        // Text values are escaped and quoted here, while numbers go in bare.
        members.emplace_back(value.key, value.isText ? jsonString(value.value) : value.value);
    }
    // "version" appears only in the JSON, after the shared keys.
    members.emplace_back("version", "1");

    std::string text = std::string("{") + LineEnd;
    appendJsonMembers(text, members, "\t", true);
    text += std::string("\t\"exposure_profile\": {") + LineEnd;
    // area_fill comes first in exposure_profile and keeps its comma because the fill objects
    // follow it.
    appendJsonMembers(text, {{"area_fill", "35"}}, "\t\t", true);
    const std::vector<AreaFill> fills = areaFills();
    for (std::size_t i = 0; i < fills.size(); ++i) {
        text += std::string("\t\t\"") + fills[i].name + "\": {" + LineEnd;
        appendJsonMembers(text, fills[i].members, "\t\t\t", false);
        // Each fill object closes with a comma, except the last.
        text += std::string("\t\t}") + (i + 1 == fills.size() ? "" : ",") + LineEnd;
    }
    text += std::string("\t}") + LineEnd + "}" + LineEnd;
    return writeText(outputPath / "config.json", text);
}

bool SL1PrintInfo::WritePrusaSlicerIni(const Printer::Prusa::PrintModeConfig& mode) const {
    return writeText(outputPath / "prusaslicer.ini", iniText(prusaSlicerValues(*this, mode)));
}

double SL1PrintInfo::ResinVolume(std::uint64_t exposedPixels,
                                 const Printer::Prusa::PrintModeConfig& mode) const {
    // For 1440 x 2560 images the pixel pitch comes from the mode's voxel size, otherwise from
    // info's; the layer depth always comes from info. E.g. 1000 pixels at 0.05 x 0.05 x 0.05 give
    // 0.125, which becomes 0.000125 after the division by 1000.
    const bool sl1Display = imageWidth == 1440 && imageHeight == 2560;
    const Eigen::Vector3f& pitch = sl1Display ? mode.voxelSize : voxelSize;
    return double(exposedPixels) * double(pitch.x()) * double(pitch.y()) * double(voxelSize.z()) /
           1000.0;
}

}  // namespace Voxelization
