#include "voxelization/GreyPngEncoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace Voxelization {

namespace {

// Chosen by measurement on the 959 layers of a sliced 48 mm bunny at 1440 x 2560 (CPU time per
// layer, bytes per layer): level 5 takes 4.6 ms for 7.0 KB, about 10 % less time than zlib's
// level 1 with run-length matching for the same size. Levels 2 to 4 are no faster but a third
// larger, level 1 is twice as slow on long runs, and levels 6 and up only cost time.
constexpr int CompressionLevel = 5;

// The image data is split into chunks of at most this size, as encoders usually do: readers with
// small buffers cope, and no chunk comes near the format's limit of 2^31 - 1 bytes.
constexpr std::size_t MaxChunkData = std::size_t{1} << 16;

constexpr std::size_t MaxSide = 0x7fffffff;
constexpr unsigned char Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t HeaderDataSize = 13;
constexpr std::size_t ChunkOverhead = 12;  // length, type and CRC around the data

unsigned char* putBigEndian(unsigned char* out, std::uint32_t value) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
    return out + 4;
}

// Writes one chunk (length, type, data, CRC over type and data) and returns the end.
unsigned char* putChunk(unsigned char* out, const char (&type)[5], const unsigned char* data,
                        std::size_t size) {
    out = putBigEndian(out, static_cast<std::uint32_t>(size));
    unsigned char* typeAndData = out;
    std::memcpy(out, type, 4);
    out += 4;
    if (size > 0) {
        std::memcpy(out, data, size);
        out += size;
    }
    return putBigEndian(out, libdeflate_crc32(0, typeAndData, 4 + size));
}

// Grows an uninitialised buffer to at least `size` bytes, dropping its contents.
void reserveBuffer(std::unique_ptr<unsigned char[]>& buffer, std::size_t& capacity,
                   std::size_t size) {
    if (capacity >= size) {
        return;
    }
    buffer.reset();
    capacity = 0;
    buffer.reset(new unsigned char[size]);
    capacity = size;
}

}  // namespace

void GreyPngEncoder::FreeCompressor::operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
}

GreyPngEncoder::GreyPngEncoder() = default;
GreyPngEncoder::~GreyPngEncoder() = default;
GreyPngEncoder::GreyPngEncoder(GreyPngEncoder&&) noexcept = default;
GreyPngEncoder& GreyPngEncoder::operator=(GreyPngEncoder&&) noexcept = default;

bool GreyPngEncoder::Encode(const unsigned char* pixels, std::size_t width, std::size_t height,
                            std::vector<unsigned char>& png) {
    png.clear();
    if (pixels == nullptr || width == 0 || height == 0 || width > MaxSide || height > MaxSide) {
        return false;
    }
    const std::size_t rowBytes = width + 1;
    if (height > SIZE_MAX / rowBytes) {
        return false;
    }
    const std::size_t rowsSize = rowBytes * height;
    try {
        if (!compressor_) {
            compressor_.reset(libdeflate_alloc_compressor(CompressionLevel));
            if (!compressor_) {
                return false;
            }
        }
        reserveBuffer(rows_, rowsCapacity_, rowsSize);
        const std::size_t bound = libdeflate_zlib_compress_bound(compressor_.get(), rowsSize);
        reserveBuffer(stream_, streamCapacity_, bound);

        // Filter type 0 (none) before every row: layers are long runs of 0 and 255, which
        // deflate finds directly; filtering would only cost time.
        for (std::size_t row = 0; row < height; ++row) {
            unsigned char* out = rows_.get() + row * rowBytes;
            out[0] = 0;
            std::memcpy(out + 1, pixels + row * width, width);
        }
        const std::size_t streamSize = libdeflate_zlib_compress(
            compressor_.get(), rows_.get(), rowsSize, stream_.get(), streamCapacity_);
        if (streamSize == 0) {
            return false;
        }

        const std::size_t chunks = (streamSize + MaxChunkData - 1) / MaxChunkData;
        png.resize(sizeof(Signature) + (ChunkOverhead + HeaderDataSize) + streamSize +
                   chunks * ChunkOverhead + ChunkOverhead);
        unsigned char* out = png.data();
        std::memcpy(out, Signature, sizeof(Signature));
        out += sizeof(Signature);

        unsigned char header[HeaderDataSize];
        putBigEndian(header, static_cast<std::uint32_t>(width));
        putBigEndian(header + 4, static_cast<std::uint32_t>(height));
        header[8] = 8;   // bits per sample
        header[9] = 0;   // colour type: grey
        header[10] = 0;  // compression: deflate
        header[11] = 0;  // filter method: adaptive, per row
        header[12] = 0;  // no interlace
        out = putChunk(out, "IHDR", header, sizeof(header));

        for (std::size_t offset = 0; offset < streamSize; offset += MaxChunkData) {
            out = putChunk(out, "IDAT", stream_.get() + offset,
                           std::min(MaxChunkData, streamSize - offset));
        }
        putChunk(out, "IEND", nullptr, 0);
    } catch (const std::bad_alloc&) {
        png.clear();
        return false;
    }
    return true;
}

bool EncodeGreyPng(const unsigned char* pixels, std::size_t width, std::size_t height,
                   std::vector<unsigned char>& png) {
    GreyPngEncoder encoder;
    return encoder.Encode(pixels, width, height, png);
}

}  // namespace Voxelization
