#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "pathtracer/Core.h"
#include "pathtracer/Render.h"

using namespace pathtracer;

namespace {

ref<Object> make(const Properties& p) {
    return create_object(p, PluginManager::instance()->get_plugin_class(p.plugin_name(), "scalar_rgb"));
}

// Records progress reports and messages.
class Recorder : public Appender {
public:
    void append(LogLevel, const std::string& text) override {
        std::lock_guard lock(mutex);
        lines.push_back(text);
    }
    void log_progress(float p, const std::string&, const std::string&, const std::string&, const void*) override {
        std::lock_guard lock(mutex);
        progress.push_back(p);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<float> progress;
};

// Looks from the origin along +y with +z up: the image's right is world +x.
Transform4d defaultCamera() {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.col(0).head<3>() = Eigen::Vector3d(-1, 0, 0);
    m.col(1).head<3>() = Eigen::Vector3d(0, 0, 1);
    m.col(2).head<3>() = Eigen::Vector3d(0, 1, 0);
    return Transform4d(m);
}

Transform4d placed(double scale, const Eigen::Vector3d& at, const Eigen::Vector3d& stretch = {1, 1, 1}) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topLeftCorner<3, 3>() = (scale * stretch).asDiagonal();
    m.col(3).head<3>() = at;
    return Transform4d(m);
}

struct SceneSpec {
    int64_t width = 16, height = 16;
    double fov = 30;
    Transform4d camera = defaultCamera();
    std::optional<std::array<int64_t, 4>> crop;
    Color3d environment{0.8, 0.8, 0.8};
    bool hasEnvironment = true;
    std::vector<ref<Object>> shapes;
};

ref<Scene> buildScene(const SceneSpec& spec) {
    Properties sampler("multijitter");
    sampler.set_long("sample_count", 4);
    Properties film("hdrfilm");
    film.set_long("width", spec.width);
    film.set_long("height", spec.height);
    film.set_string("pixel_format", "rgba");
    film.set_object("rfilter", make(Properties("box")));
    if (spec.crop) {
        film.set_long("crop_offset_x", (*spec.crop)[0]);
        film.set_long("crop_offset_y", (*spec.crop)[1]);
        film.set_int("crop_width", int32_t((*spec.crop)[2]));
        film.set_int("crop_height", int32_t((*spec.crop)[3]));
    }
    Properties sensor("perspective");
    sensor.set_object("sampler", make(sampler));
    sensor.set_object("film", make(film));
    sensor.set_float("fov", spec.fov);
    sensor.set_string("fov_axis", "x");
    sensor.set_transform("to_world", spec.camera);
    Properties integrator("volpathmis");
    integrator.set_long("max_depth", 1000);
    integrator.set_long("rr_depth", 1000);
    integrator.set_bool("hide_emitters", false);
    Properties scene("scene");
    scene.set_object("camera", make(sensor));
    scene.set_object("integrator", make(integrator));
    if (spec.hasEnvironment) {
        Properties color("srgb");
        color.set_color("color", spec.environment);
        color.set_bool("unbounded", true);
        Properties emitter("constant");
        emitter.set_object("radiance", make(color));
        scene.set_object("emitter", make(emitter));
    }
    for (size_t i = 0; i < spec.shapes.size(); ++i)
        scene.set_object("shape" + std::to_string(i), spec.shapes[i]);
    return ref<Scene>(static_cast<Scene*>(make(scene).get()));
}

ref<Object> colorTexture(Color3d c, bool unbounded) {
    Properties p("srgb");
    p.set_color("color", c);
    p.set_bool("unbounded", unbounded);
    return make(p);
}

ref<Object> shape(const std::string& kind, const Transform4d& toWorld, ref<Object> bsdf = {},
                  ref<Object> interior = {}, ref<Object> emitter = {}) {
    Properties p(kind);
    p.set_transform("to_world", toWorld);
    if (bsdf)
        p.set_object("bsdf", bsdf);
    if (interior)
        p.set_object("interior", interior);
    if (emitter)
        p.set_object("emitter", emitter);
    return make(p);
}

ref<Object> medium(Color3d albedo, Color3d sigmaT) {
    Properties hg("hg");
    hg.set_float("g", 0.4);
    Properties p("homogeneous");
    p.set_object("albedo", colorTexture(albedo, true));
    p.set_object("sigma_t", colorTexture(sigmaT, true));
    p.set_object("phase", make(hg));
    p.set_bool("sample_emitters", false);
    return make(p);
}

ref<Object> dielectric(double intIor) {
    Properties p("dielectric");
    p.set_float("int_ior", intIor);
    p.set_float("ext_ior", 1.0);
    return make(p);
}

ref<Bitmap> render(Scene& scene, uint32_t spp, uint32_t seed = 7, uint32_t threads = 2) {
    Thread::set_thread_count(threads);
    scene.integrator()->render(scene, 0, seed, spp, false, true);
    return scene.sensors()[0]->film()->bitmap(true);
}

Eigen::Array3d meanColor(const Bitmap& raw) {
    Eigen::Array3d sum = Eigen::Array3d::Zero();
    double weight = 0;
    for (size_t i = 0; i < raw.width() * raw.height(); ++i) {
        const float* p = raw.data() + Film::Channels * i;
        sum += Eigen::Array3d(p[0], p[1], p[2]);
        weight += p[4];
    }
    return sum / weight;
}

}  // namespace

