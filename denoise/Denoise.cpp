#include "denoise/Denoise.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Denoise {

std::shared_ptr<Device> Device::Create(DeviceType) { return std::make_shared<Device>(); }

std::shared_ptr<Buffer> Device::NewBuffer(size_t size) {
    return std::shared_ptr<Buffer>(new Buffer(size));
}

std::shared_ptr<Filter> Device::NewFilter(const std::string& type) {
    if (!committed) {
        setError(Error::InvalidOperation, "The device has not been committed.");
        return nullptr;
    }
    if (type != "RT") {
        setError(Error::InvalidArgument, "Unknown filter type \"" + type + "\".");
        return nullptr;
    }
    return std::shared_ptr<Filter>(new Filter(*this));
}

Error Device::GetError(std::string* message) {
    const Error code = error;
    if (message)
        *message = errorMessage;
    error = Error::None;
    errorMessage.clear();
    return code;
}

void Device::setError(Error code, std::string message) {
    if (error == Error::None) {
        error = code;
        errorMessage = std::move(message);
    }
}

void Filter::SetImage(const std::string& name, const std::shared_ptr<Buffer>& buffer, Format,
                      size_t width, size_t height, size_t byteOffset, size_t pixelByteStride,
                      size_t rowByteStride) {
    Image image{buffer, width, height, byteOffset, pixelByteStride ? pixelByteStride : 12,
                rowByteStride ? rowByteStride : width * (pixelByteStride ? pixelByteStride : 12)};
    if (name == "color")
        color = image;
    else if (name == "output")
        output = image;
    else
        device.setError(Error::InvalidArgument, "Unknown image \"" + name + "\".");
    committed = false;
}

void Filter::Set(const std::string& name, bool value) {
    if (name == "hdr")
        hdr = value;
    else
        device.setError(Error::InvalidArgument, "Unknown parameter \"" + name + "\".");
}

void Filter::SetSharedData(const std::string&, const void*, size_t) {}

bool Filter::checkImage(const Image& image, const char* name) {
    if (!image.buffer) {
        device.setError(Error::InvalidOperation, std::string("The image \"") + name + "\" is not set.");
        return false;
    }
    if (image.pixelStride < 12 || image.rowStride < image.width * image.pixelStride ||
        (image.width && image.height &&
         image.offset + (image.height - 1) * image.rowStride + (image.width - 1) * image.pixelStride + 12 >
             image.buffer->Size())) {
        device.setError(Error::InvalidArgument, std::string("The image \"") + name + "\" does not fit its buffer.");
        return false;
    }
    return true;
}

void Filter::Commit() {
    committed = checkImage(color, "color") && checkImage(output, "output");
    if (committed && (color.width != output.width || color.height != output.height)) {
        device.setError(Error::InvalidArgument, "The images \"color\" and \"output\" differ in size.");
        committed = false;
    }
}

void Filter::Execute() {
    if (!committed) {
        device.setError(Error::InvalidOperation, "The filter has not been committed.");
        return;
    }
    const size_t w = color.width, h = color.height;
    std::vector<float> in(w * h * 3), out(w * h * 3);
    const auto* src = static_cast<const std::byte*>(color.buffer->Data());
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            std::memcpy(&in[(y * w + x) * 3], src + color.offset + y * color.rowStride + x * color.pixelStride, 12);
    DenoiseRGB(in.data(), out.data(), w, h);
    auto* dst = static_cast<std::byte*>(output.buffer->Data());
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            std::memcpy(dst + output.offset + y * output.rowStride + x * output.pixelStride, &out[(y * w + x) * 3], 12);
}

namespace {

// Median absolute deviation of the finest detail (pixel minus the mean of its 3x3 block), as
// a standard deviation.
float estimateNoise(const std::vector<float>& image, size_t w, size_t h) {
    if (w < 3 || h < 3)
        return 0.0f;
    std::vector<float> detail;
    detail.reserve((w - 2) * (h - 2) * 3);
    for (size_t y = 1; y + 1 < h; ++y)
        for (size_t x = 1; x + 1 < w; ++x)
            for (int c = 0; c < 3; ++c) {
                float sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        sum += image[((y + dy) * w + (x + dx)) * 3 + c];
                const float d = std::abs(image[(y * w + x) * 3 + c] - sum / 9.0f);
                if (d > 1e-6f)  // flat regions (an unoccluded environment) carry no noise
                    detail.push_back(d);
            }
    if (detail.empty())
        return 0.0f;
    const auto middle = detail.begin() + std::ptrdiff_t(detail.size() / 2);
    std::nth_element(detail.begin(), middle, detail.end());
    // The detail of white noise keeps sqrt(8/9) of its deviation.
    return *middle / 0.6745f / std::sqrt(8.0f / 9.0f);
}

}  // namespace

