/*
 * Implements a small denoising API and the filter behind it. A Device hands out Buffers and
 * Filters and keeps the first error until GetError reads and clears it. A Filter takes named
 * images, strided views into buffers, through SetImage and validates them in Commit. Execute then
 * copies them into packed float arrays, runs DenoiseRGB and writes the result into the output
 * image. DenoiseRGB takes a guided path when albedo, normal and variance are all given, and
 * otherwise filters the colour alone. Both paths are five-level à-trous filters with edge-stopping
 * weights, run row-parallel with TBB.
 */
#include "denoise/Denoise.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Denoise {

// Every device type gets the same device; the argument is unused.
std::shared_ptr<Device> Device::Create(DeviceType) { return std::make_shared<Device>(); }

std::shared_ptr<Buffer> Device::NewBuffer(size_t size) {
    return std::shared_ptr<Buffer>(new Buffer(size));
}

std::shared_ptr<Filter> Device::NewFilter(const std::string& type) {
    // Filters can be made only once the device is committed; otherwise a null pointer is returned
    // and InvalidOperation is recorded.
    if (!committed) {
        setError(Error::InvalidOperation, "The device has not been committed.");
        return nullptr;
    }
    // "RT" is the only filter type accepted.
    if (type != "RT") {
        setError(Error::InvalidArgument, "Unknown filter type \"" + type + "\".");
        return nullptr;
    }
    return std::shared_ptr<Filter>(new Filter(*this));
}

// Reading the error clears it, so a second call returns None until a new error is set; message may
// be null.
Error Device::GetError(std::string* message) {
    const Error code = error;
    if (message)
        *message = errorMessage;
    error = Error::None;
    errorMessage.clear();
    return code;
}

void Device::setError(Error code, std::string message) {
    // Only the first error is kept; later ones are dropped until GetError clears it.
    if (error == Error::None) {
        error = code;
        errorMessage = std::move(message);
    }
}

void Filter::SetImage(const std::string& name, const std::shared_ptr<Buffer>& buffer, Format format,
                      size_t width, size_t height, size_t byteOffset, size_t pixelByteStride,
                      size_t rowByteStride) {
    // Float images hold one float, 4 bytes, per pixel; every other format is taken as three
    // floats, 12 bytes.
    const size_t pixelBytes = format == Format::Float ? 4 : 12;
    // Zero strides mean packed: a three-float image 100 pixels wide gets a pixel stride of 12 and
    // a row stride of 1200.
    const size_t stride = pixelByteStride ? pixelByteStride : pixelBytes;
    Image image{buffer,     width,  height,
                byteOffset, stride, rowByteStride ? rowByteStride : width * stride};
    // Any image change requires a new Commit, even a change that is rejected below.
    committed = false;
    // The image "variance" must be single-float and no other image may be; on a mismatch nothing
    // is stored.
    if ((name == "variance") != (format == Format::Float)) {
        device.setError(Error::InvalidArgument, "The image \"" + name + "\" has the wrong format.");
        return;
    }
    if (name == "color")
        color = image;
    else if (name == "output")
        output = image;
    else if (name == "albedo")
        albedo = image;
    else if (name == "normal")
        normal = image;
    else if (name == "variance")
        variance = image;
    else
        device.setError(Error::InvalidArgument, "Unknown image \"" + name + "\".");
}

void Filter::Set(const std::string& name, bool value) {
    // "hdr" is the only parameter accepted.
    if (name == "hdr")
        hdr = value;
    else
        device.setError(Error::InvalidArgument, "Unknown parameter \"" + name + "\".");
}

void Filter::SetSharedData(const std::string&, const void*, size_t) {}

bool Filter::checkImage(const Image& image, const char* name, size_t pixelBytes) {
    // An image whose buffer was never set is reported as not set.
    if (!image.buffer) {
        device.setError(Error::InvalidOperation, std::string("The image \"") + name + "\" is not set.");
        return false;
    }
    // Rejects strides too small for a pixel or a row, and any image whose last pixel ends past the
    // buffer. A packed 2x2 three-float image at offset 0 needs 0 + 24 + 12 + 12 = 48 bytes. An
    // image with zero width or height skips the size test.
    if (image.pixelStride < pixelBytes || image.rowStride < image.width * image.pixelStride ||
        (image.width && image.height &&
         image.offset + (image.height - 1) * image.rowStride +
                 (image.width - 1) * image.pixelStride + pixelBytes >
             image.buffer->Size())) {
        device.setError(Error::InvalidArgument, std::string("The image \"") + name + "\" does not fit its buffer.");
        return false;
    }
    return true;
}