TEST(Properties, DuplicatesThrowAndUnreadNamesAreListed) {
    Properties p("diffuse");
    p.set_object("reflectance", colorTexture({0.2, 0.3, 0.4}, false));
    p.set_long("extra", 3);
    EXPECT_THROW(p.set_long("extra", 4), std::runtime_error);
    p.set_long("extra", 5, false);
    make(p);
    EXPECT_EQ(p.unqueried(), std::vector<std::string>{"extra"});
    EXPECT_THROW(p.get_string("reflectance"), std::runtime_error);  // wrong type
}

TEST(Plugins, ConductorOtherThanMirrorAndEmptyTwoSidedFailWithClearTexts) {
    Properties conductor("conductor");
    conductor.set_string("material", "Au");
    try {
        make(conductor);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("\"Au\" is not supported"), std::string::npos);
    }
    Properties twosided("twosided");
    twosided.set_object("reflectance", ref<Object>());
    EXPECT_THROW(make(twosided), std::runtime_error);
    EXPECT_THROW(PluginManager::instance()->get_plugin_class("diffuse", "cuda_rgb"), std::runtime_error);
    EXPECT_NO_THROW(PluginManager::instance()->get_plugin_class("diffuse", "llvm_rgb"));
}

TEST(Render, SceneWithoutSensorFails) {
    Properties scene("scene");
    scene.set_object("camera", ref<Object>());
    try {
        make(scene);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The scene has no sensor to render from.");
    }
}

