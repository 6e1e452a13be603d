// Thin wrapper over the one copy of stb_image and stb_image_write compiled into the program
// (StbCodec.cpp). stb's encoder settings are process-wide; the wrapper sets them and encodes
// under one lock, so concurrent writers (slice export, thumbnails) cannot see each other's
// settings. Used only by Core::BitmapIO.
#pragma once

#include <cstdio>

namespace Core::detail {

// 8-bit decode of an open file at its own channel count; null on failure. Free with StbFree.
unsigned char* StbLoadFromFile(std::FILE* file, int* width, int* height, int* channels);
void StbFree(void* data);
// The size an image file announces, read from its header without decoding it; false when the
// file is not an image stb reads. The file position is left where it was.
bool StbInfoFromFile(std::FILE* file, int* width, int* height, int* channels);

// PNG encoded in memory with the given compression level and forced filter (-1: per row).
// Null on failure; free with StbFreeEncoded.
unsigned char* StbEncodePng(const unsigned char* pixels, int strideBytes, int width, int height,
                            int channels, int compressionLevel, int forcedFilter, int* length);
void StbFreeEncoded(unsigned char* data);

// Encode straight into an open file. True when the encoder succeeded and every byte was written.
bool StbWriteBmp(std::FILE* file, int width, int height, int channels, const unsigned char* pixels);
bool StbWriteJpg(std::FILE* file, int width, int height, int channels, const unsigned char* pixels,
                 int quality);
bool StbWriteTga(std::FILE* file, int width, int height, int channels, const unsigned char* pixels,
                 bool runLength);
bool StbWriteHdr(std::FILE* file, int width, int height, int channels, const float* pixels);

}  // namespace Core::detail
