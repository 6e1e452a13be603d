/*
 * Reads a GCVF slice stack in steps: the description XML in two halves, the pad width of the slice
 * file numbers, each slice image as material labels, and a check of the voxel counts per material.
 * ReadHead loads the document into the reader's Impl and keeps its GCVF root. ReadRest reads the
 * rest from that root, so it has to follow a successful ReadHead. FindGcvfSlicePadWidth gives the
 * pad width that ReadGcvfSlice combines with basePath and startIndex to name each file.
 * ReadGcvfSlice adds each slice's stray colours to a GcvfUnexpectedColours that the caller shares
 * across slices; LogGcvfUnexpectedColours reports the total and VerifyGcvfVoxelCounts compares the
 * grid's histogram with the declared counts.
 */
#include "voxelization/GcvfStack.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>
#include <system_error>

#include "base/LengthUnits.h"
#include "base/Logger.h"
#include "base/RegularFile.h"
#include "base/StringUtils.h"
#include "core/BitmapIO.h"
#include "voxelization/FormatVector.h"
#include "voxelization/LabelGrid.h"

namespace Voxelization {

namespace {

using Severity = Base::Logger::Severity;

void log(Severity severity, std::string message) {
    BaseLogger.Log(severity, std::move(message), std::string(), 0);
}

// Paths made from the description's file-name prefix are quoted whole when they could be real.
constexpr std::size_t PathExcerptBytes = 4096;

std::string quotedPath(const std::filesystem::path& path) {
    return Base::Excerpt(path.string(), PathExcerptBytes);
}

// Packs RGBA into one 32-bit value, red in the low byte and alpha in the high byte, so that a
// pixel is matched against a material with a single integer compare; {255, 0, 0, 255} gives
// 0xFF0000FF.
std::uint32_t packed(const GcvfColor& color) {
    return std::uint32_t(color[0]) | std::uint32_t(color[1]) << 8 | std::uint32_t(color[2]) << 16 |
           std::uint32_t(color[3]) << 24;
}

// The colour is scaled from bytes to 0..1 for display, so 128 becomes about 0.502; the name serves
// as both the name and the friendly name.
Materials::Material importedMaterial(const std::string& name, const GcvfColor& color) {
    Materials::Material material;
    material.manufacturer = "Stratasys";
    material.name = name;
    material.friendlyName = name;
    material.displayColor =
        Eigen::Vector4f(color[0] / 255.0f, color[1] / 255.0f, color[2] / 255.0f, color[3] / 255.0f);
    material.isSupport = false;
    return material;
}

// What a slice file's PNG header says, read without decoding any pixel.
struct PngHeader {
    // Read from IHDR as 32-bit values and widened so that they compare directly with the
    // description's 64-bit sizes.
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // The channel count the decoder gives, as far as the header decides it before decoding:
    // grey 1, grey and alpha 2, colour 3, colour and alpha 4, palette 3 (4 with transparency).
    std::uint64_t channels = 0;
};

// PNG stores integers most significant byte first, so the bytes 00 00 01 00 give 256.
std::uint32_t bigEndian(const unsigned char* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]);
}