// Closed white objects in a uniform environment look like the environment: a diffuse sphere of
// albedo 1, and a smooth glass sphere filled with a non-absorbing scattering medium.
TEST(Render, FurnaceScenesRenderTheEnvironment) {
    Properties white("diffuse");
    white.set_object("reflectance", colorTexture({1, 1, 1}, false));
    struct Case {
        const char* name;
        ref<Object> object;
    } cases[] = {
        {"diffuse", shape("sphere", placed(3, {0, 20, 0}), make(white))},
        {"glass with medium", shape("sphere", placed(3, {0, 20, 0}), dielectric(1.5),
                                    medium({1, 1, 1}, {0.5, 0.5, 0.5}))},
        // Each channel's distances drawn by another channel's extinction most of the time.
        {"glass with chromatic medium", shape("sphere", placed(3, {0, 20, 0}), dielectric(1.5),
                                              medium({1, 1, 1}, {0.3, 1.0, 3.0}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneSpec spec;
        spec.shapes = {c.object};
        const ref<Scene> scene = buildScene(spec);
        const Eigen::Array3d mean = meanColor(*render(*scene, 16));
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(mean[k], 0.8, 0.008);
    }
}

// Through an index-matched slab of a coloured absorber, each channel keeps exp(-sigma_t d).
TEST(Render, ChromaticAbsorberTransmitsPerChannel) {
    const Color3d sigmaT{0.2, 0.5, 1.0};
    SceneSpec spec;
    spec.fov = 2;
    spec.width = spec.height = 32;
    spec.environment = {1, 1, 1};
    // 1 mm thick along the view axis (y), wide enough to fill the view.
    spec.shapes = {shape("cube", placed(1, {0, 100, 0}, {20, 0.5, 20}), dielectric(1.0), medium({0, 0, 0}, sigmaT))};
    const ref<Scene> scene = buildScene(spec);
    const Eigen::Array3d mean = meanColor(*render(*scene, 64));
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(mean[k] / std::exp(-sigmaT[k]), 1.0, 0.02) << k;
}

TEST(Render, EmitterLandsOnItsSideOfTheImage) {
    struct Case {
        const char* name;
        Eigen::Vector3d position;
        bool horizontal;  // compare right against left, else top against bottom
    } cases[] = {{"right", {4, 20, 0}, true}, {"above", {0, 20, 4}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Properties area("area");
        area.set_object("radiance", colorTexture({10, 10, 10}, true));
        SceneSpec spec;
        spec.hasEnvironment = false;
        spec.shapes = {shape("sphere", placed(1, c.position), {}, {}, make(area))};
        const ref<Scene> scene = buildScene(spec);
        const ref<Bitmap> raw = render(*scene, 4);
        double first = 0, second = 0;  // left / right or top / bottom
        for (size_t y = 0; y < raw->height(); ++y)
            for (size_t x = 0; x < raw->width(); ++x) {
                const double v = raw->data()[(y * raw->width() + x) * Film::Channels];
                const bool isSecond = c.horizontal ? x >= raw->width() / 2 : y >= raw->height() / 2;
                (isSecond ? second : first) += v;
            }
        if (c.horizontal) {
            EXPECT_GT(second, 0.0);
            EXPECT_EQ(first, 0.0);
        } else {
            EXPECT_GT(first, 0.0);
            EXPECT_EQ(second, 0.0);
        }
    }
}

// A crop renders exactly that window of the full film, and a seed fixes every sample whatever
// the thread count.
TEST(Render, CropAndThreadCountDoNotChangeSamples) {
    Properties white("diffuse");
    white.set_object("reflectance", colorTexture({0.7, 0.4, 0.2}, false));
    SceneSpec spec;
    spec.width = 40, spec.height = 36;
    spec.shapes = {shape("sphere", placed(3, {0, 20, 0}), make(white)),
                   shape("cube", placed(2, {2, 22, 2}), dielectric(1.5), medium({0.9, 0.8, 0.7}, {1, 2, 3}))};
    const ref<Scene> full = buildScene(spec);
    const ref<Bitmap> one = render(*full, 4, 11, 1);
    const ref<Bitmap> four = render(*full, 4, 11, 4);
    ASSERT_EQ(one->buffer_size(), four->buffer_size());
    EXPECT_EQ(std::memcmp(one->data(), four->data(), one->buffer_size()), 0);
    const ref<Bitmap> otherSeed = render(*full, 4, 12, 4);
    EXPECT_NE(std::memcmp(one->data(), otherSeed->data(), one->buffer_size()), 0);

    spec.crop = std::array<int64_t, 4>{5, 7, 33, 20};
    const ref<Scene> cropped = buildScene(spec);
    const ref<Bitmap> window = render(*cropped, 4, 11, 3);
    ASSERT_EQ(window->width(), 33u);
    ASSERT_EQ(window->height(), 20u);
    for (size_t y = 0; y < 20; ++y)
        ASSERT_EQ(std::memcmp(window->data() + y * 33 * Film::Channels,
                              one->data() + ((y + 7) * 40 + 5) * Film::Channels,
                              33 * Film::Channels * sizeof(float)),
                  0)
            << y;
}

TEST(Render, ProgressEndsWithOneFinalReportAndCancelStopsQuickly) {
    SceneSpec spec;
    spec.width = spec.height = 48;
    spec.shapes = {shape("cube", placed(10, {0, 40, 0}), dielectric(1.5), medium({0.996, 0.996, 0.996}, {18, 18, 18}))};
    const ref<Scene> scene = buildScene(spec);
    ref<Recorder> recorder(new Recorder);
    ref<Logger> logger(new Logger(Info));
    logger->add_appender(recorder);
    Thread::thread()->set_logger(logger);

    render(*scene, 1);
    ASSERT_FALSE(recorder->progress.empty());
    EXPECT_EQ(recorder->progress.back(), 1.0f);
    EXPECT_EQ(std::count(recorder->progress.begin(), recorder->progress.end(), 1.0f), 1);
    EXPECT_TRUE(std::is_sorted(recorder->progress.begin(), recorder->progress.end()));

    recorder->progress.clear();
    std::chrono::steady_clock::time_point canceledAt;
    std::thread canceler([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        canceledAt = std::chrono::steady_clock::now();
        scene->integrator()->cancel();
    });
    render(*scene, 4096);
    const auto returnedAt = std::chrono::steady_clock::now();
    canceler.join();
    // Latency is measured by the benchmark; here only that it stopped early and said nothing final.
    RecordProperty("cancel_latency_ms",
                   int(std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - canceledAt).count()));
    EXPECT_TRUE(scene->integrator()->is_canceled());
    EXPECT_EQ(std::count(recorder->progress.begin(), recorder->progress.end(), 1.0f), 0);
    Thread::thread()->set_logger({});
}

// Reads the film on every report with a parallel loop, as the preview's intermediate denoising
// does.
class ParallelReader : public Appender {
public:
    void append(LogLevel, const std::string&) override {}
    void log_progress(float, const std::string&, const std::string&, const std::string&, const void*) override {
        tbb::parallel_for(tbb::blocked_range<int>(0, 16, 1), [](const tbb::blocked_range<int>&) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        });
        ++reports;
    }
    std::atomic<int> reports{0};
};

// A report that waits for its parallel loop must not take up another block meanwhile: that block
// would wait for the report to end. Whether a free thread takes part of the loop is up to the
// scheduler, so a stall shows on some renders only, when several threads are free.
TEST(Render, ParallelWorkInTheProgressReportDoesNotStallTheRender) {
    SceneSpec spec;
    spec.width = spec.height = 256;
    spec.shapes = {shape("cube", placed(10, {0, 40, 0}))};
    const ref<Scene> scene = buildScene(spec);
    ref<ParallelReader> reader(new ParallelReader);
    ref<Logger> logger(new Logger(Info));
    logger->add_appender(reader);
    constexpr int Renders = 4;
    // A stalled render never returns: give them a minute, then end the test program.
    std::promise<void> rendered;
    std::future<void> done = rendered.get_future();
    std::thread worker([&] {
        Thread::thread()->set_logger(logger);
        for (int i = 0; i < Renders; ++i) render(*scene, 1, 7 + i, 8);
        Thread::thread()->set_logger({});
        rendered.set_value();
    });
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "the render stalled after %d progress reports\n", reader->reports.load());
        std::_Exit(1);
    }
    worker.join();
    EXPECT_EQ(reader->reports.load(), Renders * 256);  // one a 16-pixel block
}