void Filter::Commit() {
    // Colour and output are both required, and they must match in size.
    committed = checkImage(color, "color") && checkImage(output, "output");
    if (committed && (color.width != output.width || color.height != output.height)) {
        device.setError(Error::InvalidArgument, "The images \"color\" and \"output\" differ in size.");
        committed = false;
    }
    // Counts how many of the three guide images have a buffer.
    const int guides =
        int(bool(albedo.buffer)) + int(bool(normal.buffer)) + int(bool(variance.buffer));
    if (committed && guides != 0) {
        // Guides are all-or-nothing; a partial set fails the commit at once.
        if (guides != 3) {
            device.setError(
                Error::InvalidOperation,
                "The images \"albedo\", \"normal\" and \"variance\" are used together.");
            committed = false;
            return;
        }
        // Variance is checked with 4-byte pixels; the other images use checkImage's default pixel
        // size.
        committed = checkImage(albedo, "albedo") && checkImage(normal, "normal") &&
                    checkImage(variance, "variance", 4);
        // Each guide must match the colour image in size; once committed turns false the test
        // stops firing, so only the first mismatch is reported.
        for (const Image* guide : {&albedo, &normal, &variance})
            if (committed && (guide->width != color.width || guide->height != color.height)) {
                device.setError(Error::InvalidArgument,
                                "The guide images and \"color\" differ in size.");
                committed = false;
            }
    }
}

// Copies the first channels floats of each pixel from the strided layout into a tight row-major
// array, with pixel (x, y) landing at (y * w + x) * channels.
std::vector<float> Filter::unpack(const Image& image, size_t channels) const {
    const size_t w = image.width, h = image.height;
    std::vector<float> packed(w * h * channels);
    const auto* src = static_cast<const std::byte*>(image.buffer->Data());
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            std::memcpy(&packed[(y * w + x) * channels],
                        src + image.offset + y * image.rowStride + x * image.pixelStride,
                        channels * sizeof(float));
    return packed;
}

void Filter::Execute() {
    // Without a successful Commit, Execute only records an error.
    if (!committed) {
        device.setError(Error::InvalidOperation, "The filter has not been committed.");
        return;
    }
    const size_t w = color.width, h = color.height;
    const std::vector<float> in = unpack(color, 3);
    std::vector<float> out(w * h * 3), albedoValues, normalValues, varianceValues;
    Guides guides;
    // Commit guarantees the other two guides whenever albedo is set; without them, guides stays
    // default-constructed.
    if (albedo.buffer) {
        albedoValues = unpack(albedo, 3), normalValues = unpack(normal, 3),
        varianceValues = unpack(variance, 1);
        guides = {albedoValues.data(), normalValues.data(), varianceValues.data()};
    }
    DenoiseRGB(in.data(), out.data(), w, h, guides);
    // Writes three floats per pixel through the output image's offset and strides.
    auto* dst = static_cast<std::byte*>(output.buffer->Data());
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            std::memcpy(dst + output.offset + y * output.rowStride + x * output.pixelStride, &out[(y * w + x) * 3], 12);
}

