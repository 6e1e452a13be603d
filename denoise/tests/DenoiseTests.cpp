#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "denoise/Denoise.h"
#include "denoise/tests/Outliers.h"

namespace {

// A smooth HDR image with a hard edge: a gradient on the left, a bright flat right half.
std::vector<float> cleanImage(size_t w, size_t h) {
    std::vector<float> image(w * h * 3);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                image[(y * w + x) * 3 + c] = x < w / 2 ? 0.2f + 0.3f * float(y) / float(h) * float(c + 1) : 4.0f;
    return image;
}

double rmse(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / double(a.size()));
}

}  // namespace

TEST(Denoise, NoiseFreeImageStaysAndNoiseShrinks) {
    const size_t w = 48, h = 40;
    const std::vector<float> clean = cleanImage(w, h);
    std::vector<float> out(clean.size());
    Denoise::DenoiseRGB(clean.data(), out.data(), w, h);
    for (size_t i = 0; i < clean.size(); ++i)
        ASSERT_NEAR(out[i], clean[i], 1e-3f) << i;

    std::mt19937 random(3);
    std::vector<float> noisy = clean;
    for (float& v : noisy) {  // like a 16-sample pixel estimate: unbiased, skewed
        float sum = 0;
        for (int k = 0; k < 16; ++k)
            sum += std::exponential_distribution<float>(1.0f)(random);
        v *= sum / 16.0f;
    }
    Denoise::DenoiseRGB(noisy.data(), out.data(), w, h);
    EXPECT_LT(rmse(out, clean), 0.5 * rmse(noisy, clean));
    std::vector<float> again(clean.size());
    Denoise::DenoiseRGB(noisy.data(), again.data(), w, h);
    EXPECT_EQ(out, again);
}

// Strided RGBA buffers through the device interface: the fourth float of each pixel is left
// alone, and misuse reports an error message.
TEST(Denoise, DeviceFilterAndErrors) {
    const size_t w = 8, h = 6;
    auto device = Denoise::Device::Create(Denoise::DeviceType::CPU);
    EXPECT_EQ(device->NewFilter("RT"), nullptr);  // not committed
    std::string message;
    EXPECT_EQ(device->GetError(&message), Denoise::Error::InvalidOperation);
    device->Commit();
    EXPECT_EQ(device->NewFilter("XYZ"), nullptr);
    EXPECT_EQ(device->GetError(&message), Denoise::Error::InvalidArgument);
    EXPECT_EQ(message, "Unknown filter type \"XYZ\".");

    auto input = device->NewBuffer(w * h * 16), output = device->NewBuffer(w * h * 16);
    auto filter = device->NewFilter("RT");
    ASSERT_NE(filter, nullptr);
    filter->Execute();
    EXPECT_EQ(device->GetError(&message), Denoise::Error::InvalidOperation);
    auto* in = static_cast<float*>(input->Data());
    auto* out = static_cast<float*>(output->Data());
    for (size_t i = 0; i < w * h * 4; ++i)
        in[i] = 0.5f, out[i] = -7.0f;
    filter->SetImage("color", input, Denoise::Format::Float3, w, h, 0, 16, w * 16);
    filter->SetImage("output", output, Denoise::Format::Float3, w, h, 0, 16, w * 16);
    filter->Set("hdr", true);
    filter->Commit();
    filter->Execute();
    EXPECT_EQ(device->GetError(&message), Denoise::Error::None) << message;
    for (size_t p = 0; p < w * h; ++p) {
        EXPECT_NEAR(out[4 * p], 0.5f, 1e-6f);
        EXPECT_EQ(out[4 * p + 3], -7.0f);
    }
    filter->SetImage("output", device->NewBuffer(16), Denoise::Format::Float3, w, h, 0, 16, w * 16);
    filter->Commit();
    EXPECT_EQ(device->GetError(&message), Denoise::Error::InvalidArgument);
    EXPECT_EQ(message, "The image \"output\" does not fit its buffer.");
}

// With the renderer's guides: a lone firefly goes, the noise shrinks, and an edge between two
// albedos that the colour alone could hardly tell from noise stays sharp.
TEST(Denoise, GuidesRemoveFirefliesAndKeepEdges) {
    const size_t w = 40, h = 32, pixels = w * h;
    std::vector<float> albedo(pixels * 3), normal(pixels * 3), variance(pixels), clean(pixels * 3),
        noisy(pixels * 3);
    std::mt19937 random(5);
    constexpr int samples = 16;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const size_t p = y * w + x;
            const bool left = x < w / 2;
            const float a[3] = {left ? 0.8f : 0.9f, left ? 0.3f : 0.5f, left ? 0.3f : 0.2f};
            normal[3 * p + 2] = 1.0f;
            double sumY = 0, sumY2 = 0;
            float sum[3] = {0, 0, 0};
            for (int s = 0; s < samples; ++s) {
                const float light = std::exponential_distribution<float>(1.0f)(random);
                const float y0 =
                    0.2126f * a[0] * light + 0.7152f * a[1] * light + 0.0722f * a[2] * light;
                sumY += y0, sumY2 += double(y0) * y0;
                for (int c = 0; c < 3; ++c) sum[c] += a[c] * light;
            }
            for (int c = 0; c < 3; ++c) {
                albedo[3 * p + c] = a[c];
                clean[3 * p + c] = a[c];
                noisy[3 * p + c] = sum[c] / samples;
            }
            const double mean = sumY / samples;
            variance[p] = float((sumY2 / samples - mean * mean) / (samples - 1));
        }
    const size_t firefly = 10 * w + 8;
    for (int c = 0; c < 3; ++c) noisy[3 * firefly + c] += 40.0f;  // one sample of 640
    variance[firefly] = 100.0f;
    std::vector<float> out(pixels * 3);
    Denoise::DenoiseRGB(noisy.data(), out.data(), w, h,
                        {albedo.data(), normal.data(), variance.data()});
    EXPECT_LT(out[3 * firefly], 2.0f * clean[3 * firefly]);
    EXPECT_LT(rmse(out, clean), 0.3 * rmse(noisy, clean));
    // Either side of the edge keeps its own green, well apart from the other side's.
    for (size_t y = 2; y + 2 < h; ++y) {
        const size_t left = (y * w + w / 2 - 1) * 3 + 1, right = (y * w + w / 2) * 3 + 1;
        EXPECT_NEAR(out[left], 0.3f, 0.06f) << y;
        EXPECT_NEAR(out[right], 0.5f, 0.1f) << y;
    }
}