TEST(Render, NearestSurfaceDistance) {
    SceneSpec spec;
    spec.shapes = {shape("cube", placed(1, {0, 100, 0}, {20, 0.5, 20}))};
    const ref<Scene> scene = buildScene(spec);
    EXPECT_NEAR(scene->nearest_surface_distance(Vec3(0, 100.1f, 0), 32.0f), 0.4f, 1e-4f);
    EXPECT_NEAR(scene->nearest_surface_distance(Vec3(0, 90.0f, 0), 32.0f), 9.5f, 1e-4f);
    EXPECT_NEAR(scene->nearest_surface_distance(Vec3(0, 50.0f, 0), 32.0f), 32.0f, 1e-4f);
}

namespace {

// The preview's spot rig in small: the spot model (about 40 mm) behind a slightly rough glossy
// boundary, filled with the 70 % white, 30 % magenta resin mixture (linear in scattering and
// absorption), under a uniform white environment, seen whole in 16 x 16 pixels.
ref<Scene> spotRig() {
    const Eigen::Array3d whiteAlbedo(0.9959, 0.9958, 0.9928),
        whiteExtinction(16.1657, 19.5423, 19.6843);
    const Eigen::Array3d magentaAlbedo(0.9905, 0.5264, 0.8881),
        magentaExtinction(5.9923, 7.5516, 6.82);
    const Eigen::Array3d scattering =
        0.7 * whiteAlbedo * whiteExtinction + 0.3 * magentaAlbedo * magentaExtinction;
    const Eigen::Array3d extinction = 0.7 * whiteExtinction + 0.3 * magentaExtinction;
    const Eigen::Array3d albedo = scattering / extinction;
    Properties boundary("roughdielectric");
    boundary.set_float("int_ior", 1.5);
    boundary.set_float("ext_ior", 1.0);
    boundary.set_string("distribution", "ggx");
    boundary.set_float("alpha", 0.01);
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Zero();
    // The model's up (+y) becomes world +z, its front (+z) faces the camera (world -y).
    toWorld(0, 0) = 15, toWorld(1, 2) = -15, toWorld(2, 1) = 15, toWorld(3, 3) = 1;
    toWorld(1, 3) = 60;
    Properties spot("obj");
    spot.set_string("filename", std::string(LUMETRA_TESTDATA_DIR) + "/spot/spot.obj");
    spot.set_transform("to_world", Transform4d(toWorld));
    spot.set_object("bsdf", make(boundary));
    spot.set_object("interior", medium({albedo[0], albedo[1], albedo[2]},
                                       {extinction[0], extinction[1], extinction[2]}));
    SceneSpec spec;
    spec.fov = 40;
    spec.environment = {1, 1, 1};
    spec.shapes = {make(spot)};
    return buildScene(spec);
}

// Per pixel and channel: the mean over batches of independent renders and its standard error.
struct Estimate {
    size_t width = 0, height = 0;
    std::vector<double> mean, error;
};

Estimate renderBatches(Scene& scene, uint32_t batches, uint32_t sppPerBatch, uint32_t threads) {
    Estimate estimate;
    std::vector<double> sum, sumSquares;
    for (uint32_t batch = 0; batch < batches; ++batch) {
        const ref<Bitmap> raw = render(scene, sppPerBatch, 1000 + batch, threads);
        const size_t pixels = raw->width() * raw->height();
        estimate.width = raw->width(), estimate.height = raw->height();
        sum.resize(pixels * 3), sumSquares.resize(pixels * 3);
        for (size_t p = 0; p < pixels; ++p)
            for (int c = 0; c < 3; ++c) {
                const float* px = raw->data() + Film::Channels * p;
                const double v = double(px[c]) / double(px[4]);
                sum[3 * p + c] += v, sumSquares[3 * p + c] += v * v;
            }
    }
    for (size_t i = 0; i < sum.size(); ++i) {
        const double mean = sum[i] / batches;
        const double variance =
            std::max(0.0, sumSquares[i] / batches - mean * mean) * batches / (batches - 1.0);
        estimate.mean.push_back(mean);
        estimate.error.push_back(std::sqrt(variance / batches));
    }
    return estimate;
}

const std::filesystem::path spotReferencePath = std::filesystem::path(LUMETRA_SOURCE_DIR) /
                                                "pathtracer" / "tests" / "data" /
                                                "spot-rig-reference.txt";

}  // namespace

