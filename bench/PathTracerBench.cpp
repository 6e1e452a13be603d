// The path tracer at 256 x 256 pixels and 64 samples per pixel on 1, 2, 4 and 8 threads:
// (a) a 20 mm white-resin cube (extinction 16-20 /mm, albedo 0.996, paths up to 1000 events),
// (b) the same cube in a half cyan, half clear mix, (c) surfaces only (a diffuse cube and a
// sphere). Reports wall time, samples per second, rays, point queries and medium events per
// sample. Also: the denoiser in milliseconds per megapixel, and how long a cancel takes to
// return from a white-resin render.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "denoise/Denoise.h"
#include "pathtracer/Core.h"
#include "pathtracer/Render.h"

namespace {

using namespace pathtracer;

// Looks up the plugin class by name in its scalar_rgb variant and instantiates it from the
// properties.
ref<Object> make(const Properties& p) {
    return create_object(p, PluginManager::instance()->get_plugin_class(p.plugin_name(), "scalar_rgb"));
}

// This one helper builds the albedo, the extinction (values up to 19.7) and the environment
// radiance, so all of them get the unbounded flag.
ref<Object> color(Color3d c) {
    Properties p("srgb");
    p.set_color("color", c);
    p.set_bool("unbounded", true);
    return make(p);
}

// Uniform scale on the 3 × 3 part and translation in column 3: placed(10, {0, 60, 0}) gives
// diagonal 10, 10, 10 and offset (0, 60, 0).
Transform4d placed(double scale, Eigen::Vector3d at) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topLeftCorner<3, 3>() *= scale;
    m.col(3).head<3>() = at;
    return Transform4d(m);
}

// Henyey-Greenstein phase with g = 0.4 inside a homogeneous medium, bounded by a dielectric of
// index 1.5 inside and 1.0 outside.
ref<Object> resinCube(Color3d albedo, Color3d sigmaT) {
    Properties hg("hg");
    hg.set_float("g", 0.4);
    Properties medium("homogeneous");
    medium.set_object("albedo", color(albedo));
    medium.set_object("sigma_t", color(sigmaT));
    medium.set_object("phase", make(hg));
    medium.set_bool("sample_emitters", false);
    Properties glass("dielectric");
    glass.set_float("int_ior", 1.5);
    glass.set_float("ext_ior", 1.0);
    Properties cube("cube");
    cube.set_transform("to_world", placed(10, {0, 60, 0}));
    cube.set_object("bsdf", make(glass));
    cube.set_object("interior", make(medium));
    return make(cube);
}

ref<Scene> scene(int kind) {
    Properties film("hdrfilm");
    film.set_long("width", 256);
    film.set_long("height", 256);
    film.set_string("pixel_format", "rgba");
    Properties sensor("perspective");
    sensor.set_object("film", make(film));
    sensor.set_float("fov", 30);
    // No translation, so the sensor sits at the origin; its local x maps to world -x, y to +z and
    // z to +y, the direction of the objects at y = 60.
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.col(0).head<3>() = Eigen::Vector3d(-1, 0, 0);
    m.col(1).head<3>() = Eigen::Vector3d(0, 0, 1);
    m.col(2).head<3>() = Eigen::Vector3d(0, 1, 0);
    sensor.set_transform("to_world", Transform4d(m));
    Properties integrator("volpathmis");
    integrator.set_long("max_depth", 1000);
    integrator.set_long("rr_depth", 1000);
    Properties environment("constant");
    environment.set_object("radiance", color({1, 1, 1}));
    Properties s("scene");
    s.set_object("camera", make(sensor));
    s.set_object("integrator", make(integrator));
    s.set_object("emitter", make(environment));
    if (kind == 0) {
        s.set_object("cube", resinCube({0.9959, 0.9958, 0.9928}, {16.1657, 19.5423, 19.6843}));
    } else if (kind == 1) {
        // Half cyan, half clear: the cyan's scattering and absorption halved.
        s.set_object("cube", resinCube({0.0006, 0.8961, 0.975}, {5.647 / 2, 5.6544 / 2, 5.9256 / 2}));
    } else {
        // Cube and sphere, both scaled by 6, 16 apart along x at y = 60; only the cube is given a
        // BSDF.
        Properties diffuse("diffuse");
        diffuse.set_object("reflectance", color({0.7, 0.5, 0.3}));
        Properties cube("cube");
        cube.set_transform("to_world", placed(6, {-8, 60, 0}));
        cube.set_object("bsdf", make(diffuse));
        Properties sphere("sphere");
        sphere.set_transform("to_world", placed(6, {8, 60, 0}));
        s.set_object("cube", make(cube));
        s.set_object("sphere", make(sphere));
    }
    // The cast relies on the scene plugin producing a Scene; a new ref then holds it.
    return ref<Scene>(static_cast<Scene*>(make(s).get()));
}