// A resin object behind its glossy boundary as the path tracer sees it: at every sample a few
// percent of the paths reflect the white environment (albedo guide 1, no normal), the others
// scatter inside (the resin's albedo, the surface's normal). A pixel's albedo is the mean over
// its samples, so in a channel where the resin's albedo is nearly 0 (cyan's red) it ranges from
// that to several hundredths. The denoised image holds no isolated colour outlier that the raw
// image does not.
TEST(Denoise, GuidedImageOfAResinAddsNoColourOutliers) {
    struct Case {
        const char* name;
        float albedo[3];
    };
    const Case cases[] = {
        {"bright cyan", {0.0006f, 0.8961f, 0.975f}},
        {"bright magenta", {0.9905f, 0.5264f, 0.8881f}},
        {"70 % white, 30 % magenta", {0.9953f, 0.9399f, 0.9823f}},
    };
    const size_t w = 48, h = 48, pixels = w * h;
    constexpr int samples = 64;
    constexpr float reflected = 0.05f;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::mt19937 random(11);
        std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
        std::exponential_distribution<float> light(2.0f);
        std::vector<float> colour(pixels * 3), albedo(pixels * 3), normal(pixels * 3),
            variance(pixels);
        for (size_t p = 0; p < pixels; ++p) {
            double sumY = 0, sumY2 = 0;
            for (int s = 0; s < samples; ++s) {
                const bool mirror = uniform(random) < reflected;
                const float l = mirror ? 1.0f : light(random);
                float y = 0.0f;
                for (int c = 0; c < 3; ++c) {
                    const float a = mirror ? 1.0f : test.albedo[c];
                    colour[3 * p + c] += a * l / samples;
                    albedo[3 * p + c] += a / samples;
                    y += (c == 0 ? 0.2126f : c == 1 ? 0.7152f : 0.0722f) * a * l;
                }
                normal[3 * p + 2] += mirror ? 0.0f : 1.0f / samples;
                sumY += y, sumY2 += double(y) * y;
            }
            const double mean = sumY / samples;
            variance[p] = float((sumY2 / samples - mean * mean) / (samples - 1));
        }
        std::vector<float> out(pixels * 3);
        Denoise::DenoiseRGB(colour.data(), out.data(), w, h,
                            {albedo.data(), normal.data(), variance.data()});
        const DenoiseTest::OutlierCount count =
            DenoiseTest::CountOutliers(colour.data(), out.data(), w, h, 3);
        EXPECT_EQ(count.added, 0u)
            << count.raw << " in the raw image, " << count.denoised << " in the denoised one";
    }
}

TEST(Denoise, GuideImagesGoTogether) {
    const size_t w = 4, h = 4;
    auto device = Denoise::Device::Create(Denoise::DeviceType::CPU);
    device->Commit();
    auto filter = device->NewFilter("RT");
    auto colour = device->NewBuffer(w * h * 12), output = device->NewBuffer(w * h * 12);
    auto albedo = device->NewBuffer(w * h * 12), variance = device->NewBuffer(w * h * 4);
    filter->SetImage("color", colour, Denoise::Format::Float3, w, h, 0, 0, 0);
    filter->SetImage("output", output, Denoise::Format::Float3, w, h, 0, 0, 0);
    filter->SetImage("albedo", albedo, Denoise::Format::Float3, w, h, 0, 0, 0);
    filter->Commit();
    std::string message;
    EXPECT_EQ(device->GetError(&message), Denoise::Error::InvalidOperation);
    EXPECT_EQ(message, "The images \"albedo\", \"normal\" and \"variance\" are used together.");
    filter->SetImage("variance", variance, Denoise::Format::Float3, w, h, 0, 0, 0);
    EXPECT_EQ(device->GetError(&message), Denoise::Error::InvalidArgument);
    EXPECT_EQ(message, "The image \"variance\" has the wrong format.");
    filter->SetImage("variance", variance, Denoise::Format::Float, w, h, 0, 0, 0);
    filter->SetImage("normal", albedo, Denoise::Format::Float3, w, h, 0, 0, 0);
    filter->Commit();
    filter->Execute();
    EXPECT_EQ(device->GetError(&message), Denoise::Error::None) << message;
}
