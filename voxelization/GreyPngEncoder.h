// Fast PNG encoding of 8-bit grey layer images for slice export.
//
// Layer images of a slice stack are large (1440 x 2560 on the common resin printers) and nearly
// all black or white: long runs of one value. They are written as the smallest valid PNG
// (signature, header, image data, end) with every row unfiltered, compressed by run-length
// deflate: each run becomes one literal and repeats of the previous byte, in one block with
// Huffman codes built for the image. That is what zlib's run-length strategy produces, at about
// the same size, but runs are found a machine word at a time, which makes it about ten times as
// fast as zlib or libdeflate on binary layers. Checksums come from libdeflate. Any grey image is
// encoded correctly; images without runs are just stored less compactly than a general encoder
// would. Encoding happens in memory so that many layers can be encoded in parallel and written to
// disk in order afterwards. The bytes depend only on the pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Voxelization {

// Encodes width x height 8-bit grey pixels (rows packed, width bytes each) as a PNG into `png`,
// replacing its contents. Keeps its work buffers between calls, so one encoder per thread serves
// a whole slice stack; one encoder must not be used by two threads at once.
class GreyPngEncoder {
public:
    // Returns false when the size is not representable in a PNG (zero or above 2^31 - 1 on an
    // axis), when there are no pixels, or when memory runs out; `png` is then left empty.
    bool Encode(const unsigned char* pixels, std::size_t width, std::size_t height,
                std::vector<unsigned char>& png);

private:
    // The image as deflate symbols: a value below 256 is a literal byte, 256 + n a repeat of the
    // previous byte n times (3 to 258).
    std::vector<std::uint16_t> tokens_;
    std::vector<unsigned char> stream_;  // the zlib stream of the image data
};

// One-off encoding with a temporary encoder; see GreyPngEncoder::Encode.
bool EncodeGreyPng(const unsigned char* pixels, std::size_t width, std::size_t height,
                   std::vector<unsigned char>& png);

}  // namespace Voxelization
