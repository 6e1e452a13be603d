// The rendering objects of the path tracer: textures, BSDFs, phase functions, media, emitters,
// shapes (with the triangle mesh other code may subclass), the film, sampler and sensor, the
// volumetric path integrator and the scene. Units: millimetres; extinction per millimetre.
// The integrator samples distances in chromatic media with one channel per path, weighting the
// channels by multiple importance sampling, and at surfaces that are not ideally specular also
// samples the emitters (never through a medium), weighted against the BSDF's own sampling. The
// film keeps, beside the colour, the guides the denoiser uses: albedo and normal of the first
// vertex that is neither specular nor a transparent boundary, and the luminance's squares.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pathtracer/Core.h"

namespace pathtracer {

using Vec3 = Eigen::Vector3f;
using Color = Eigen::Array3f;
using Vec2 = Eigen::Vector2f;

// Reproducible random numbers of one sample.
class Random {
public:
    explicit Random(uint64_t seed);
    uint32_t next_uint32();
    float next_float();  // [0, 1)

private:
    uint64_t state, inc;
};

class Texture : public Object {
public:
    virtual Color eval(const Vec2& uv) const = 0;
    virtual float mean() const = 0;
};

// Result of sampling a BSDF for a direction that leaves the surface.
struct BSDFSample {
    Vec3 wo;
    Color weight = Color::Zero();  // value * cos / pdf
    float pdf = 0.0f;              // solid-angle density of wo; 0 for an ideally specular lobe
    bool transmitted = false;
};

class BSDF : public Object {
public:
    // wi points from the surface towards where the path came from; n is the surface normal of
    // the shape's front side (outward).
    virtual BSDFSample sample(const Vec3& wi, const Vec3& n, const Vec2& uv,
                              Random& random) const = 0;
    // Value times |cos(wo, n)| for the pair of directions, and the density with which sample()
    // picks wo; both 0 for ideally specular BSDFs, which emitter sampling skips.
    virtual Color eval(const Vec3& wi, const Vec3& wo, const Vec3& n, const Vec2& uv) const = 0;
    virtual float pdf(const Vec3& wi, const Vec3& wo, const Vec3& n, const Vec2& uv) const = 0;
    virtual bool is_specular() const = 0;
    // A boundary of glass or resin that light passes through; the denoiser's guides look past it.
    virtual bool is_transmissive() const { return false; }
    // The colour the denoiser's albedo guide records at an opaque surface.
    virtual Color albedo(const Vec2&) const { return Color::Ones(); }
};

class PhaseFunction : public Object {
public:
    // d is the travel direction; returns the new travel direction (weight 1).
    virtual Vec3 sample(const Vec3& d, Random& random) const = 0;
};

class Medium : public Object {
public:
    Color sigma_t, albedo;
    ref<PhaseFunction> phase;
};

class Emitter : public Object {
public:
    // Radiance arriving from direction d (environment emitters) or leaving a shape towards -d.
    virtual Color eval(const Vec3& d, const Vec2& uv) const = 0;
    virtual bool is_environment() const = 0;
    // Environment emitters: a direction towards the emitter drawn from u by importance, with its
    // solid-angle density (0 when nothing was drawn), and the density of any given direction.
    virtual Vec3 sample_direction(const Vec2& /*u*/, float& pdf) const {
        pdf = 0.0f;
        return Vec3::UnitZ();
    }
    virtual float pdf_direction(const Vec3&) const { return 0.0f; }
};

// A surface. Every shape becomes triangles in world space for ray tracing.
class Shape : public Object {
public:
    explicit Shape(const Properties& properties);
    // Appends world-space triangles (counter-clockwise seen from outside) and per-vertex uv.
    virtual void triangulate(std::vector<Vec3>& positions, std::vector<Vec2>& uvs,
                             std::vector<uint32_t>& indices) const = 0;