// Returns false on a short read or failed seek, a wrong signature, a chunk before IHDR, a second
// IHDR or one whose length is not 13, or an unknown colour type; no pixel data is ever read.
bool readPngHeader(const std::filesystem::path& path, PngHeader& header) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::ifstream file(path, std::ios::binary);
    unsigned char bytes[13];
    if (!file.read(reinterpret_cast<char*>(bytes), 8) || std::memcmp(bytes, signature, 8) != 0) {
        return false;
    }
    bool haveHeader = false;
    int colorType = -1;
    bool transparency = false;
    // Chunks up to the first image data: the header comes first, a palette's transparency
    // before the data.
    while (true) {
        // Each chunk opens with a 4-byte big-endian data length followed by a 4-byte type name.
        if (!file.read(reinterpret_cast<char*>(bytes), 8)) return false;
        const std::uint32_t length = bigEndian(bytes);
        const std::string type(reinterpret_cast<const char*>(bytes) + 4, 4);
        if (type == "IHDR") {
            // IHDR data is 13 bytes: width, height, bit depth, colour type at byte 9, then three
            // bytes this code does not use.
            if (haveHeader || length != 13 || !file.read(reinterpret_cast<char*>(bytes), 13)) {
                return false;
            }
            header.width = bigEndian(bytes);
            header.height = bigEndian(bytes + 4);
            colorType = bytes[9];
            haveHeader = true;
            // Skips the 4-byte CRC that follows the IHDR data.
            if (!file.seekg(4, std::ios::cur)) return false;
            continue;
        }
        // Any chunk other than IHDR that comes first makes the file unreadable.
        if (!haveHeader) return false;
        // Reading stops at the first image data, so only a tRNS chunk placed before it counts as
        // transparency.
        if (type == "IDAT" || type == "IEND") break;
        if (type == "tRNS") transparency = true;
        // The length is widened before the CRC's 4 bytes are added; a length near 2^32 would
        // otherwise wrap in 32 bits and seek too short.
        if (!file.seekg(std::streamoff(length) + 4, std::ios::cur)) return false;
    }
    switch (colorType) {
        case 0:
            header.channels = 1;
            break;
        case 2:
            header.channels = 3;
            break;
        case 3:
            header.channels = transparency ? 4 : 3;
            break;
        case 4:
            header.channels = 2;
            break;
        case 6:
            header.channels = 4;
            break;
        // Colour types other than 0, 2, 3, 4 and 6 are rejected as unreadable.
        default:
            return false;
    }
    return true;
}

// Serves both the header's sizes and the decoded bitmap's sizes.
GcvfOutcome dimensionMismatch(std::uint64_t width, std::uint64_t height,
                              const GcvfDescription& description,
                              const std::filesystem::path& path) {
    return GcvfOutcome::Failure(Base::Format(
        "Slice dimensions [%llux%llu] do not match the expected [%llux%llu]. %s",
        static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
        static_cast<unsigned long long>(description.width),
        static_cast<unsigned long long>(description.height), quotedPath(path).c_str()));
}

GcvfOutcome channelMismatch(std::uint64_t channels, const std::filesystem::path& path) {
    return GcvfOutcome::Failure(
        Base::Format("Slice image has %llu channels but we expected 3 or 4 (RGB(A)). %s",
                     static_cast<unsigned long long>(channels), quotedPath(path).c_str()));
}

// Reads a colour element (missing: white); a failure names the field and its text.
GcvfOutcome readColor(const pugi::xml_node& element, const std::string& field, GcvfColor& color) {
    // A missing element reads as opaque white, the same value GcvfDescription's background starts
    // with.
    if (!element) {
        color = {255, 255, 255, 255};
        return GcvfOutcome::Success();
    }
    const std::string text = element.text().as_string("");
    const GcvfOutcome outcome = ParseGcvfRgba(text, color);
    // A failure gains the field and its text in front, e.g. "Invalid RGBA of material "Red" "1 2
    // 3": it holds 3 values where four are expected."
    if (outcome.succeeded) return outcome;
    return GcvfOutcome::Failure("Invalid " + field + " \"" + Base::Excerpt(text) +
                                "\": " + outcome.message + ".");
}

// Decimal text of a 64-bit value, passed to Base::Format through %s.
std::string unsignedText(std::uint64_t value) { return std::to_string(value); }