namespace {

// Median absolute deviation of the finest detail (pixel minus the mean of its 3x3 block), as
// a standard deviation.
float estimateNoise(const std::vector<float>& image, size_t w, size_t h) {
    // Images smaller than 3x3 have no interior pixel and report no noise.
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
    // For an even count this takes the upper of the two middle values. Dividing by 0.6745 turns a
    // median absolute deviation into a Gaussian standard deviation.
    const auto middle = detail.begin() + std::ptrdiff_t(detail.size() / 2);
    std::nth_element(detail.begin(), middle, detail.end());
    // The detail of white noise keeps sqrt(8/9) of its deviation.
    return *middle / 0.6745f / std::sqrt(8.0f / 9.0f);
}

// Rec. 709 luminance weights, applied to linear RGB.
float luminance(const float* c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

// How far two pixels show the same surface, from their guides: unit normals (zero where the
// path met nothing) and albedos.
float guideSimilarity(const float* normalP, const float* normalQ, const float* albedoP,
                      const float* albedoQ) {
    const bool emptyP = normalP[0] == 0.0f && normalP[1] == 0.0f && normalP[2] == 0.0f;
    const bool emptyQ = normalQ[0] == 0.0f && normalQ[1] == 0.0f && normalQ[2] == 0.0f;
    // Two empty pixels count as alike; an empty pixel and a hit never do.
    float normalWeight = emptyP == emptyQ ? 1.0f : 0.0f;
    if (!emptyP && !emptyQ) {
        // The clamped cosine is raised to the 64th power by six squarings: a cosine of 0.99 gives
        // about 0.53.
        normalWeight = std::max(
            0.0f, normalP[0] * normalQ[0] + normalP[1] * normalQ[1] + normalP[2] * normalQ[2]);
        for (int k = 0; k < 6; ++k)  // the 64th power
            normalWeight *= normalWeight;
    }
    const float d0 = albedoP[0] - albedoQ[0], d1 = albedoP[1] - albedoQ[1],
                d2 = albedoP[2] - albedoQ[2];
    // A Gaussian in albedo distance with sigma 0.1: a difference of 0.1 in one channel gives
    // exp(-0.5), about 0.61.
    constexpr float albedoSigma = 0.1f;
    return normalWeight *
           std::exp(-(d0 * d0 + d1 * d1 + d2 * d2) / (2.0f * albedoSigma * albedoSigma));
}

// A channel that stands out above every like neighbour (similar guides, in the 3x3 block) by
// far more than their noise is lowered to their largest value, and takes their variance.
void removeOutliers(std::vector<float>& colour, std::vector<float>& variance,
                    const std::vector<float>& normal, const std::vector<float>& albedo, size_t w,
                    size_t h) {
    // Reads come from copies, so a lowered pixel never lowers its neighbours in the same pass, and
    // parallel rows write only their own pixels.
    const std::vector<float> source = colour, sourceVariance = variance;
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, h), [&](const tbb::blocked_range<size_t>& rows) {
            for (size_t y = rows.begin(); y != rows.end(); ++y)
                for (size_t x = 0; x < w; ++x) {
                    const size_t p = y * w + x;
                    float largest[3] = {0, 0, 0}, varianceSum = 0.0f;
                    int like = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const long qx = long(x) + dx, qy = long(y) + dy;
                            if ((dx == 0 && dy == 0) || qx < 0 || qy < 0 || qx >= long(w) ||
                                qy >= long(h))
                                continue;
                            const size_t q = size_t(qy) * w + size_t(qx);
                            // Neighbours with similarity under 0.5 are taken as another surface
                            // and ignored.
                            if (guideSimilarity(&normal[3 * p], &normal[3 * q], &albedo[3 * p],
                                                &albedo[3 * q]) < 0.5f)
                                continue;
                            ++like;
                            varianceSum += sourceVariance[q];
                            for (int c = 0; c < 3; ++c)
                                largest[c] = std::max(largest[c], source[3 * q + c]);
                        }
                    if (like < 3) continue;  // a thin feature of its own, not an outlier
                    // The threshold is 1.25 times the brightest like neighbour plus four
                    // deviations of their mean variance: a largest value of 1.0 and a mean
                    // variance of 0.01 give 1.25 + 0.4 = 1.65.
                    const float spread = 4.0f * std::sqrt(varianceSum / float(like));
                    bool lowered = false;
                    for (int c = 0; c < 3; ++c)
                        if (source[3 * p + c] > 1.25f * largest[c] + spread) {
                            colour[3 * p + c] = largest[c];
                            lowered = true;
                        }
                    // Variance is replaced only when at least one channel was lowered.
                    if (lowered) variance[p] = varianceSum / float(like);
                }
        });
}

