// An edge-aware denoiser for path-traced HDR images: a device hands out buffers and filters; the
// "RT" filter reads a "color" image and writes an "output" image of three floats per pixel at
// given strides. Problems are kept on the device and read with GetError, whose message is the
// text to show.
// Colour alone: the filter works on a logarithmic copy of the image with an à-trous wavelet of
// five levels whose edge-stopping is scaled by the noise it estimates from the image itself.
// With the renderer's guides ("albedo" and "normal", three floats per pixel, and "variance",
// one float per pixel: the variance of the pixel's mean luminance), given together: isolated
// outliers are lowered to their like neighbours first, then the illumination (colour over
// albedo) is filtered by an à-trous wavelet whose edge-stopping follows the normals, the albedo
// and the luminance difference measured in the pixels' own standard deviations, and the albedo
// is multiplied back. Either way it is deterministic and runs on oneTBB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Denoise {

enum class DeviceType { CPU };
enum class Format { Float, Float3 };
enum class Error { None = 0, InvalidArgument = 2, InvalidOperation = 3 };

class Device;

class Buffer {
public:
    void* Data() { return bytes.data(); }
    size_t Size() const { return bytes.size(); }

private:
    friend class Device;
    explicit Buffer(size_t size) : bytes(size) {}
    std::vector<std::byte> bytes;
};

class Filter {
public:
    void SetImage(const std::string& name, const std::shared_ptr<Buffer>& buffer, Format format,
                  size_t width, size_t height, size_t byteOffset, size_t pixelByteStride,
                  size_t rowByteStride);
    void Set(const std::string& name, bool value);
    // Trained parameters are not used by this filter; setting them is accepted and ignored.
    void SetSharedData(const std::string& name, const void* data, size_t size);
    void Commit();
    void Execute();

private:
    friend class Device;
    struct Image {
        std::shared_ptr<Buffer> buffer;
        size_t width = 0, height = 0, offset = 0, pixelStride = 0, rowStride = 0;
    };
    explicit Filter(Device& device) : device(device) {}
    bool checkImage(const Image& image, const char* name, size_t pixelBytes = 12);
    std::vector<float> unpack(const Image& image, size_t channels) const;
    Device& device;
    Image color, output, albedo, normal, variance;
    bool hdr = false;
    bool committed = false;
};

class Device {
public:
    static std::shared_ptr<Device> Create(DeviceType type);
    void Commit() { committed = true; }
    std::shared_ptr<Buffer> NewBuffer(size_t size);
    // Null (and an error on the device) for a type other than "RT".
    std::shared_ptr<Filter> NewFilter(const std::string& type);
    // The first error since the last query, and its message; clears it.
    Error GetError(std::string* message = nullptr);

private:
    friend class Filter;
    void setError(Error code, std::string message);
    Error error = Error::None;
    std::string errorMessage;
    bool committed = false;
};

// The renderer's own guide images, packed: albedo and normal three floats per pixel, variance one.
struct Guides {
    const float* albedo = nullptr;
    const float* normal = nullptr;
    const float* variance = nullptr;
};

// The filter itself on packed RGB floats (width * height * 3), for callers and tests; guided
// when all three guides are given.
void DenoiseRGB(const float* input, float* output, size_t width, size_t height,
                const Guides& guides = {});

}  // namespace Denoise