// Why the grid size and file numbers cannot be read, named by field; empty when they can. Checked
// before anything is allocated or indexed: one slice image must fit in memory, file numbers must
// not wrap, and every voxel index must fit the grid's signed 32-bit coordinates.
std::string sizeProblem(const GcvfDescription& d, const Eigen::Vector3i& voxelOffset,
                        const std::array<std::string, 3>& texts) {
    static const char* const fields[3] = {"SliceWidth", "SliceHeight", "NumberOfSlices"};
    const std::array<std::uint64_t, 3> values{d.width, d.height, d.sliceCount};
    // A value of 0 comes from as_ullong's default: empty text is reported as missing, while any
    // other text, "0" for example, is reported as not a positive whole number.
    for (int axis = 0; axis < 3; ++axis) {
        if (values[axis] != 0) continue;
        if (texts[axis].empty()) return std::string(fields[axis]) + " is missing.";
        return Base::Format("%s \"%s\" is not a positive whole number.", fields[axis],
                            Base::Excerpt(texts[axis]).c_str());
    }
    // Only width and height have an edge limit; the slice count is bounded further down by the
    // room left in the grid.
    for (int axis = 0; axis < 2; ++axis) {
        if (values[axis] > GcvfMaxSliceEdge) {
            return Base::Format("%s %s exceeds the largest slice edge of %s pixels.", fields[axis],
                                unsignedText(values[axis]).c_str(),
                                unsignedText(GcvfMaxSliceEdge).c_str());
        }
    }
    // Each edge is at most 65536 here, so the product is at most 2^32 and cannot wrap; 65536 x
    // 4096 equals the 2^28 limit and passes, while 65536 x 4097 fails.
    if (d.width * d.height > GcvfMaxSlicePixels) {
        return Base::Format("A slice of %s x %s pixels exceeds the largest slice of %s pixels.",
                            unsignedText(d.width).c_str(), unsignedText(d.height).c_str(),
                            unsignedText(GcvfMaxSlicePixels).c_str());
    }
    // Written as a subtraction so that the test cannot itself overflow; it keeps every file number
    // startIndex + position below the largest 64-bit value.
    if (d.startIndex > std::numeric_limits<std::uint64_t>::max() - d.sliceCount) {
        return Base::Format("StartIndex %s with NumberOfSlices %s numbers slice files beyond %s.",
                            unsignedText(d.startIndex).c_str(), unsignedText(d.sliceCount).c_str(),
                            unsignedText(std::numeric_limits<std::uint64_t>::max()).c_str());
    }
    // Rejected before the offsets are converted to unsigned below, where a negative value would
    // wrap to a huge one.
    if ((voxelOffset.array() < 0).any()) {
        return "The voxel size is too small to place the slices in the voxel grid.";
    }
    // The indices offset..offset+count-1 must stay at or below INT32_MAX, so count may be at most
    // INT32_MAX - offset + 1; an offset of 2147483600 leaves room for 48, and a width of 49 fails.
    const std::uint64_t maxIndex = std::uint64_t(std::numeric_limits<std::int32_t>::max());
    for (int axis = 0; axis < 3; ++axis) {
        const std::uint64_t offset = std::uint64_t(voxelOffset[axis]);
        const std::uint64_t room = offset <= maxIndex ? maxIndex - offset + 1 : 0;
        if (values[axis] > room) {
            return Base::Format("%s %s exceeds the %s voxels the grid holds along %c.",
                                fields[axis], unsignedText(values[axis]).c_str(),
                                unsignedText(room).c_str(), "xyz"[axis]);
        }
    }
    return {};
}

// Why a field of the resolution gives no voxel size: dots per inch divide the inch, a thickness
// is the voxel size itself.
std::string voxelSizeProblem(const char* field, const std::string& text, float parsed, bool perInch,
                             float voxelSize) {
    // A NaN fails the greater-than test too, and is reported as not a positive number.
    if (text.empty()) return std::string(field) + " is missing.";
    const std::string quoted = std::string(field) + " \"" + Base::Excerpt(text) + "\"";
    if (!(parsed > 0.0f)) return quoted + " is not a positive number.";
    // A voxel size of zero or infinity: the value is beyond what a voxel size can come from.
    const bool tooLarge = !std::isfinite(parsed) || (voxelSize == 0.0f) == perInch;
    return quoted +
           (tooLarge ? " is too large for a voxel size." : " is too small for a voxel size.");
}

// Unexpected colours are listed for this many pixels of a slice, then only counted.
constexpr std::uint64_t MaxListedPixels = 1000;
// Slices of one import whose unexpected colours are listed; later ones log their count alone.
constexpr std::uint64_t MaxListedSlices = 3;
// Materials whose voxel counts differ named in the job's warning; the rest are counted.
constexpr std::size_t MaxNamedCountDifferences = 10;

}  // namespace

