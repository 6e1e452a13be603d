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

// Up to four decimal integers 0 to 255 separated by single spaces (leading white space and a sign
// accepted, reading stops at the first character that is no digit); missing ones stay 255,
// further ones are ignored. A piece that is empty or not a number, or a value outside 0 to 255,
// fails with a text naming the component and its value; color is then left unchanged.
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
    GcvfColor background{255, 255, 255, 255};
    Materials::MaterialList materials;
    std::vector<GcvfColor> materialColors;
    std::vector<std::uint64_t> voxelCounts;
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

// Reads the slice at stack position `position` (file number startIndex + position) into the
// grid: pixel (column j, row i counted from the bottom) becomes voxel offset + (j, i, position)
// with the label of its material; background pixels stay empty, pixels of other colours too,
// with a warning.
GcvfOutcome ReadGcvfSlice(std::uint64_t position, const GcvfDescription& description,
                          const Eigen::Vector3i& voxelOffset, int padWidth, LabelGrid& grid);

// Recounts the grid's histogram and logs, per material, whether it holds the announced count.
void VerifyGcvfVoxelCounts(LabelGrid& grid, const GcvfDescription& description);

}  // namespace Voxelization
