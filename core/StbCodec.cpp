// The program's only copy of stb_image and stb_image_write, built from the system headers with
// internal linkage so it cannot clash with copies inside other libraries.
#include "core/StbCodec.h"

#include <cstdlib>
#include <mutex>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace Core::detail {

namespace {

// Guards stb_image_write's process-wide settings together with the encoding that reads them.
std::mutex encoderSettingsMutex;

// Carries the destination file through stb's write callback. The callback returns nothing, so stb
// cannot learn of a failed write; ok latches false once any chunk comes up short.
struct FileSink {
    std::FILE* file;
    bool ok = true;
};

void WriteToFile(void* context, void* data, int size) {
    auto* sink = static_cast<FileSink*>(context);
    // A zero-size call writes nothing and cannot fail, so it is skipped.
    if (size > 0 &&
        std::fwrite(data, 1, static_cast<size_t>(size), sink->file) != static_cast<size_t>(size)) {
        sink->ok = false;
    }
}

}  // namespace

unsigned char* StbLoadFromFile(std::FILE* file, int* width, int* height, int* channels) {
    // A requested channel count of 0 keeps the file's own channel count, which is reported through
    // channels.
    return stbi_load_from_file(file, width, height, channels, 0);
}

void StbFree(void* data) { stbi_image_free(data); }

bool StbInfoFromFile(std::FILE* file, int* width, int* height, int* channels) {
    return stbi_info_from_file(file, width, height, channels) != 0;
}

unsigned char* StbEncodePng(const unsigned char* pixels, int strideBytes, int width, int height,
                            int channels, int compressionLevel, int forcedFilter, int* length) {
    // The lock must cover both assignments and the encode, because another thread setting the
    // globals in between would change this image's bytes.
    std::lock_guard<std::mutex> lock(encoderSettingsMutex);
    stbi_write_png_compression_level = compressionLevel;
    stbi_write_force_png_filter = forcedFilter;
    return stbi_write_png_to_mem(pixels, strideBytes, width, height, channels, length);
}

// PNG buffers from stbi_write_png_to_mem come from stb_image_write's allocator, so they are
// released with its free macro rather than through StbFree.
void StbFreeEncoded(unsigned char* data) { STBIW_FREE(data); }

bool StbWriteBmp(std::FILE* file, int width, int height, int channels,
                 const unsigned char* pixels) {
    FileSink sink{file};
    const int encoded = stbi_write_bmp_to_func(WriteToFile, &sink, width, height, channels, pixels);
    // Both the encoder result and the sink flag must hold, because a short write shows only in
    // sink.ok.
    return encoded != 0 && sink.ok;
}

bool StbWriteJpg(std::FILE* file, int width, int height, int channels, const unsigned char* pixels,
                 int quality) {
    FileSink sink{file};
    const int encoded =
        stbi_write_jpg_to_func(WriteToFile, &sink, width, height, channels, pixels, quality);
    return encoded != 0 && sink.ok;
}

bool StbWriteTga(std::FILE* file, int width, int height, int channels, const unsigned char* pixels,
                 bool runLength) {
    // The TGA run-length flag is another process-wide setting, so it is set and read under the
    // same lock as the PNG settings.
    std::lock_guard<std::mutex> lock(encoderSettingsMutex);
    stbi_write_tga_with_rle = runLength ? 1 : 0;
    FileSink sink{file};
    const int encoded = stbi_write_tga_to_func(WriteToFile, &sink, width, height, channels, pixels);
    return encoded != 0 && sink.ok;
}

bool StbWriteHdr(std::FILE* file, int width, int height, int channels, const float* pixels) {
    FileSink sink{file};
    const int encoded = stbi_write_hdr_to_func(WriteToFile, &sink, width, height, channels, pixels);
    return encoded != 0 && sink.ok;
}

}  // namespace Core::detail