// Splits on the four XML white-space characters, so pieces are never empty, and then requires
// exactly four pieces made only of digits.
GcvfOutcome ParseGcvfRgba(const std::string& text, GcvfColor& color) {
    static const char* const componentNames[4] = {"red", "green", "blue", "alpha"};
    // The white space XML text may hold between values.
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size();) {
        if (isSpace(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !isSpace(text[end])) ++end;
        pieces.push_back(text.substr(at, end - at));
        at = end;
    }
    if (pieces.empty()) return GcvfOutcome::Failure("it holds no value where four are expected");
    if (pieces.size() != 4) {
        return GcvfOutcome::Failure(Base::Format("it holds %zu value%s where four are expected",
                                                 pieces.size(), pieces.size() == 1 ? "" : "s"));
    }
    // Filled locally and copied out only after all four pieces pass, so that color stays unchanged
    // on any failure.
    GcvfColor parsed{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string& piece = pieces[i];
        // Digits only: no sign, no base prefix, no fraction or exponent.
        const bool digits =
            std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits) {
            return GcvfOutcome::Failure(
                Base::Format("%s \"%s\" is not a whole number from 0 to 255", componentNames[i],
                             Base::Excerpt(piece).c_str()));
        }
        // Leading zeros are dropped first: "0000255" is accepted as 255, and an all-zero piece
        // leaves nothing after the "0" prefix, so it reads as 0.
        const std::size_t first = std::min(piece.find_first_not_of('0'), piece.size());
        // The length test comes before stoi, so stoi only ever sees at most four digits and cannot
        // overflow; "256" and "1000" both fail.
        if (piece.size() - first > 3 || std::stoi("0" + piece.substr(first)) > 255) {
            return GcvfOutcome::Failure(Base::Format("%s %s is outside 0 to 255", componentNames[i],
                                                     Base::Excerpt(piece).c_str()));
        }
        parsed[i] = static_cast<std::uint8_t>(std::stoi("0" + piece.substr(first)));
    }
    color = parsed;
    return GcvfOutcome::Success();
}

// Byte components go through FormatVector's unsigned-integer branch, so they print as numbers
// rather than characters, and the precision has no effect on them.
std::string FormatGcvfColor(const GcvfColor& color) { return FormatVector(color, 6); }

// The document owns the parsed tree, and root is a handle into it, so it has to stay alive between
// ReadHead and ReadRest.
class GcvfDescriptionReader::Impl {
public:
    pugi::xml_document document;
    pugi::xml_node root;
};

GcvfDescriptionReader::GcvfDescriptionReader() : impl(std::make_unique<Impl>()) {}
GcvfDescriptionReader::~GcvfDescriptionReader() = default;

