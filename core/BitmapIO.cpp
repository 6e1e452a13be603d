/*
 * Loads image files into 8-bit bitmaps through the Stb codec functions, and writes pixel arrays as
 * PNG, BMP, JPG, TGA or HDR files. Every file is opened through Open, which refuses special files
 * and wraps the handle so that it is closed on every return path. LoadFromFile decodes through
 * loadFromFileImpl, copies the decoded bytes into a vector that the new bitmap owns, and releases
 * the codec's buffer both on success and on an exception. The writers report success only when the
 * encoding and the final close both succeed, because buffered data can fail to reach the file at
 * close time.
 */
#include "core/BitmapIO.h"

#include <cstdio>
#include <vector>

#include "base/Logger.h"
#include "base/RegularFile.h"
#include "base/StringUtils.h"
#include "core/StbCodec.h"

namespace Core {

namespace {

// Deleter for FilePointer. It ignores the result of fclose, so code that must know whether written
// data arrived closes through Close instead.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// Returns null for files that Base::IsSpecialFile flags, so such paths are never decoded or
// written. It is also null when fopen fails.
FilePointer Open(const std::filesystem::path& path, const char* mode) {
    if (Base::IsSpecialFile(path)) return nullptr;
    return FilePointer(std::fopen(path.string().c_str(), mode));
}

// Closes the file and reports whether everything written reached it.
bool Close(FilePointer file) { return std::fclose(file.release()) == 0; }

// Fixes the channel count N at compile time. From LoadFromFile, values holds exactly width *
// height * N bytes.
template <int N>
std::unique_ptr<Bitmap> MakeBitmap(int width, int height, std::vector<unsigned char>&& values) {
    return std::make_unique<BitmapImplementation<unsigned char, N>>(
        static_cast<size_t>(width), static_cast<size_t>(height), std::move(values));
}

}  // namespace

// Gives zeros and null data when the file cannot be opened. Otherwise it returns what the codec
// yields, and the caller must release that through releaseStbData. The handle closes on return,
// after decoding has finished with it.
std::tuple<int, int, int, unsigned char*> BitmapIO::loadFromFileImpl(
    const std::filesystem::path& path) {
    FilePointer file = Open(path, "rb");
    if (!file) {
        return {0, 0, 0, nullptr};
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    unsigned char* data = detail::StbLoadFromFile(file.get(), &width, &height, &channels);
    return {width, height, channels, data};
}

void BitmapIO::releaseStbData(unsigned char* data) { detail::StbFree(data); }

// Only the header is read, through StbInfoFromFile. The channel count is filled in but discarded.
std::optional<std::pair<int, int>> BitmapIO::ReadSize(const std::filesystem::path& path) {
    FilePointer file = Open(path, "rb");
    int width = 0;
    int height = 0;
    int channels = 0;
    if (!file || !detail::StbInfoFromFile(file.get(), &width, &height, &channels)) {
        return std::nullopt;
    }
    return std::make_pair(width, height);
}

// Example: a 640 x 480 RGB file gives byteCount 921600 and a BitmapImplementation<unsigned char,
// 3>. A channel count outside 1..4 logs a warning and returns null, and the codec buffer is still
// freed.
template <>
std::unique_ptr<Bitmap> BitmapIO::LoadFromFile<unsigned char>(const std::filesystem::path& path) {
    const auto [width, height, channels, data] = loadFromFileImpl(path);
    if (data == nullptr) {
        return nullptr;
    }
    std::unique_ptr<Bitmap> bitmap;
    // The vector copy or the bitmap allocation may throw. The catch frees the codec buffer before
    // rethrowing, so it does not leak.
    try {
        // Each factor is widened before multiplying, so the product cannot overflow int.
        const size_t byteCount = size_t(width) * size_t(height) * size_t(channels);
        std::vector<unsigned char> values(data, data + byteCount);
        switch (channels) {
            case 1:
                bitmap = MakeBitmap<1>(width, height, std::move(values));
                break;
            case 2:
                bitmap = MakeBitmap<2>(width, height, std::move(values));
                break;
            case 3:
                bitmap = MakeBitmap<3>(width, height, std::move(values));
                break;
            case 4:
                bitmap = MakeBitmap<4>(width, height, std::move(values));
                break;
            default:
                BaseLogger.Log(Base::Logger::Severity::Warning,
                               Base::Format("Loaded bitmap has invalid number of channels!"), "",
                               0);
                break;
        }
    } catch (...) {
        releaseStbData(data);
        throw;
    }
    releaseStbData(data);
    return bitmap;
}

// The stride passed is width * channels, so rows are packed without gaps. Encoding happens in
// memory first, and the file is only created once that succeeds, so a failed encode leaves no file
// behind.
bool BitmapIO::saveToPngImpl(const std::filesystem::path& path, int width, int height, int channels,
                             const unsigned char* values, int compressionLevel, int forcedFilter) {
    int length = 0;
    unsigned char* encoded = detail::StbEncodePng(values, width * channels, width, height, channels,
                                                  compressionLevel, forcedFilter, &length);
    if (encoded == nullptr) {
        return false;
    }
    FilePointer file = Open(path, "wb");
    if (!file) {
        detail::StbFreeEncoded(encoded);
        return false;
    }
    // A short write shows up as a smaller count. The encoded buffer is freed before closing,
    // whatever the outcome.
    const size_t written = std::fwrite(encoded, 1, static_cast<size_t>(length), file.get());
    detail::StbFreeEncoded(encoded);
    const bool closed = Close(std::move(file));
    return written == static_cast<size_t>(length) && closed;
}

// This writer and the JPG, TGA and HDR ones stream into an already open file, so the file exists
// even when encoding fails. Close sits on the left of && so the handle is released in every case.
bool BitmapIO::saveToBmpImpl(const std::filesystem::path& path, int width, int height, int channels,
                             const unsigned char* values) {
    FilePointer file = Open(path, "wb");
    if (!file) return false;
    const bool encoded = detail::StbWriteBmp(file.get(), width, height, channels, values);
    return Close(std::move(file)) && encoded;
}

bool BitmapIO::saveToJpgImpl(const std::filesystem::path& path, int width, int height, int channels,
                             const unsigned char* values, int quality) {
    FilePointer file = Open(path, "wb");
    if (!file) return false;
    const bool encoded = detail::StbWriteJpg(file.get(), width, height, channels, values, quality);
    return Close(std::move(file)) && encoded;
}

bool BitmapIO::saveToTgaImpl(const std::filesystem::path& path, int width, int height, int channels,
                             const unsigned char* values, bool runLength) {
    FilePointer file = Open(path, "wb");
    if (!file) return false;
    const bool encoded =
        detail::StbWriteTga(file.get(), width, height, channels, values, runLength);
    return Close(std::move(file)) && encoded;
}

bool BitmapIO::saveToHdrImpl(const std::filesystem::path& path, int width, int height, int channels,
                             const float* values) {
    FilePointer file = Open(path, "wb");
    if (!file) return false;
    const bool encoded = detail::StbWriteHdr(file.get(), width, height, channels, values);
    return Close(std::move(file)) && encoded;
}

}  // namespace Core
