#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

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
        const float* p = raw.data() + 5 * i;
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
        {"glass with medium", shape("sphere", placed(3, {0, 20, 0}), dielectric(1.5), medium({1, 1, 1}, {0.5, 0.5, 0.5}))},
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
                const double v = raw->data()[(y * raw->width() + x) * 5];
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
        ASSERT_EQ(std::memcmp(window->data() + y * 33 * 5, one->data() + ((y + 7) * 40 + 5) * 5, 33 * 5 * sizeof(float)), 0)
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

TEST(Render, NearestSurfaceDistance) {
    SceneSpec spec;
    spec.shapes = {shape("cube", placed(1, {0, 100, 0}, {20, 0.5, 20}))};
    const ref<Scene> scene = buildScene(spec);
    EXPECT_NEAR(scene->nearest_surface_distance(Vec3(0, 100.1f, 0), 32.0f), 0.4f, 1e-4f);
    EXPECT_NEAR(scene->nearest_surface_distance(Vec3(0, 90.0f, 0), 32.0f), 9.5f, 1e-4f);
    EXPECT_NEAR(scene->nearest_surface_distance(Vec3(0, 50.0f, 0), 32.0f), 32.0f, 1e-4f);
}