GcvfOutcome GcvfDescriptionReader::ReadHead(const std::filesystem::path& configFilePath,
                                            GcvfDescription& description) {
    const std::string xmlFailure = "XML parsing of ConfigFile.xml failed. ";
    if (Base::IsSpecialFile(configFilePath)) {
        return GcvfOutcome::Failure(xmlFailure + "\"" + configFilePath.string() +
                                    "\" is not a regular file.");
    }
    // A huge file would be held in memory whole before anything is checked.
    std::error_code error;
    // On a size error the limit check is skipped, and load_file then reports whatever is wrong
    // with the file.
    const std::uintmax_t size = std::filesystem::file_size(configFilePath, error);
    if (!error && size > GcvfMaxDescriptionBytes) {
        // The 16 MiB in the text is GcvfMaxDescriptionBytes, 16 << 20.
        return GcvfOutcome::Failure(xmlFailure + "The file is larger than 16 MiB.");
    }
    const pugi::xml_parse_result result = impl->document.load_file(configFilePath.c_str());
    if (!result) return GcvfOutcome::Failure(xmlFailure + result.description());

    // Without a GCVF element the root is a null node whose children are null too, so the version
    // reads 0 and fails the check below.
    impl->root = impl->document.child("GCVF");
    description.version = impl->root.child("Version").text().as_int(0);
    log(Severity::Debug, Base::Format("Found GCVF version %i", description.version));
    if (description.version != 2) return GcvfOutcome::Failure("Only GCVF version 2 is supported.");

    const pugi::xml_node resolution = impl->root.child("Resolution");
    static const char* const fields[3] = {"XDpi", "YDpi", "SliceThicknessNanoMeter"};
    const std::array<std::string, 3> texts{resolution.child(fields[0]).text().as_string(""),
                                           resolution.child(fields[1]).text().as_string(""),
                                           resolution.child(fields[2]).text().as_string("")};
    // Missing or unreadable values become 0, which makes an infinite voxel size that the loop
    // below rejects.
    const std::array<float, 3> values{resolution.child(fields[0]).text().as_float(0.0f),
                                      resolution.child(fields[1]).text().as_float(0.0f),
                                      resolution.child(fields[2]).text().as_float(0.0f)};
    const float xDpi = values[0];
    const float yDpi = values[1];
    const float thicknessNm = values[2];
    const float inchToMM = Base::LengthUnitConverter::GetConversionFactor(
        Base::LengthUnitType::Inch, Base::LengthUnitType::MM);
    const float mmToInch = Base::LengthUnitConverter::GetConversionFactor(
        Base::LengthUnitType::MM, Base::LengthUnitType::Inch);
    // An inch is 25.4 mm: 600 dpi gives about 0.0423 mm per voxel, and a thickness of 27000 nm
    // gives 0.027 mm.
    description.voxelSize = Eigen::Vector3f((1.0f / xDpi) * inchToMM, (1.0f / yDpi) * inchToMM,
                                            thicknessNm / 1000000.0f);
    // The z resolution is slices per inch: 0.027 mm gives 25.4 / 0.027, about 940.7.
    description.resolution =
        Eigen::Vector3f(xDpi, yDpi, 1.0f / (description.voxelSize.z() * mmToInch));
    log(Severity::Debug, Base::Format("Resolution %s dpi, Voxel size: %s",
                                      FormatVector(description.resolution, 3).c_str(),
                                      FormatVector(description.voxelSize, 3).c_str()));
    // Checked after logging, so that the debug log shows the values that failed; axes 0 and 1 come
    // from dots per inch and axis 2 from the thickness.
    for (int axis = 0; axis < 3; ++axis) {
        const float value = description.voxelSize[axis];
        if (!std::isfinite(value) || !(value > 0.0f)) {
            return GcvfOutcome::Failure(
                "Invalid voxel size! " +
                voxelSizeProblem(fields[axis], texts[axis], values[axis], axis < 2, value));
        }
    }
    return GcvfOutcome::Success();
}

