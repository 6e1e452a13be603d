// Writes GCVF slice stacks for the import tests and the benchmark: "ConfigFile.xml" from text
// and one RGB or RGBA PNG per slice through the program's PNG writer. The colour of every pixel
// comes from a function of (slice position, column, row counted from the bottom), and the voxel
// counts announced per material are the counts actually written unless a test overrides them.
// Every value of the description is text, so that tests can write hostile ones.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/BitmapIO.h"

namespace GcvfTest {

namespace fs = std::filesystem;
using Color = std::array<std::uint8_t, 4>;

struct StackMaterial {
    std::string name;
    Color color;
    std::optional<std::string> voxelCount;  // written count unless given
    std::optional<std::string> rgbaText;    // "r g b a" of color unless given
};

struct StackDescription {
    std::string version = "2";
    std::string xDpi = "300";
    std::string yDpi = "300";
    std::string thicknessNm = "27000";
    std::uint64_t width = 8;
    std::uint64_t height = 6;
    std::uint64_t sliceCount = 3;
    std::uint64_t startIndex = 0;
    std::optional<std::string> widthText, heightText, countText, startText;
    std::string prefix = "slices/slice_";
    int padWidth = 4;
    std::string background = "255 255 255 255";
    std::vector<StackMaterial> materials;
    int channels = 3;
};

using PixelFunction =
    std::function<Color(std::uint64_t slice, std::uint64_t column, std::uint64_t rowFromBottom)>;

inline std::string ColorText(const Color& color) {
    return std::to_string(color[0]) + " " + std::to_string(color[1]) + " " +
           std::to_string(color[2]) + " " + std::to_string(color[3]);
}

inline std::string ConfigText(const StackDescription& d, const std::vector<std::uint64_t>& counts) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<GCVF>\n";
    text += "  <Version>" + d.version + "</Version>\n";
    text += "  <Resolution><XDpi>" + d.xDpi + "</XDpi><YDpi>" + d.yDpi +
            "</YDpi><SliceThicknessNanoMeter>" + d.thicknessNm +
            "</SliceThicknessNanoMeter></Resolution>\n";
    text += "  <SliceDimensions><SliceWidth>" + d.widthText.value_or(std::to_string(d.width)) +
            "</SliceWidth><SliceHeight>" + d.heightText.value_or(std::to_string(d.height)) +
            "</SliceHeight></SliceDimensions>\n";
    text += "  <SliceRange><NumberOfSlices>" + d.countText.value_or(std::to_string(d.sliceCount)) +
            "</NumberOfSlices><StartIndex>" + d.startText.value_or(std::to_string(d.startIndex)) +
            "</StartIndex></SliceRange>\n";
    text += "  <ImageFilePrefix>" + d.prefix + "</ImageFilePrefix>\n";
    text += "  <MaterialList>\n    <BackGroundMaterialRGBA>" + d.background +
            "</BackGroundMaterialRGBA>\n";
    for (std::size_t k = 0; k < d.materials.size(); ++k) {
        const StackMaterial& m = d.materials[k];
        text += "    <Material><Name>" + m.name + "</Name><RGBA>" +
                m.rgbaText.value_or(ColorText(m.color)) + "</RGBA><VoxelCount>" +
                m.voxelCount.value_or(std::to_string(k < counts.size() ? counts[k] : 0)) +
                "</VoxelCount></Material>\n";
    }
    text += "  </MaterialList>\n</GCVF>\n";
    return text;
}

inline std::string SliceName(const StackDescription& d, std::uint64_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < std::size_t(d.padWidth)) digits.insert(0, d.padWidth - digits.size(), '0');
    return d.prefix + digits + ".png";
}

inline void WritePng(const fs::path& file, std::uint64_t width, std::uint64_t height, int channels,
                     const std::vector<std::uint8_t>& pixels) {
    fs::create_directories(file.parent_path());
    if (!Core::BitmapIO::saveToPngImpl(file, int(width), int(height), channels, pixels.data(), 1,
                                       -1)) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// Writes the slices (top image row first, as PNG stores them) and the description; returns the
// path of "ConfigFile.xml".
inline fs::path WriteStack(const fs::path& folder, const StackDescription& d,
                           const PixelFunction& pixel) {
    std::vector<std::uint64_t> counts(d.materials.size(), 0);
    std::vector<std::uint8_t> values(d.width * d.height * std::size_t(d.channels));
    for (std::uint64_t s = 0; s < d.sliceCount; ++s) {
        for (std::uint64_t row = 0; row < d.height; ++row) {
            for (std::uint64_t column = 0; column < d.width; ++column) {
                const Color color = pixel(s, column, d.height - 1 - row);
                std::uint8_t* out = values.data() + (row * d.width + column) * d.channels;
                for (int c = 0; c < d.channels; ++c) out[c] = color[c];
                for (std::size_t k = 0; k < d.materials.size(); ++k) {
                    Color written = color;
                    if (d.channels == 3) written[3] = 255;
                    if (written == d.materials[k].color) {
                        ++counts[k];
                        break;
                    }
                }
            }
        }
        std::string name = SliceName(d, d.startIndex + s);
        for (char& c : name) {
            if (c == '\\') c = '/';
        }
        WritePng(folder / name, d.width, d.height, d.channels, values);
    }
    const fs::path config = folder / "ConfigFile.xml";
    std::ofstream(config) << ConfigText(d, counts);
    return config;
}

}  // namespace GcvfTest
