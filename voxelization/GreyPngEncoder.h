// Fast PNG encoding of 8-bit grey layer images for slice export.
//
// Layer images of a slice stack are large (1440 x 2560 on the common resin printers) and nearly
// all black or white, so they are encoded with libpng at a low zlib level and without row
// filters: several times faster than a general-purpose encoder for files of about the same size.
// Encoding happens in memory so that many layers can be encoded in parallel and written to disk
// in order afterwards.
#pragma once

#include <cstddef>
#include <vector>

namespace Voxelization {

// Encodes width x height 8-bit grey pixels (rows packed, width bytes each) as a PNG into `png`,
// replacing its contents. Returns false when libpng reports an error or the size is not
// representable in a PNG (zero or above 2^31 - 1 on an axis); `png` is then left empty.
bool EncodeGreyPng(const unsigned char* pixels, std::size_t width, std::size_t height,
                   std::vector<unsigned char>& png);

}  // namespace Voxelization