GcvfOutcome GcvfDescriptionReader::ReadRest(const std::filesystem::path& configFilePath,
                                            const Eigen::Vector3i& voxelOffset,
                                            GcvfDescription& description) {
    const pugi::xml_node& root = impl->root;
    const pugi::xml_node dimensions = root.child("SliceDimensions");
    const pugi::xml_node range = root.child("SliceRange");
    const pugi::xml_text widthText = dimensions.child("SliceWidth").text();
    const pugi::xml_text heightText = dimensions.child("SliceHeight").text();
    const pugi::xml_text countText = range.child("NumberOfSlices").text();
    // Missing or unparsable sizes become 0, which sizeProblem then reports by field.
    description.width = widthText.as_ullong(0);
    description.height = heightText.as_ullong(0);
    description.sliceCount = countText.as_ullong(0);
    description.startIndex = range.child("StartIndex").text().as_ullong(0);
    const std::array<std::uint64_t, 3> gridSize{description.width, description.height,
                                                description.sliceCount};
    log(Severity::Debug,
        Base::Format("Grid size %s (starting at Z index %zu)", FormatVector(gridSize, 6).c_str(),
                     static_cast<std::size_t>(description.startIndex)));
    // The raw texts are passed so that sizeProblem can tell a missing field from an invalid one.
    if (std::string problem =
            sizeProblem(description, voxelOffset,
                        {widthText.as_string(), heightText.as_string(), countText.as_string()});
        !problem.empty()) {
        return GcvfOutcome::Failure("Invalid resolution! " + problem);
    }

    // imagePrefix keeps the prefix as written, for messages; only the local copy gets its
    // separators changed.
    std::string prefix = root.child("ImageFilePrefix").text().as_string("");
    description.imagePrefix = prefix;
    // Stacks written on Windows separate folders with backslashes.
    for (char& c : prefix) {
        if (c == '\\') c = '/';
    }
    // The prefix replaces the config file's name, so it is taken relative to the config's folder:
    // "/stacks/a/ConfigFile.xml" with "slices\img_" gives "/stacks/a/slices/img_", which
    // make_preferred then turns into native separators.
    description.basePath = configFilePath;
    description.basePath.replace_filename(prefix);
    description.basePath.make_preferred();

    const pugi::xml_node list = root.child("MaterialList");
    // Cleared so that the three lists stay parallel: material k, its colour and its count share
    // index k, and k is the label its voxels get.
    description.materials.clear();
    description.materialColors.clear();
    description.voxelCounts.clear();
    GcvfOutcome outcome = readColor(list.child("BackGroundMaterialRGBA"), "BackGroundMaterialRGBA",
                                    description.background);
    if (!outcome.succeeded) return outcome;
    for (const pugi::xml_node material : list.children("Material")) {
        const std::string name = material.child("Name").text().as_string("");
        GcvfColor color;
        outcome = readColor(material.child("RGBA"),
                            "RGBA of material \"" + Base::Excerpt(name) + "\"", color);
        if (!outcome.succeeded) return outcome;
        // A count is declared when the element has text; without it nothing is compared.
        const pugi::xml_text countText = material.child("VoxelCount").text();
        std::optional<std::uint64_t> count;
        // Any non-empty text declares a count, read by as_ullong with 0 as the default; empty text
        // leaves the count undeclared.
        if (!std::string_view(countText.as_string("")).empty()) count = countText.as_ullong(0);
        std::string earlier;
        bool duplicate = false;
        // A colour may belong to only one material, and never to the background, since a pixel is
        // labelled by its first matching colour and background pixels are never labelled.
        for (std::size_t k = 0; k < description.materials.size() && !duplicate; ++k) {
            if (description.materialColors[k] == color) {
                duplicate = true;
                earlier = description.materials[k].name;
            }
        }
        if (!duplicate && color == description.background) {
            duplicate = true;
            earlier = "Background";
        }
        if (duplicate) {
            return GcvfOutcome::Failure("Duplicate Material with color " + FormatGcvfColor(color) +
                                        " found. " + "One is named \"" + Base::Excerpt(earlier) +
                                        "\" and one \"" + Base::Excerpt(name) + "\".");
        }
        // Checked before adding, so labels run from 0 to 253.
        if (description.materials.size() == GcvfMaxMaterials) {
            return GcvfOutcome::Failure(
                "GCVF stacks with more than 254 materials are not supported.");
        }
        description.materials.push_back(importedMaterial(name, color));
        description.materialColors.push_back(color);
        description.voxelCounts.push_back(count);
    }

    // The summary shows undeclared counts as 0 voxels.
    std::string summary = "Imported Materials:";
    for (std::size_t k = 0; k < description.materials.size(); ++k) {
        summary += "\n\t -" + Base::Excerpt(description.materials[k].name) + " " +
                   FormatGcvfColor(description.materialColors[k]) + " " +
                   std::to_string(description.voxelCounts[k].value_or(0)) + " voxels";
    }
    summary += "\n\t -Background " + FormatGcvfColor(description.background);
    log(Severity::Debug, std::move(summary));
    return GcvfOutcome::Success();
}

// Appends the zero-padded number and ".png" to the base path's own text, with no separator between
// them; "img_" with width 4 and number 7 gives "img_0007.png", and a longer number is never cut,
// so 12345 stays "12345".
std::filesystem::path SliceFileName(const std::filesystem::path& basePath, int padWidth,
                                    std::uint64_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < std::size_t(padWidth)) {
        digits.insert(0, std::size_t(padWidth) - digits.size(), '0');
    }
    return std::filesystem::path(basePath.native() + digits + ".png");
}

// Widths 0 and 1 give the same names for every number, so 1 is never returned; 0 is returned as
// well when no width matches, and a missing stack then shows up later as an unreadable first
// slice.
int FindSliceIndexWidth(const std::filesystem::path& basePath) {
    for (int width = 0; width <= 15; ++width) {
        if (std::filesystem::exists(SliceFileName(basePath, width, 0))) return width;
    }
    return 0;
}