void BM_Render(benchmark::State& state) {
    const int kind = int(state.range(0)) % 3;  // 3: white resin with a ray cast for every flight
    const uint32_t threads = uint32_t(state.range(1));
    const ref<Scene> s = scene(kind);
    // Flight culling is a process-wide switch, off only for argument 3 and turned back on after
    // the loop so later runs are not affected.
    set_flight_culling(state.range(0) != 3);
    Thread::set_thread_count(threads);
    uint64_t samples = 0;
    for (auto _ : state) {
        // Counters are zeroed before each render, so the figures below come from the last
        // iteration alone.
        s->statistics().rays = 0, s->statistics().pointQueries = 0, s->statistics().mediumEvents = 0;
        s->integrator()->render(*s, 0, 1, 64, false, true);
        // 256 × 256 pixels × 64 samples = 4,194,304 samples per render.
        samples += 256ull * 256 * 64;
    }
    // E.g. 41,943,040 rays over 4,194,304 samples give 10 rays per sample.
    const double perSample = 1.0 / double(256ull * 256 * 64);
    // A rate counter is divided by the elapsed time, here wall time because of UseRealTime.
    state.counters["samples_per_s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
    state.counters["rays_per_sample"] = double(s->statistics().rays) * perSample;
    state.counters["point_queries_per_sample"] = double(s->statistics().pointQueries) * perSample;
    state.counters["medium_events_per_sample"] = double(s->statistics().mediumEvents) * perSample;
    set_flight_culling(true);
    state.SetLabel(state.range(0) == 3 ? "white resin, no flight culling"
                   : kind == 0        ? "white resin"
                   : kind == 1        ? "cyan/clear"
                                      : "surfaces");
}
// 16 runs: four scene arguments times 1, 2, 4 and 8 threads, one render each, timed on the wall
// clock since the work runs on worker threads.
BENCHMARK(BM_Render)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2, 4, 8}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_Denoise(benchmark::State& state) {
    const size_t w = 1024, h = 1024;
    std::vector<float> input(w * h * 3), output(w * h * 3);
    // Fixed seed, so every run denoises the same input.
    std::mt19937 random(1);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (i / 3 % w < w / 2 ? 0.3f : 2.0f) * std::exponential_distribution<float>(1.0f)(random);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Denoise::DenoiseRGB(input.data(), output.data(), w, h);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // E.g. 2.0 s over 5 iterations is 400 ms each, divided by 1.048576 megapixels gives about
    // 381.5.
    state.counters["ms_per_megapixel"] = seconds * 1e3 / double(state.iterations()) / (double(w * h) / 1e6);
}
BENCHMARK(BM_Denoise)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CancelLatency(benchmark::State& state) {
    const ref<Scene> s = scene(0);
    Thread::set_thread_count(8);
    double worst = 0;
    for (auto _ : state) {
        const ref<Scene> fresh = scene(0);
        std::chrono::steady_clock::time_point canceledAt;
        // The canceler writes canceledAt before join, and the main thread reads it only after join
        // returns.
        std::thread canceler([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            canceledAt = std::chrono::steady_clock::now();
            fresh->integrator()->cancel();
        });
        fresh->integrator()->render(*fresh, 0, 1, 64, false, true);
        const auto returned = std::chrono::steady_clock::now();
        canceler.join();
        // If a render ended before the 300 ms cancel, the difference is negative and the max
        // leaves worst unchanged, since worst starts at 0.
        worst = std::max(worst, std::chrono::duration<double, std::milli>(returned - canceledAt).count());
    }
    state.counters["worst_cancel_ms"] = worst;
}
BENCHMARK(BM_CancelLatency)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