// The tracer's estimator is unbiased: 4,096 samples per pixel of the spot rig agree, pixel by
// pixel and channel by channel, with a converged image of the same rig rendered by the earlier
// tracer (which tracked the media by their largest extinction and found emitters only by
// hitting them), within the noise of both.
TEST(Render, SpotRigMatchesTheConvergedReference) {
    std::ifstream in(spotReferencePath);
    ASSERT_TRUE(in) << spotReferencePath;
    std::string header;
    std::getline(in, header);
    Estimate reference;
    in >> reference.width >> reference.height;
    for (size_t i = 0; i < reference.width * reference.height * 3; ++i) {
        double mean, error;
        in >> mean >> error;
        reference.mean.push_back(mean), reference.error.push_back(error);
    }
    ASSERT_TRUE(in);
    const ref<Scene> scene = spotRig();
    const Estimate estimate = renderBatches(*scene, 16, 256, 2);
    ASSERT_EQ(estimate.width, reference.width);
    ASSERT_EQ(estimate.height, reference.height);
    double sumZ = 0, sumZ2 = 0, meanNew = 0, meanReference = 0;
    const size_t count = estimate.mean.size();
    for (size_t i = 0; i < count; ++i) {
        const double z = (estimate.mean[i] - reference.mean[i]) /
                         std::sqrt(estimate.error[i] * estimate.error[i] +
                                   reference.error[i] * reference.error[i] + 1e-12);
        sumZ += z, sumZ2 += z * z;
        meanNew += estimate.mean[i], meanReference += reference.mean[i];
    }
    // Normalised differences: no shift of the whole (|mean z| and the image's mean within about 4
    // standard errors), and a spread no wider than the noise explains.
    EXPECT_LT(std::abs(sumZ / double(count)), 4.0 / std::sqrt(double(count)));
    EXPECT_LT(sumZ2 / double(count), 1.6);
    double variance = 0;
    for (size_t i = 0; i < count; ++i)
        variance += estimate.error[i] * estimate.error[i] + reference.error[i] * reference.error[i];
    EXPECT_LT(std::abs(meanNew - meanReference), 4.0 * std::sqrt(variance));
}