    ref<BSDF> bsdf;          // a diffuse 0.5 BSDF when the properties give none
    ref<Emitter> emitter;    // area emitter or null
    ref<Medium> interior;    // medium inside, or null
    std::string class_name() const override { return "Shape"; }
};

// A triangle mesh. Subclasses fill the protected buffers and then call recompute_bbox and
// initialize.
class Mesh : public Shape {
public:
    explicit Mesh(const Properties& properties);
    void triangulate(std::vector<Vec3>& positions, std::vector<Vec2>& uvs,
                     std::vector<uint32_t>& indices) const override;
    void recompute_bbox();
    virtual void initialize();
    uint32_t vertex_count() const { return m_vertex_count; }
    uint32_t face_count() const { return m_face_count; }
    const std::string& name() const { return m_name; }
    const Eigen::AlignedBox3f& bbox() const { return m_bbox; }

protected:
    std::string m_name;
    uint32_t m_vertex_count = 0;
    uint32_t m_face_count = 0;
    std::vector<float> m_vertex_positions;  // 3 per vertex
    std::vector<float> m_vertex_normals;    // 3 per vertex (not used for shading)
    std::vector<uint32_t> m_faces;          // 3 per face
    Eigen::Matrix4f m_to_world = Eigen::Matrix4f::Identity();
    Eigen::AlignedBox3f m_bbox;
};

// Accumulates samples in a raw bitmap (RGBAW and the guides' sums) of the crop window's size.
// Writes and reads share one lock.
class Film : public Object {
public:
    static constexpr size_t Channels = size_t(Bitmap::PixelFormat::RGBAWGuides);
    explicit Film(const Properties& properties);
    size_t width() const { return width_; }  // the full film
    size_t height() const { return height_; }
    size_t crop_offset_x() const { return cropX; }
    size_t crop_offset_y() const { return cropY; }
    size_t crop_width() const { return cropW; }
    size_t crop_height() const { return cropH; }
    // Raw (sums and weight) or developed RGBA; a copy.
    ref<Bitmap> bitmap(bool raw) const;
    void clear();
    // Adds a block of raw values (row-major, `blockWidth` wide) at crop-window position (x, y).
    void put_block(size_t x, size_t y, size_t blockWidth, size_t blockHeight, const float* values);
    std::string class_name() const override { return "Film"; }

private:
    size_t width_, height_, cropX = 0, cropY = 0, cropW, cropH;
    mutable std::mutex mutex;
    ref<Bitmap> storage;
};

class Sampler : public Object {
public:
    explicit Sampler(const Properties& properties);
    uint32_t sample_count() const { return sampleCount; }
    // The pixel jitter of sample `index` of `count` for one pixel's pattern (correlated
    // multi-jittered).
    static Vec2 jitter(uint32_t index, uint32_t count, uint32_t pattern);

private:
    uint32_t sampleCount;
};

class Sensor : public Object {
public:
    explicit Sensor(const Properties& properties);
    Film* film() const { return film_.get(); }
    Sampler* sampler() const { return sampler_.get(); }
    // Ray through film position (x, y) in pixels of the full film.
    void sample_ray(float x, float y, Vec3& origin, Vec3& direction) const;
    std::string class_name() const override { return "Sensor"; }

private:
    ref<Film> film_;
    ref<Sampler> sampler_;
    Eigen::Matrix4f toWorld;
    float tanX, tanY;
};

class Scene;

class Integrator : public Object {
public:
    explicit Integrator(const Properties& properties);
    // Clears the film and renders spp samples per pixel into it on Thread::thread_count threads
    // in blocks; progress goes to the calling thread's logger, one report per finished block
    // and a final 1.0 once every block is in the film (none when cancelled). The results depend
    // only on (seed, pixel, sample index).
    void render(Scene& scene, uint32_t sensorIndex, uint32_t seed, uint32_t spp, bool develop,
                bool evaluate);
    // Makes a running or later render return early.
    void cancel() { canceled = true; }
    bool is_canceled() const { return canceled; }
    std::string class_name() const override { return "Integrator"; }

    uint32_t max_depth() const { return maxDepth; }
    uint32_t rr_depth() const { return rrDepth; }
    bool hide_emitters() const { return hideEmitters; }

private:
    uint32_t maxDepth, rrDepth;
    bool hideEmitters;
    std::atomic<bool> canceled{false};
};

// Counts of the work a render did (for benchmarks).
struct RenderStatistics {
    std::atomic<uint64_t> rays{0}, pointQueries{0}, mediumEvents{0};
};

class Scene : public Object {
public:
    explicit Scene(const Properties& properties);
    ~Scene() override;
    Integrator* integrator() const { return integrator_.get(); }
    const std::vector<ref<Sensor>>& sensors() const { return sensors_; }
    Emitter* environment() const { return environment_.get(); }
    std::string class_name() const override { return "Scene"; }
    RenderStatistics& statistics() { return stats; }

    // Internal: ray tracing.
    struct Hit {
        float t;
        Vec3 n;  // geometric normal, outward (counter-clockwise front)
        Vec2 uv;
        const Shape* shape;
        uint32_t geometry;  // index of the shape's triangles
    };
    bool intersect(const Vec3& origin, const Vec3& direction, float tMax, Hit& hit) const;
    // Whether any surface lies on the segment [0, tMax) of the ray.
    bool occluded(const Vec3& origin, const Vec3& direction, float tMax) const;

    // Internal: emitter sampling. One emitter is chosen uniformly among the environment and the
    // area emitters; an area emitter is sampled uniformly by area.
    struct EmitterSample {
        Vec3 direction = Vec3::UnitZ();
        float distance = 0.0f;  // infinite for the environment
        float pdf = 0.0f;       // solid angle, the choice of emitter included; 0: no sample
        Color radiance = Color::Zero();
    };
    bool has_sampled_emitters() const;
    EmitterSample sample_emitter(const Vec3& p, Random& random) const;
    // Solid-angle densities with which sample_emitter reaches what a ray hit.
    float environment_pdf(const Vec3& direction) const;
    float area_emitter_pdf(const Hit& hit, const Vec3& direction) const;
    // Distance from p to the nearest surface, at most `radius`.
    float nearest_surface_distance(const Vec3& p, float radius) const;

private:
    struct Accel;
    std::unique_ptr<Accel> accel;
    ref<Integrator> integrator_;
    std::vector<ref<Sensor>> sensors_;
    ref<Emitter> environment_;
    std::vector<ref<Shape>> shapes;
    RenderStatistics stats;
};

// Whether flights inside media skip the ray cast when they stay within the distance to the
// nearest surface (on by default; off only to measure what it saves).
void set_flight_culling(bool enabled);

// Thread-count shims of the wavefront back-end names.
int jit_has_backend(int backend);  // 1: CUDA (never), 2: LLVM (this engine)
void jit_llvm_set_thread_count(uint32_t count);

}  // namespace pathtracer