GcvfOutcome FindGcvfSlicePadWidth(const GcvfDescription& description, int& padWidth) {
    try {
        // Only filesystem errors are caught; a missing file is simply not found and raises
        // nothing.
        padWidth = FindSliceIndexWidth(description.basePath);
    } catch (const std::filesystem::filesystem_error& error) {
        return GcvfOutcome::Failure(Base::Format(
            "Invalid ImageFilePrefix \"%s\": the slice files cannot be looked up (%s).",
            Base::Excerpt(description.imagePrefix).c_str(), error.code().message().c_str()));
    }
    return GcvfOutcome::Success();
}

GcvfOutcome ReadGcvfSlice(std::uint64_t position, const GcvfDescription& description,
                          const Eigen::Vector3i& voxelOffset, int padWidth, LabelGrid& grid,
                          GcvfUnexpectedColours& unexpectedColours, std::uint64_t& voxels) {
    // The sum cannot wrap, since sizeProblem bounded startIndex + sliceCount.
    const std::filesystem::path path =
        SliceFileName(description.basePath, padWidth, description.startIndex + position);
    const GcvfOutcome unreadable =
        GcvfOutcome::Failure("Could not read slice file " + quotedPath(path));

    // The header decides before any pixel is decoded: a small file claiming a huge image, or an
    // image of another size or kind, costs nothing.
    if (Base::IsSpecialFile(path)) {
        return GcvfOutcome::Failure("Could not read slice file " + quotedPath(path) +
                                    ": it is not a regular file");
    }
    PngHeader header;
    if (!readPngHeader(path, header)) return unreadable;
    if (header.width != description.width || header.height != description.height) {
        return dimensionMismatch(header.width, header.height, description, path);
    }
    if (header.channels != 3 && header.channels != 4) return channelMismatch(header.channels, path);

    // Size and channels are checked again on the decoded bitmap, because the loop indexes that
    // buffer by the description's size and by these channels.
    const std::unique_ptr<Core::Bitmap> image = Core::BitmapIO::LoadFromFile<unsigned char>(path);
    if (!image) return unreadable;
    if (image->Width() != description.width || image->Height() != description.height) {
        return dimensionMismatch(image->Width(), image->Height(), description, path);
    }
    const std::uint64_t channels = image->ChannelCount();
    if (channels != 3 && channels != 4) return channelMismatch(channels, path);

    // Packed once per slice; a colour's index in this list is its material's label.
    std::vector<std::uint32_t> materialColors;
    for (const GcvfColor& color : description.materialColors)
        materialColors.push_back(packed(color));
    const std::uint32_t background = packed(description.background);

    const auto* values = static_cast<const unsigned char*>(image->DataVoid());
    const std::uint64_t width = description.width;
    const std::uint64_t height = description.height;
    auto accessor = grid.getAccessor();
    std::string unexpected;
    std::uint64_t unexpectedCount = 0;
    // A stack of many slices of a stray colour would otherwise log a listing per slice.
    const bool listed = unexpectedColours.slices < MaxListedSlices;
    // position is below sliceCount, which sizeProblem fitted into the room left after the z
    // offset, so the z index stays inside 32 bits.
    const int z = voxelOffset.z() + int(position);
    for (std::uint64_t i = 0; i < height; ++i) {
        // Row i counted from the bottom: the image is read upside down.
        const unsigned char* row = values + (height - 1 - i) * width * channels;
        const int y = voxelOffset.y() + int(i);
        for (std::uint64_t j = 0; j < width; ++j) {
            const unsigned char* pixel = row + j * channels;
            // A 3-channel slice counts as opaque, so a material whose alpha is below 255 can only
            // match in 4-channel slices.
            const GcvfColor color{pixel[0], pixel[1], pixel[2],
                                  channels == 4 ? pixel[3] : std::uint8_t(255)};
            const std::uint32_t value = packed(color);
            if (value == background) continue;
            std::size_t label = 0;
            while (label < materialColors.size() && materialColors[label] != value) ++label;
            if (label < materialColors.size()) {
                accessor.setValue(openvdb::Coord(voxelOffset.x() + int(j), y, z),
                                  static_cast<std::uint8_t>(label));
                ++voxels;
            } else {
                // At most MaxListedPixels pixels are listed per slice, but every one of them is
                // counted.
                if (listed && unexpectedCount < MaxListedPixels) {
                    unexpected += FormatGcvfColor(color) + "\n";
                }
                ++unexpectedCount;
            }
        }
    }
    // Slices without unexpected pixels leave the shared counters untouched.
    if (unexpectedCount == 0) return GcvfOutcome::Success();
    ++unexpectedColours.slices;
    unexpectedColours.pixels += unexpectedCount;
    // The message names the stack position, not the padded file number.
    if (!listed) {
        log(Severity::Warning,
            Base::Format("Found %llu pixels of unexpected colors in slice ...%llu.png and replaced "
                         "them with AIR material",
                         static_cast<unsigned long long>(unexpectedCount),
                         static_cast<unsigned long long>(position)));
        return GcvfOutcome::Success();
    }
    if (unexpectedCount > MaxListedPixels) {
        unexpected +=
            Base::Format("... and %llu more pixels\n",
                         static_cast<unsigned long long>(unexpectedCount - MaxListedPixels));
    }
    log(Severity::Warning,
        Base::Format("Found unexpected colors in slice ...%llu.png and replaced them with AIR "
                     "material:\n%s",
                     static_cast<unsigned long long>(position), unexpected.c_str()));
    return GcvfOutcome::Success();
}