// Writes the reference the test above compares with (run explicitly, with a large batch count).
TEST(Render, DISABLED_WriteSpotRigReference) {
    const ref<Scene> scene = spotRig();
    const Estimate estimate = renderBatches(*scene, 64, 4096, 8);
    std::filesystem::create_directories(spotReferencePath.parent_path());
    std::ofstream out(spotReferencePath);
    out << "# spot rig, 16 x 16 pixels, 64 batches of 4096 samples: per pixel and channel the mean "
           "and its standard error\n";
    out << estimate.width << " " << estimate.height << "\n";
    out.precision(9);
    for (size_t i = 0; i < estimate.mean.size(); ++i)
        out << estimate.mean[i] << " " << estimate.error[i] << "\n";
}

// What emitter sampling relies on: for every BSDF that is not ideally specular, a sampled
// direction's weight is the evaluation over the density, the density sample() reports is the
// one pdf() gives, and the density integrates over the sphere to the share of samples that
// produce a direction.
TEST(Plugins, BSDFSamplesAgreeWithEvaluationAndDensity) {
    Properties diffuse("diffuse");
    diffuse.set_object("reflectance", colorTexture({0.7, 0.4, 0.2}, false));
    Properties rough("roughdielectric");
    rough.set_float("int_ior", 1.5);
    rough.set_float("ext_ior", 1.0);
    rough.set_string("distribution", "ggx");
    rough.set_float("alpha", 0.3);
    Properties twosided("twosided");
    twosided.set_object("reflectance", make(diffuse));
    const Vec3 n(0, 0, 1);
    struct Case {
        const char* name;
        ref<Object> bsdf;
        Vec3 wi;
    } cases[] = {
        {"diffuse", make(diffuse), Vec3(0.3f, 0.2f, 0.9f).normalized()},
        {"two-sided diffuse from behind", make(twosided), Vec3(0.3f, 0.2f, -0.9f).normalized()},
        {"rough dielectric from outside", make(rough), Vec3(0.6f, 0.1f, 0.7f).normalized()},
        {"rough dielectric from inside", make(rough), Vec3(-0.2f, 0.3f, -0.8f).normalized()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BSDF& bsdf = *dynamic_cast<BSDF*>(c.bsdf.get());
        Random random(5);
        int produced = 0;
        constexpr int samples = 20000;
        for (int i = 0; i < samples; ++i) {
            const BSDFSample s = bsdf.sample(c.wi, n, Vec2::Zero(), random);
            if (!(s.pdf > 0.0f)) continue;  // no direction
            ++produced;
            const float pdf = bsdf.pdf(c.wi, s.wo, n, Vec2::Zero());
            ASSERT_NEAR(s.pdf / pdf, 1.0f, 1e-3f) << i;
            const Color expected = bsdf.eval(c.wi, s.wo, n, Vec2::Zero()) / pdf;
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(s.weight[k], expected[k], 2e-3f * std::max(1.0f, expected[k])) << i;
        }
        // Over a fine grid of equal solid angles (the lobes are narrow).
        double integral = 0;
        constexpr int steps = 800;
        for (int i = 0; i < steps; ++i)
            for (int j = 0; j < steps; ++j) {
                const float z = 1.0f - 2.0f * (float(i) + 0.5f) / steps,
                            phi = 2.0f * Pi * (float(j) + 0.5f) / steps;
                const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
                integral +=
                    bsdf.pdf(c.wi, Vec3(r * std::cos(phi), r * std::sin(phi), z), n, Vec2::Zero());
            }
        EXPECT_NEAR(integral * 4.0 * Pi / (steps * steps), double(produced) / samples, 0.015);
    }
}

// An environment map is sampled by importance: sampled directions report the density that
// pdf_direction gives, and radiance over density averages to the map's integral over the sphere,
// also under a rotating and mirroring transform.
TEST(Plugins, EnvironmentMapSamplingIsConsistent) {
    const size_t w = 16, h = 8;
    std::vector<unsigned char> pixels(w * h * 3);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                pixels[(y * w + x) * 3 + c] =
                    (x == 3 && y == 2) ? 255 : (c == 0 ? 40 : 10) + 10 * (x % 3);
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / "lumetra-envmap-sampling.png";
    ASSERT_TRUE(
        stbi_write_png(file.string().c_str(), int(w), int(h), 3, pixels.data(), int(w * 3)));
    Eigen::Matrix4d mirror = Eigen::Matrix4d::Identity();
    mirror.topLeftCorner<3, 3>() << -1, 0, 0, 0, 0, 1, 0, 1, 0;
    for (const Transform4d& toWorld : {Transform4d(), Transform4d(mirror)}) {
        Properties p("envmap");
        p.set_string("filename", file.string());
        p.set_transform("to_world", toWorld);
        const ref<Object> object = make(p);
        const Emitter& emitter = *dynamic_cast<Emitter*>(object.get());
        // The map's integral, pixel by pixel: each pixel covers 2 pi / w of longitude between
        // its two polar angles.
        const ref<Bitmap> bitmap = Bitmap::read(file);
        double exact = 0;
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                const double band = std::cos(Pi * y / h) - std::cos(Pi * (y + 1) / h);
                exact += bitmap->data()[(y * w + x) * 4] * 2.0 * Pi / w * band;
            }
        Random random(3);
        double estimate = 0;
        constexpr int samples = 100000;
        for (int i = 0; i < samples; ++i) {
            float pdf;
            const Vec3 d =
                emitter.sample_direction(Vec2(random.next_float(), random.next_float()), pdf);
            ASSERT_GT(pdf, 0.0f) << i;
            ASSERT_NEAR(emitter.pdf_direction(d) / pdf, 1.0f, 2e-3f) << i;
            estimate += emitter.eval(d, Vec2::Zero())[0] / pdf;
        }
        EXPECT_NEAR(estimate / samples / exact, 1.0, 0.01);
    }
    std::filesystem::remove(file);
}