void denoiseGuided(const float* input, float* output, size_t w, size_t h, const Guides& guides) {
    const size_t pixels = w * h;
    std::vector<float> colour(pixels * 3), variance(pixels), normal(pixels * 3), albedo(pixels * 3);
    // Sanitises the inputs: non-finite values become 0, colour and variance are clamped to at
    // least 0, and albedo to [0, 1].
    for (size_t p = 0; p < pixels; ++p) {
        float length = 0.0f;
        for (int c = 0; c < 3; ++c) {
            const float v = input[3 * p + c], a = guides.albedo[3 * p + c],
                        nc = guides.normal[3 * p + c];
            colour[3 * p + c] = std::isfinite(v) ? std::max(0.0f, v) : 0.0f;
            albedo[3 * p + c] = std::isfinite(a) ? std::clamp(a, 0.0f, 1.0f) : 0.0f;
            normal[3 * p + c] = std::isfinite(nc) ? nc : 0.0f;
            length += normal[3 * p + c] * normal[3 * p + c];
        }
        // Averaged normals are shorter where a pixel spans several directions; only the mean
        // direction counts.
        length = std::sqrt(length);
        for (int c = 0; c < 3; ++c)
            normal[3 * p + c] = length > 1e-3f ? normal[3 * p + c] / length : 0.0f;
        const float v = guides.variance[p];
        variance[p] = std::isfinite(v) ? std::max(0.0f, v) : 0.0f;
    }
    removeOutliers(colour, variance, normal, albedo, w, h);

    // The illumination (colour over albedo) carries the noise; the albedo's own edges come back
    // when it is multiplied in again. A pixel's albedo is the mean over its samples (some reflected
    // off a glossy boundary, some scattered inside), so it varies from pixel to pixel; the divisor
    // must follow it without a jump: a divisor that fell back to 1 below a threshold would give a
    // pixel just under it its neighbours' illumination undivided, a spike of many times its colour.
    std::vector<float> current(pixels * 3), next(pixels * 3), demodulate(pixels * 3),
        nextVariance(pixels);
    for (size_t p = 0; p < pixels; ++p) {
        for (int c = 0; c < 3; ++c) {
            const float a = albedo[3 * p + c];
            // The divisor is floored at 0.01, so black albedo never divides by zero; the same
            // divisor multiplies back at the end.
            demodulate[3 * p + c] = std::max(a, 1e-2f);
            current[3 * p + c] = colour[3 * p + c] / demodulate[3 * p + c];
        }
        const float scale = std::max(1e-2f, luminance(&demodulate[3 * p]));
        // Dividing colour by s divides its variance by s squared, with the divisor's luminance
        // standing in for s: a luminance of 0.5 multiplies the variance by 4.
        variance[p] /= scale * scale;
    }
    // B3-spline weights summing to 1, applied as a separable 5x5 kernel.
    static const float kernel[5] = {1.0f / 16, 1.0f / 4, 3.0f / 8, 1.0f / 4, 1.0f / 16};
    constexpr int levels = 5;
    constexpr float luminanceSigma = 4.0f;
    for (int level = 0; level < levels; ++level) {
        // Taps are step apart, with steps 1, 2, 4, 8 and 16, so the last level reaches 32 pixels
        // from the centre.
        const long step = 1L << level;
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, h), [&](const tbb::blocked_range<size_t>& rows) {
                for (size_t y = rows.begin(); y != rows.end(); ++y)
                    for (size_t x = 0; x < w; ++x) {
                        const size_t p = y * w + x;
                        // The deviation that scales the luminance test, smoothed over the 3x3
                        // block.
                        float smoothed = 0.0f, smoothedWeight = 0.0f;
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx) {
                                const long qx = long(x) + dx, qy = long(y) + dy;
                                if (qx < 0 || qy < 0 || qx >= long(w) || qy >= long(h)) continue;
                                // The 3x3 smoothing weights are 1 at the centre, 0.5 on the edges
                                // and 0.25 at the corners; taps outside the image are left out,
                                // and dividing by smoothedWeight renormalises.
                                const float k = (dx ? 0.5f : 1.0f) * (dy ? 0.5f : 1.0f);
                                smoothed += k * variance[size_t(qy) * w + size_t(qx)];
                                smoothedWeight += k;
                            }
                        const float luminanceP = luminance(&current[3 * p]);
                        const float scale =
                            luminanceSigma * std::sqrt(smoothed / smoothedWeight) + 1e-6f;
                        float sum[3] = {0, 0, 0}, weights = 0.0f, varianceSum = 0.0f;
                        for (int j = -2; j <= 2; ++j) {
                            const long qy = long(y) + j * step;
                            if (qy < 0 || qy >= long(h)) continue;
                            for (int i = -2; i <= 2; ++i) {
                                const long qx = long(x) + i * step;
                                if (qx < 0 || qx >= long(w)) continue;
                                const size_t q = size_t(qy) * w + size_t(qx);
                                float weight = kernel[i + 2] * kernel[j + 2];
                                // The centre tap keeps its full kernel weight, 9/64, so weights
                                // never reaches zero.
                                if (q != p) {
                                    weight *= guideSimilarity(&normal[3 * p], &normal[3 * q],
                                                              &albedo[3 * p], &albedo[3 * q]);
                                    weight *= std::exp(
                                        -std::abs(luminance(&current[3 * q]) - luminanceP) / scale);
                                }
                                for (int c = 0; c < 3; ++c) sum[c] += weight * current[3 * q + c];
                                weights += weight;
                                // The variance of a weighted mean of independent samples: the sum
                                // of weight squared times variance, divided below by the squared
                                // weight total.
                                varianceSum += weight * weight * variance[q];
                            }
                        }
                        for (int c = 0; c < 3; ++c) next[3 * p + c] = sum[c] / weights;
                        nextVariance[p] = varianceSum / (weights * weights);
                    }
            });
        // next and nextVariance are fully overwritten at every level, so swapping needs no
        // clearing.
        std::swap(current, next);
        std::swap(variance, nextVariance);
    }
    // Multiplying the albedo back in restores the texture that was divided out.
    for (size_t i = 0; i < pixels * 3; ++i) output[i] = current[i] * demodulate[i];
}

}  // namespace

