// Fast PNG encoding of 8-bit grey layer images for slice export.
//
// Layer images of a slice stack are large (1440 x 2560 on the common resin printers) and nearly
// all black or white. They are written as the smallest valid PNG (signature, header, image data,
// end) with every row unfiltered, compressed in one piece with libdeflate: a little faster than
// zlib for files of the same size, with no per-row calls. Encoding happens in memory so that
// many layers can be encoded in parallel and written to disk in order afterwards. The bytes
// depend only on the pixels.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

struct libdeflate_compressor;

namespace Voxelization {

// Encodes width x height 8-bit grey pixels (rows packed, width bytes each) as a PNG into `png`,
// replacing its contents. Keeps its compressor and work buffers between calls, so one encoder
// per thread serves a whole slice stack; one encoder must not be used by two threads at once.
class GreyPngEncoder {
public:
    GreyPngEncoder();
    ~GreyPngEncoder();
    GreyPngEncoder(GreyPngEncoder&&) noexcept;
    GreyPngEncoder& operator=(GreyPngEncoder&&) noexcept;

    // Returns false when the size is not representable in a PNG (zero or above 2^31 - 1 on an
    // axis), when there are no pixels, or when memory runs out; `png` is then left empty.
    bool Encode(const unsigned char* pixels, std::size_t width, std::size_t height,
                std::vector<unsigned char>& png);

private:
    struct FreeCompressor {
        void operator()(libdeflate_compressor* compressor) const;
    };
    std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor_;
    // The filtered rows (a filter byte before each row) and the zlib stream, kept uninitialised
    // and grown only when a larger image comes.
    std::unique_ptr<unsigned char[]> rows_;
    std::size_t rowsCapacity_ = 0;
    std::unique_ptr<unsigned char[]> stream_;
    std::size_t streamCapacity_ = 0;
};

// One-off encoding with a temporary encoder; see GreyPngEncoder::Encode.
bool EncodeGreyPng(const unsigned char* pixels, std::size_t width, std::size_t height,
                   std::vector<unsigned char>& png);

}  // namespace Voxelization
