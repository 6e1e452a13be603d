// Reading a GCVF slice stack: the description file "ConfigFile.xml" with its checks, the names
// of the slice images, the decoding of one slice into material labels of a label grid, and the
// comparison of the voxel counts per material with the counts the description announces. The
// slice import job (SlicesImporter) calls these steps in order on its worker thread, puts its
// own check of the voxel size against the tray between the two halves of the description, and
// turns every failure text into the failure of the job.
//
// The stack is untrusted: sizes are bounded before anything is allocated, a slice's PNG header
// is checked before its pixels are decoded, and only one slice image is held at a time.
#pragma once

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "materials/Material.h"

namespace Voxelization {

class LabelGrid;

// The end of one reading step: success, or failure with the text the import fails with.
struct GcvfOutcome {
    bool succeeded = true;
    std::string message;

    static GcvfOutcome Success() { return {}; }
    static GcvfOutcome Failure(std::string text) { return {false, std::move(text)}; }
};

// Red, green, blue, alpha.
using GcvfColor = std::array<std::uint8_t, 4>;

// Exactly four whole numbers 0 to 255 in decimal digits, separated, led and followed by white
// space of any kind and amount that XML text holds (space, tab, line feed, carriage return).
// Anything else fails with the reason, naming the component and its value where one is at
// fault; color is then left unchanged. A colour that is read otherwise would match no pixel and
// turn the material's voxels into air.
GcvfOutcome ParseGcvfRgba(const std::string& text, GcvfColor& color);
// "[r, g, b, a]".
std::string FormatGcvfColor(const GcvfColor& color);

// The description of a stack as far as it has been read.
struct GcvfDescription {
    std::int32_t version = 0;
    Eigen::Vector3f voxelSize = Eigen::Vector3f::Zero();   // millimetres
    Eigen::Vector3f resolution = Eigen::Vector3f::Zero();  // dots per inch
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t sliceCount = 0;
    std::uint64_t startIndex = 0;
    // Slice file names are this path followed by the padded number and ".png".
    std::filesystem::path basePath;
    // The "ImageFilePrefix" text the base path was made from.
    std::string imagePrefix;
    GcvfColor background{255, 255, 255, 255};
    Materials::MaterialList materials;
    std::vector<GcvfColor> materialColors;
    // The "VoxelCount" of each material; empty where the description declares none.
    std::vector<std::optional<std::uint64_t>> voxelCounts;
};

// The largest edge and area of a slice image, and the description file's largest size.
inline constexpr std::uint64_t GcvfMaxSliceEdge = 65536;
inline constexpr std::uint64_t GcvfMaxSlicePixels = std::uint64_t(1) << 28;
inline constexpr std::uintmax_t GcvfMaxDescriptionBytes = 16u << 20;
// Labels are 8 bits and 255 is air.
inline constexpr std::size_t GcvfMaxMaterials = 254;

// Holds the parsed description file between the two halves of reading it.
class GcvfDescriptionReader {
public:
    GcvfDescriptionReader();
    ~GcvfDescriptionReader();
    GcvfDescriptionReader(const GcvfDescriptionReader&) = delete;
    GcvfDescriptionReader& operator=(const GcvfDescriptionReader&) = delete;

    // Load, version, resolution and voxel size with their checks.
    GcvfOutcome ReadHead(const std::filesystem::path& configFilePath, GcvfDescription& description);
    // Grid size, slice file names, background colour and materials with their checks. The voxel
    // offset at which the slices will be written bounds the grid size: every voxel index must
    // stay inside the grid's 32-bit range.
    GcvfOutcome ReadRest(const std::filesystem::path& configFilePath,
                         const Eigen::Vector3i& voxelOffset, GcvfDescription& description);

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

// The first pad width 0 to 15 for which the file of slice number 0 exists; 0 when none does.
// Throws std::filesystem::filesystem_error on a file-system error other than a missing file.
int FindSliceIndexWidth(const std::filesystem::path& basePath);
std::filesystem::path SliceFileName(const std::filesystem::path& basePath, int padWidth,
                                    std::uint64_t number);
// FindSliceIndexWidth for the stack's base path; a file-system error (a prefix too long for a
// file name, a folder that cannot be searched) fails naming "ImageFilePrefix", its text and the
// system's reason.
GcvfOutcome FindGcvfSlicePadWidth(const GcvfDescription& description, int& padWidth);

// Unexpected colours across the slices of one import. The pixels of the first few slices that
// hold any are listed; later slices log their count alone, and LogGcvfUnexpectedColours gives
// the total after the last slice, so that what one import logs stays bounded per slice.
struct GcvfUnexpectedColours {
    std::uint64_t slices = 0;  // slices that held any
    std::uint64_t pixels = 0;
};

// Reads the slice at stack position `position` (file number startIndex + position) into the
// grid: pixel (column j, row i counted from the bottom) becomes voxel offset + (j, i, position)
// with the label of its material; background pixels stay empty, pixels of other colours too,
// with a warning, and are added to unexpectedColours. The voxels it sets are added to voxels.
GcvfOutcome ReadGcvfSlice(std::uint64_t position, const GcvfDescription& description,
                          const Eigen::Vector3i& voxelOffset, int padWidth, LabelGrid& grid,
                          GcvfUnexpectedColours& unexpectedColours, std::uint64_t& voxels);
// The total of unexpected colours of the stack, logged when there were any.
void LogGcvfUnexpectedColours(const GcvfUnexpectedColours& unexpectedColours,
                              const GcvfDescription& description);

// Recounts the grid's histogram and logs, per material, whether it holds the announced count.
// Returns the warning for the user: one line per material whose declared count differs from
// what the slices hold (none found included); empty when every declared count matches.
std::string VerifyGcvfVoxelCounts(LabelGrid& grid, const GcvfDescription& description);

}  // namespace Voxelization