void DenoiseRGB(const float* input, float* output, size_t w, size_t h, const Guides& guides) {
    // The guided path needs all three guide pointers set.
    if (guides.albedo && guides.normal && guides.variance) {
        denoiseGuided(input, output, w, h, guides);
        return;
    }
    const size_t n = w * h * 3;
    // Edges are found on a logarithmic copy (the guide, filtered along); the colours themselves
    // are averaged linearly, which keeps the image's mean.
    std::vector<float> current(n), next(n), guide(n), nextGuide(n);
    for (size_t i = 0; i < n; ++i) {
        // Non-finite input becomes 0 and negatives are clamped to 0, so the log1p guide stays
        // finite and non-negative.
        current[i] = std::isfinite(input[i]) ? std::max(0.0f, input[i]) : 0.0f;
        guide[i] = std::log1p(current[i]);
    }
    // Noise is measured on the log guide, so the thresholds below are in log units.
    const float noise = estimateNoise(guide, w, h);
    // Isolated outliers (fireflies) would pass the edge-stopping as features: a channel that
    // stands out above all eight neighbours by far more than the noise is lowered to their
    // largest value first.
    if (noise > 1e-3f && w >= 3 && h >= 3) {
        // Neighbours are read from this copy, so a pixel lowered earlier does not change a later
        // pixel's test.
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
                        // With noise 0.05, a channel must exceed log1p of its brightest neighbour
                        // by 0.2, that is, 1 + value must be about 22 percent higher.
                        if (guide[i] - std::log1p(neighbours) > 4.0f * noise) {
                            current[i] = neighbours;
                            guide[i] = std::log1p(neighbours);
                        }
                    }
        });
    }
    static const float kernel[5] = {1.0f / 16, 1.0f / 4, 3.0f / 8, 1.0f / 4, 1.0f / 16};
    constexpr int levels = 5;
    // The edge sigma starts at twice the noise and halves at each level, floored at 1e-4: noise
    // 0.05 gives 0.1, 0.05, 0.025, 0.0125 and 0.00625.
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
                            // The guide is filtered with the same weights, so later levels compare
                            // smoothed log values.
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
    // The output is the filtered linear colour; the guide is not used further.
    for (size_t i = 0; i < n; ++i)
        output[i] = current[i];
}

}  // namespace Denoise