void LogGcvfUnexpectedColours(const GcvfUnexpectedColours& unexpectedColours,
                              const GcvfDescription& description) {
    // Nothing is logged when no slice held an unexpected colour.
    if (unexpectedColours.slices == 0) return;
    log(Severity::Warning,
        Base::Format("Found %llu pixels of unexpected colors in %llu of %llu slices and replaced "
                     "them with AIR material",
                     static_cast<unsigned long long>(unexpectedColours.pixels),
                     static_cast<unsigned long long>(unexpectedColours.slices),
                     static_cast<unsigned long long>(description.sliceCount)));
}

std::string VerifyGcvfVoxelCounts(LabelGrid& grid, const GcvfDescription& description) {
    // The histogram is indexed by label; labels beyond its size count as 0 voxels found.
    grid.UpdateHistogram();
    std::string warning;
    std::size_t differences = 0;
    for (std::size_t k = 0; k < description.materials.size(); ++k) {
        const std::uint64_t found = k < grid.histogram.size() ? grid.histogram[k] : 0;
        const std::optional<std::uint64_t>& declared = description.voxelCounts[k];
        // An undeclared count is compared as 0, so it is logged either way but never enters the
        // returned warning.
        const std::uint64_t expected = declared.value_or(0);
        const std::string name = Base::Excerpt(description.materials[k].name);
        if (found == expected) {
            log(Severity::Debug,
                Base::Format("Imported exactly %llu voxels as expected for material \"%s\"",
                             static_cast<unsigned long long>(found), name.c_str()));
            continue;
        }
        log(Severity::Warning,
            Base::Format("The slices contained %llu voxels of material \"%s\" but we expected "
                         "%llu voxels",
                         static_cast<unsigned long long>(found), name.c_str(),
                         static_cast<unsigned long long>(expected)));
        if (!declared) continue;
        // Counted before the cap: with 13 differing materials, the first 10 are named and the note
        // below counts the other 3.
        if (++differences > MaxNamedCountDifferences) continue;
        if (!warning.empty()) warning += "\n";
        const std::string foundText =
            found == 0 ? std::string("no voxels")
                       : Base::Format("%llu voxels", static_cast<unsigned long long>(found));
        warning += Base::Format(
            "The slices hold %s of material \"%s\", but the stack's description declares %llu.",
            foundText.c_str(), name.c_str(), static_cast<unsigned long long>(expected));
    }
    if (differences > MaxNamedCountDifferences) {
        warning += Base::Format(
            "\nThe voxel counts of %zu more materials differ from the stack's description.",
            differences - MaxNamedCountDifferences);
    }
    return warning;
}

}  // namespace Voxelization