// A white diffuse floor under a small spherical emitter: emitter sampling and BSDF sampling,
// weighted against each other, add up to the floor's exact radiance rho Le (r / h)^2 below it.
TEST(Render, EmitterAndBSDFSamplingWeighTogetherToTheExactRadiance) {
    Properties black("diffuse");
    black.set_object("reflectance", colorTexture({0, 0, 0}, false));
    Properties floor("diffuse");
    floor.set_object("reflectance", colorTexture({0.5, 0.5, 0.5}, false));
    Properties area("area");
    area.set_object("radiance", colorTexture({10, 10, 10}, true));
    Eigen::Matrix4d camera = Eigen::Matrix4d::Identity();  // from (0, -30, 30) towards the origin
    camera.col(0).head<3>() = Eigen::Vector3d(-1, 0, 0);
    camera.col(1).head<3>() = Eigen::Vector3d(0, 1, 1).normalized();
    camera.col(2).head<3>() = Eigen::Vector3d(0, 1, -1).normalized();
    camera.col(3).head<3>() = Eigen::Vector3d(0, -30, 30);
    SceneSpec spec;
    spec.hasEnvironment = false;
    spec.fov = 0.5;
    spec.camera = Transform4d(camera);
    spec.shapes = {shape("rectangle", placed(50, {0, 0, 0}), make(floor)),
                   shape("sphere", placed(2, {0, 0, 10}), make(black), {}, make(area))};
    const ref<Scene> scene = buildScene(spec);
    const Eigen::Array3d mean = meanColor(*render(*scene, 1024));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mean[k], 0.5 * 10 * 0.04, 0.2 * 0.02) << k;
}
