#include "voxelization/GreyPngEncoder.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>

namespace Voxelization {

namespace {

void appendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    bool outOfMemory = false;
    try {
        out->insert(out->end(), data, data + length);
    } catch (...) {
        outOfMemory = true;
    }
    // No exception may cross libpng's C frames; its own error path unwinds them.
    if (outOfMemory) {
        png_error(png, "out of memory");
    }
}

void flushNothing(png_structp) {}

// libpng reports errors by longjmp to the jump buffer set below; warnings are of no interest
// for images we build ourselves.
void ignoreWarning(png_structp, png_const_charp) {}

// Kept free of objects with destructors: a longjmp out of libpng must not skip any.
bool encode(png_structp png, png_infop info, const unsigned char* pixels, png_uint_32 width,
            png_uint_32 height, std::vector<unsigned char>* out) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_write_fn(png, out, appendToVector, flushNothing);
    // Level 1, run-length matches only, no filtering: layer images are mostly long runs of 0 or
    // 255, which runs encode in about a third of the bytes of level 1's general matching and at
    // the same speed, while filters and higher levels only cost time.
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (png_uint_32 row = 0; row < height; ++row) {
        png_write_row(png, pixels + static_cast<std::size_t>(row) * width);
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

bool EncodeGreyPng(const unsigned char* pixels, std::size_t width, std::size_t height,
                   std::vector<unsigned char>& png) {
    png.clear();
    constexpr std::size_t maxSide = 0x7fffffff;
    if (pixels == nullptr || width == 0 || height == 0 || width > maxSide || height > maxSide) {
        return false;
    }
    png_structp writer =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignoreWarning);
    if (writer == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(writer);
    if (info == nullptr) {
        png_destroy_write_struct(&writer, nullptr);
        return false;
    }
    // Binary layers compress to a few percent of their size; reserving that avoids most
    // reallocations while the encoder appends.
    png.reserve(width * height / 16 + 1024);
    const bool ok = encode(writer, info, pixels, static_cast<png_uint_32>(width),
                           static_cast<png_uint_32>(height), &png);
    png_destroy_write_struct(&writer, &info);
    if (!ok) {
        png.clear();
    }
    return ok;
}

}  // namespace Voxelization
