// Reading image files into bitmaps and writing pixel arrays as image files. Textures and
// imported slice images come in through LoadFromFile (8-bit, the file's own channel count, top
// row first); the slice export writes layers and thumbnails as PNG through saveToPngImpl.
// Failures are reported by a null bitmap or false, never by an exception.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "core/Bitmap.h"

namespace Core {

class BitmapIO {
public:
    // A BitmapImplementation<T, N> with the file's channel count N (1 to 4); null when the file
    // cannot be opened or decoded. Files with 16 bits per channel are reduced to 8 bits.
    template <typename T>
    static std::unique_ptr<Bitmap> LoadFromFile(const std::filesystem::path& path);
    // Width and height as the file's header announces them, read without decoding any pixel;
    // nothing when the file cannot be opened or is not an image LoadFromFile reads.
    static std::optional<std::pair<int, int>> ReadSize(const std::filesystem::path& path);

    // Writers of row-major, interleaved pixels without row gaps. They return true only when the
    // whole file was written. The PNG encoder takes a zlib level and a forced row filter
    // (-1: chosen per row).
    static bool saveToPngImpl(const std::filesystem::path& path, int width, int height,
                              int channels, const unsigned char* values, int compressionLevel,
                              int forcedFilter);
    static bool saveToBmpImpl(const std::filesystem::path& path, int width, int height,
                              int channels, const unsigned char* values);
    static bool saveToJpgImpl(const std::filesystem::path& path, int width, int height,
                              int channels, const unsigned char* values, int quality);
    static bool saveToTgaImpl(const std::filesystem::path& path, int width, int height,
                              int channels, const unsigned char* values, bool runLength);
    static bool saveToHdrImpl(const std::filesystem::path& path, int width, int height,
                              int channels, const float* values);

private:
    static std::tuple<int, int, int, unsigned char*> loadFromFileImpl(
        const std::filesystem::path& path);
    static void releaseStbData(unsigned char* data);
};

// 8-bit images are the only ones read from files.
template <>
std::unique_ptr<Bitmap> BitmapIO::LoadFromFile<unsigned char>(const std::filesystem::path& path);

}  // namespace Core