void DenoiseRGB(const float* input, float* output, size_t w, size_t h) {
    const size_t n = w * h * 3;
    // Edges are found on a logarithmic copy (the guide, filtered along); the colours themselves
    // are averaged linearly, which keeps the image's mean.
    std::vector<float> current(n), next(n), guide(n), nextGuide(n);
    for (size_t i = 0; i < n; ++i) {
        current[i] = std::isfinite(input[i]) ? std::max(0.0f, input[i]) : 0.0f;
        guide[i] = std::log1p(current[i]);
    }
    const float noise = estimateNoise(guide, w, h);
    // Isolated outliers (fireflies) would pass the edge-stopping as features: a channel that
    // stands out above all eight neighbours by far more than the noise is lowered to their
    // largest value first.
    if (noise > 1e-3f && w >= 3 && h >= 3) {
        const std::vector<float> source = current;
        tbb::parallel_for(tbb::blocked_range<size_t>(1, h - 1), [&](const tbb::blocked_range<size_t>& rows) {
            for (size_t y = rows.begin(); y != rows.end(); ++y)
                for (size_t x = 1; x + 1 < w; ++x)
                    for (int c = 0; c < 3; ++c) {
                        float neighbours = 0.0f;
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx)
                                if (dx || dy)
                                    neighbours = std::max(neighbours, source[((y + dy) * w + (x + dx)) * 3 + c]);
                        const size_t i = (y * w + x) * 3 + c;
                        if (guide[i] - std::log1p(neighbours) > 4.0f * noise) {
                            current[i] = neighbours;
                            guide[i] = std::log1p(neighbours);
                        }
                    }
        });
    }
    static const float kernel[5] = {1.0f / 16, 1.0f / 4, 3.0f / 8, 1.0f / 4, 1.0f / 16};
    constexpr int levels = 5;
    float sigma = std::max(1e-4f, 2.0f * noise);
    for (int level = 0; level < levels; ++level) {
        const long step = 1L << level;
        const float inv = 1.0f / (2.0f * sigma * sigma);
        tbb::parallel_for(tbb::blocked_range<size_t>(0, h), [&](const tbb::blocked_range<size_t>& rows) {
            for (size_t y = rows.begin(); y != rows.end(); ++y)
                for (size_t x = 0; x < w; ++x) {
                    const float* p = &guide[(y * w + x) * 3];
                    float sum[3] = {0, 0, 0}, guideSum[3] = {0, 0, 0}, weights = 0;
                    for (int j = -2; j <= 2; ++j) {
                        const long qy = long(y) + j * step;
                        if (qy < 0 || qy >= long(h))
                            continue;
                        for (int i = -2; i <= 2; ++i) {
                            const long qx = long(x) + i * step;
                            if (qx < 0 || qx >= long(w))
                                continue;
                            const size_t qi = (size_t(qy) * w + size_t(qx)) * 3;
                            const float* q = &guide[qi];
                            const float d0 = q[0] - p[0], d1 = q[1] - p[1], d2 = q[2] - p[2];
                            const float weight =
                                kernel[i + 2] * kernel[j + 2] * std::exp(-(d0 * d0 + d1 * d1 + d2 * d2) * (inv / 3.0f));
                            const float* v = &current[qi];
                            sum[0] += weight * v[0], sum[1] += weight * v[1], sum[2] += weight * v[2];
                            guideSum[0] += weight * q[0], guideSum[1] += weight * q[1], guideSum[2] += weight * q[2];
                            weights += weight;
                        }
                    }
                    float* o = &next[(y * w + x) * 3];
                    float* g = &nextGuide[(y * w + x) * 3];
                    for (int c = 0; c < 3; ++c)
                        o[c] = sum[c] / weights, g[c] = guideSum[c] / weights;
                }
        });
        std::swap(current, next);
        std::swap(guide, nextGuide);
        sigma = std::max(1e-4f, sigma * 0.5f);
    }
    for (size_t i = 0; i < n; ++i)
        output[i] = current[i];
}

}  // namespace Denoise
