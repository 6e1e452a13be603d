// Decoding written PNG files for the tests of the layer writer and the slice export: every image
// comes back as 8-bit grey, with the format the file itself declared.
#pragma once

#include <png.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Voxelization::Testing {

struct GreyImage {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    png_uint_32 format = 0;  // as stored in the file
    std::vector<unsigned char> pixels;

    unsigned char at(std::size_t column, std::size_t row) const {
        return pixels[column + row * width];
    }
    std::size_t exposed() const {
        std::size_t count = 0;
        for (unsigned char value : pixels) count += value == 255 ? 1 : 0;
        return count;
    }
};

// An image that cannot be decoded comes back without pixels.
inline GreyImage DecodeGreyPng(const std::string& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    GreyImage decoded;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return decoded;
    }
    decoded.width = image.width;
    decoded.height = image.height;
    decoded.format = image.format;
    image.format = PNG_FORMAT_GRAY;
    decoded.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
        decoded.pixels.clear();
    }
    return decoded;
}

}  // namespace Voxelization::Testing
