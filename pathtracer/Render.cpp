// Film, sampler, sensor, the scene's ray tracing (Embree) and the volumetric path integrator.
#include "pathtracer/Render.h"

#include <embree3/rtcore.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace pathtracer {

namespace {

// Adds a constant, then applies two xor-shift-and-multiply rounds and a final xor-shift, so close
// inputs such as neighbouring pixel indices or sample numbers give unrelated 64-bit values;
// Random's seeding and the per-pixel keys in render both go through it.
uint64_t mix64(uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

}  // namespace

// The increment is shifted left and or-ed with 1 so it is always odd, as the LCG step needs. The
// state starts at 0, is stepped once, has the mixed seed added and is stepped again, so the first
// value a caller sees already depends on the seed.
Random::Random(uint64_t seed) : state(0), inc((mix64(seed ^ 0xda3e39cb94b95bdbULL) << 1u) | 1u) {
    next_uint32();
    state += mix64(seed);
    next_uint32();
}

// Steps a 64-bit LCG and builds the output from the old state: its high bits are xor-folded down
// to 32 and then rotated right by the old state's top five bits. The `& 31` turns a left shift by
// 32, which is undefined, into a shift by 0 when the rotation is 0.
uint32_t Random::next_uint32() {
    const uint64_t old = state;
    state = old * 6364136223846793005ULL + inc;
    const uint32_t xorShifted = uint32_t(((old >> 18u) ^ old) >> 27u);
    const uint32_t rotation = uint32_t(old >> 59u);
    return (xorShifted >> rotation) | (xorShifted << ((32u - rotation) & 31u));
}

// Keeps the top 24 bits and scales them by 2^-24, so every result is exactly representable and
// lies in [0, 1), with 1 - 2^-24 as the largest.
float Random::next_float() { return float(next_uint32() >> 8) * (1.0f / 16777216.0f); }

// ---------------------------------------------------------------------------------------------

Film::Film(const Properties& p) {
    const int64_t w = p.get_long("width", 768), h = p.get_long("height", 576);
    if (w <= 0 || h <= 0)
        throw std::runtime_error("The film size must be positive.");
    // width_ and height_ keep the full film size, which the sensor uses to map pixels to
    // directions. Only the crop window below gets storage.
    width_ = size_t(w), height_ = size_t(h);
    const std::string format = p.get_string("pixel_format", "rgba");
    if (format != "rgba" && format != "rgb")
        throw std::runtime_error("Unsupported film pixel format \"" + format + "\".");
    const ref<Object> filter = p.get_object("rfilter");
    (void)filter;  // samples land in one pixel with weight 1 (box filter)
    const int64_t cx = p.get_long("crop_offset_x", 0), cy = p.get_long("crop_offset_y", 0);
    // Without explicit sizes the crop runs from its offset to the film edge. For example, w = 768
    // and cx = 100 give cw = 668, so cx + cw equals w and passes the check below.
    const int64_t cw = p.get_long("crop_width", w - cx), ch = p.get_long("crop_height", h - cy);
    if (cx < 0 || cy < 0 || cw <= 0 || ch <= 0 || cx + cw > w || cy + ch > h)
        throw std::runtime_error("The crop window lies outside the film.");
    cropX = size_t(cx), cropY = size_t(cy), cropW = size_t(cw), cropH = size_t(ch);
    // Holds only the crop window, cropW * cropH pixels of Channels floats each. clear and
    // put_block index it with that layout, and the render loop adds its per-sample channels in the
    // same order.
    storage = new Bitmap(Bitmap::PixelFormat::RGBAWGuides, cropW, cropH);
}

// Copies under the mutex so the caller gets a snapshot that concurrent put_block calls cannot
// change. raw returns every channel; otherwise the copy is converted to RGBA Float32.
ref<Bitmap> Film::bitmap(bool raw) const {
    std::lock_guard lock(mutex);
    ref<Bitmap> copy(new Bitmap(*storage));
    if (raw)
        return copy;
    return copy->convert(Bitmap::PixelFormat::RGBA, Bitmap::ComponentFormat::Float32, false,
                         Bitmap::AlphaTransform::None);
}

// Zeroes the sums, because put_block adds to what is already stored; render calls this before its
// first block.
void Film::clear() {
    std::lock_guard lock(mutex);
    std::fill(storage->data(), storage->data() + cropW * cropH * Channels, 0.0f);
}

// x and y are in crop-window coordinates, and values holds bh rows of bw pixels packed tightly.
// The block is added rather than copied, and its bounds are not checked, so the caller must keep
// it inside the crop window.
void Film::put_block(size_t x, size_t y, size_t bw, size_t bh, const float* values) {
    std::lock_guard lock(mutex);
    for (size_t j = 0; j < bh; ++j) {
        float* row = storage->data() + ((y + j) * cropW + x) * Channels;
        const float* in = values + j * bw * Channels;
        for (size_t i = 0; i < bw * Channels; ++i) row[i] += in[i];
    }
}

ref<Object> makeFilm(const Properties& p) { return ref<Object>(new Film(p)); }

// ---------------------------------------------------------------------------------------------

Sampler::Sampler(const Properties& p) {
    const int64_t count = p.get_long("sample_count", 4);
    // Counts below 1 become 1, so 0 or -3 give one sample per pixel; jitter and permute need n of
    // at least 1.
    sampleCount = uint32_t(std::max<int64_t>(1, count));
}

namespace {
// Kensler's correlated multi-jittered sampling.
uint32_t permute(uint32_t i, uint32_t l, uint32_t p) {
    // w becomes the smallest all-ones mask that covers l - 1, e.g. l = 10 gives 9 and then 15. The
    // loop hashes inside that power-of-two range and repeats until the value falls below l, and
    // the final add-and-modulo keeps the result in [0, l).
    uint32_t w = l - 1;
    w |= w >> 1, w |= w >> 2, w |= w >> 4, w |= w >> 8, w |= w >> 16;
    do {
        i ^= p; i *= 0xe170893d; i ^= p >> 16; i ^= (i & w) >> 4; i ^= p >> 8; i *= 0x0929eb3f;
        i ^= p >> 23; i ^= (i & w) >> 1; i *= 1 | p >> 27; i *= 0x6935fa69; i ^= (i & w) >> 11;
        i *= 0x74dcb303; i ^= (i & w) >> 2; i *= 0x9e501cc3; i ^= (i & w) >> 2; i *= 0xc860a3df;
        i &= w; i ^= i >> 5;
    } while (i >= l);
    return (i + p) % l;
}
// Hashes the index together with the seed p and keeps 24 bits, giving a float in [0, 1) in the
// same way as Random::next_float.
float randfloat(uint32_t i, uint32_t p) {
    i ^= p; i ^= i >> 17; i ^= i >> 10; i *= 0xb36534e5; i ^= i >> 12; i ^= i >> 21;
    i *= 0x93fc4795; i ^= 0xdf6e307f; i ^= i >> 17; i *= 1 | p >> 18;
    return float(i >> 8) * (1.0f / 16777216.0f);
}
}  // namespace

// Splits n samples into m = floor(sqrt(n)) columns and nn = ceil(n / m) rows; n = 10 gives m = 3
// and nn = 4. The sample index is permuted over n, and its column and row are each permuted again.
// x lands in column sx at sub-position sy, and y lands in stratum s of n. A permuted s of 7 puts y
// in [0.7, 0.8). p comes from the pixel key, so each pixel gets its own pattern.
Vec2 Sampler::jitter(uint32_t s, uint32_t n, uint32_t p) {
    const uint32_t m = std::max(1u, uint32_t(std::sqrt(float(n))));
    const uint32_t nn = (n + m - 1) / m;
    s = permute(s, n, p * 0x51633e2d);
    const uint32_t sx = permute(s % m, m, p * 0x68bc21eb), sy = permute(s / m, nn, p * 0x02e5be93);
    const float jx = randfloat(s, p * 0x967a889b), jy = randfloat(s, p * 0x368cc8b7);
    // Both coordinates are clamped below 1, so px + jitter never reaches the next pixel.
    return Vec2(std::min(0.99999994f, (float(sx) + (float(sy) + jx) / float(nn)) / float(m)),
                std::min(0.99999994f, (float(s) + jy) / float(n)));
}

ref<Object> makeSampler(const Properties& p) { return ref<Object>(new Sampler(p)); }

// ---------------------------------------------------------------------------------------------

Sensor::Sensor(const Properties& p) {
    // dynamic_cast gives null when the entry is missing or of another type, and the branches below
    // then build a default film or sampler.
    film_ = dynamic_cast<Film*>(p.get_object("film").get());
    sampler_ = dynamic_cast<Sampler*>(p.get_object("sampler").get());
    if (!film_) {
        Properties defaults("hdrfilm");
        film_ = new Film(defaults);
    }
    if (!sampler_) {
        Properties defaults("multijitter");
        sampler_ = new Sampler(defaults);
    }
    // The matrix's translation column becomes the ray origin, and its upper 3x3 block turns local
    // directions into world space.
    toWorld = p.get_transform("to_world").matrix.cast<float>();
    const float fov = float(p.get_float("fov", 39.3077));
    const std::string axis = p.get_string("fov_axis", "x");
    const float w = float(film_->width()), h = float(film_->height());
    // The fov is in degrees, and multiplying by Pi/360 gives half of it in radians, so t is the
    // tangent of the half angle.
    const float t = std::tan(fov * Pi / 360.0f);
    // The axis named, or chosen by "smaller" or "larger", gets t, and the other is scaled by the
    // aspect ratio. At 768x576 with axis "x", tanY = 0.75 t. For "smaller" with w > h, or "larger"
    // with w <= h, control falls through to the y branch. "diagonal" shares t along the diagonal,
    // so t is the tangent at the corners.
    if (axis == "x" || (axis == "smaller" && w <= h) || (axis == "larger" && w > h)) {
        tanX = t, tanY = t * h / w;
    } else if (axis == "y" || axis == "smaller" || axis == "larger") {
        tanY = t, tanX = t * w / h;
    } else if (axis == "diagonal") {
        const float d = std::sqrt(w * w + h * h);
        tanX = t * w / d, tanY = t * h / d;
    } else {
        throw std::runtime_error("Unknown fov_axis \"" + axis + "\".");
    }
}

// x and y are full-film pixel coordinates, crop offset included. They map to [-1, 1], and y is
// flipped so the top of the image is +y. For example, x = 0 gives nx = -1 and a local x of +tanX.
void Sensor::sample_ray(float x, float y, Vec3& origin, Vec3& direction) const {
    const float nx = 2.0f * x / float(film_->width()) - 1.0f;
    const float ny = 1.0f - 2.0f * y / float(film_->height());
    // Local frame: looking along +z, +y up, +x towards the image's left.
    const Vec3 local(-nx * tanX, ny * tanY, 1.0f);
    origin = toWorld.topRightCorner<3, 1>();
    // The direction is normalized after the transform, so a scaled to_world still gives unit
    // directions, which the integrator's distance sampling relies on.
    direction = (toWorld.topLeftCorner<3, 3>() * local).normalized();
}

ref<Object> makeSensor(const Properties& p) { return ref<Object>(new Sensor(p)); }

// ---------------------------------------------------------------------------------------------

struct Scene::Accel {
    // The destructor releases the scene before the device it was created on.
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    struct Geometry {
        // Points into the Scene's shapes list and is used only while the Scene lives.
        const Shape* shape;
        std::vector<Vec3> positions;
        std::vector<Vec2> uvs;
        std::vector<uint32_t> indices;
    };
    // A geometry's index here equals its Embree geometry ID, because each is attached under the
    // current size just before it is pushed. A hit's geomID therefore indexes this vector and
    // emitterArea directly.
    std::vector<Geometry> geometries;
    // Area emitters: geometry index, triangle-area prefix sums (the last is the total area).
    struct AreaEmitter {
        uint32_t geometry;
        // Prefix sums of triangle areas. Areas 1 and 3 give {1, 4}, and the last entry, 4, is the
        // total that sample_emitter draws against.
        std::vector<float> cumulativeArea;
    };
    std::vector<AreaEmitter> areaEmitters;
    std::vector<float> emitterArea;          // per geometry; 0 for shapes that do not emit
    // Each Accel takes a new number from the shared atomic counter. A thread's cached pointer
    // views are then rebuilt whenever a different Accel is queried, even if it sits at the address
    // of a freed one.
    uint64_t generation = nextGeneration++;  // tells point-query caches apart
    static inline std::atomic<uint64_t> nextGeneration{1};
    ~Accel() {
        if (scene)
            rtcReleaseScene(scene);
        if (device)
            rtcReleaseDevice(device);
    }
};

Scene::Scene(const Properties& p) : accel(std::make_unique<Accel>()) {
    // Non-object entries are skipped. Each object is sorted by its dynamic type in this order:
    // sensor, integrator, environment emitter, shape. A later integrator or environment replaces
    // an earlier one, and an emitter that is not an environment is kept only if it is also a
    // shape; otherwise the constructor throws.
    for (const auto& [name, value] : p.entries()) {
        const auto* object = std::get_if<ref<Object>>(value);
        if (!object || !*object)
            continue;
        p.get_object(name);  // read
        Object* o = object->get();
        if (auto* sensor = dynamic_cast<Sensor*>(o))
            sensors_.push_back(sensor);
        else if (auto* integrator = dynamic_cast<Integrator*>(o))
            integrator_ = integrator;
        else if (auto* emitter = dynamic_cast<Emitter*>(o); emitter && emitter->is_environment())
            environment_ = emitter;
        else if (auto* shape = dynamic_cast<Shape*>(o))
            shapes.push_back(shape);
        else
            throw std::runtime_error("The scene cannot hold the object \"" + name + "\".");
    }
    if (sensors_.empty())
        throw std::runtime_error("The scene has no sensor to render from.");
    // With no integrator in the scene, one is built from default "volpathmis" properties.
    if (!integrator_) {
        Properties defaults("volpathmis");
        integrator_ = new Integrator(defaults);
    }
    accel->device = rtcNewDevice(nullptr);
    if (!accel->device)
        throw std::runtime_error("Could not create the ray-tracing device.");
    accel->scene = rtcNewScene(accel->device);
    // Shapes that triangulate to fewer than 3 indices are skipped entirely. They get no geometry
    // ID and no emitterArea entry, which keeps geometries, emitterArea and the Embree IDs in step.
    for (const auto& shape : shapes) {
        Accel::Geometry g{shape.get(), {}, {}, {}};
        shape->triangulate(g.positions, g.uvs, g.indices);
        if (g.indices.size() < 3)
            continue;
        RTCGeometry geometry = rtcNewGeometry(accel->device, RTC_GEOMETRY_TYPE_TRIANGLE);
        // Embree allocates the vertex buffer, and the positions are copied into it as tightly
        // packed float triples.
        auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), g.positions.size()));
        for (size_t i = 0; i < g.positions.size(); ++i)
            std::copy(g.positions[i].data(), g.positions[i].data() + 3, vertices + 3 * i);
        auto* faces = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), g.indices.size() / 3));
        // Only whole triangles are copied. Trailing indices that do not make up a full triple are
        // dropped here and from the face count.
        std::copy(g.indices.begin(), g.indices.begin() + (g.indices.size() / 3) * 3, faces);
        rtcCommitGeometry(geometry);
        rtcAttachGeometryByID(accel->scene, geometry, unsigned(accel->geometries.size()));
        // Attaching gives the scene its own reference, so the local handle can be released at
        // once.
        rtcReleaseGeometry(geometry);
        float area = 0.0f;
        // For emitting shapes, each triangle's area, half the norm of its edge cross product, is
        // accumulated into the prefix sums.
        if (shape->emitter) {
            Accel::AreaEmitter emitter{uint32_t(accel->geometries.size()), {}};
            for (size_t i = 0; i + 2 < g.indices.size(); i += 3) {
                const Vec3 &a = g.positions[g.indices[i]], &b = g.positions[g.indices[i + 1]],
                           &c = g.positions[g.indices[i + 2]];
                area += 0.5f * (b - a).cross(c - a).norm();
                emitter.cumulativeArea.push_back(area);
            }
            // An emitter with zero total area is never sampled. emitterArea still records its 0,
            // so area_emitter_pdf returns 0 for hits on it.
            if (area > 0.0f) accel->areaEmitters.push_back(std::move(emitter));
        }
        accel->emitterArea.push_back(area);
        accel->geometries.push_back(std::move(g));
    }
    // Committed once after every geometry is attached, so the acceleration structure is built a
    // single time.
    rtcCommitScene(accel->scene);
}

bool Scene::has_sampled_emitters() const { return environment_ || !accel->areaEmitters.empty(); }

namespace {
size_t emitterCount(const Emitter* environment, size_t areaEmitters) {
    return (environment ? 1 : 0) + areaEmitters;
}
}  // namespace

// Picks one of `count` emitters uniformly, with the environment in slot 0 when there is one, and
// divides the chosen emitter's density by count. On any early return the result is left as
// default-constructed, and callers check pdf > 0 before using it.
Scene::EmitterSample Scene::sample_emitter(const Vec3& p, Random& random) const {
    EmitterSample result;
    const size_t count = emitterCount(environment_.get(), accel->areaEmitters.size());
    if (count == 0) return result;
    // The min guards against next_float() * count rounding up to count.
    const size_t chosen = std::min(count - 1, size_t(random.next_float() * float(count)));
    const Vec2 u(random.next_float(), random.next_float());
    if (environment_ && chosen == 0) {
        float pdf;
        result.direction = environment_->sample_direction(u, pdf);
        if (!(pdf > 0.0f)) return result;
        result.distance = std::numeric_limits<float>::infinity();
        result.pdf = pdf / float(count);
        result.radiance = environment_->eval(result.direction, Vec2::Zero());
        return result;
    }
    const Accel::AreaEmitter& emitter = accel->areaEmitters[chosen - (environment_ ? 1 : 0)];
    const Accel::Geometry& g = accel->geometries[emitter.geometry];
    const float total = emitter.cumulativeArea.back();
    // target lies in [0, total). upper_bound finds the first prefix sum above it, which is the
    // triangle whose span holds it. With {1, 4} and a target of 2.5 the index is 1. The min covers
    // a target that rounds up to total.
    const float target = random.next_float() * total;
    const size_t triangle =
        std::min<size_t>(emitter.cumulativeArea.size() - 1,
                         size_t(std::upper_bound(emitter.cumulativeArea.begin(),
                                                 emitter.cumulativeArea.end(), target) -
                                emitter.cumulativeArea.begin()));
    const uint32_t* tri = &g.indices[3 * triangle];
    // The square-root warp makes the point uniform over the triangle's area. b1 and b2 are
    // non-negative with b1 + b2 <= 1, so b0 >= 0.
    const float su = std::sqrt(u.x()), b1 = 1.0f - su, b2 = u.y() * su, b0 = 1.0f - b1 - b2;
    const Vec3 &a = g.positions[tri[0]], &b = g.positions[tri[1]], &c = g.positions[tri[2]];
    const Vec3 x = a * b0 + b * b1 + c * b2;
    // The normal follows the triangle's winding, and only the side it faces emits, both here and
    // in the scene's hit handling.
    const Vec3 n = (b - a).cross(c - a).normalized();
    const Vec3 toLight = x - p;
    const float distance = toLight.norm();
    if (!(distance > 0.0f)) return result;
    result.direction = toLight / distance;
    const float cosLight = -result.direction.dot(n);
    if (!(cosLight > 0.0f))  // the back of a one-sided emitter
        return result;
    result.distance = distance;
    // Converts the uniform area density 1/total into solid angle (distance² / cos) and divides by
    // count for the emitter choice. With total 4, distance 2, cosLight 0.5 and count 2, the pdf is
    // 4 / (0.5 * 4 * 2) = 1.
    result.pdf = distance * distance / (cosLight * total * float(count));
    const Vec2 uv = g.uvs[tri[0]] * b0 + g.uvs[tri[1]] * b1 + g.uvs[tri[2]] * b2;
    result.radiance = g.shape->emitter->eval(result.direction, uv);
    return result;
}

// Returns the same density sample_emitter would give for this direction, including the 1/count
// factor, so MIS weights compare matching densities.
float Scene::environment_pdf(const Vec3& direction) const {
    if (!environment_) return 0.0f;
    return environment_->pdf_direction(direction) /
           float(emitterCount(environment_.get(), accel->areaEmitters.size()));
}

// Recomputes sample_emitter's solid-angle density for a point reached by a ray. hit.t stands in
// for the distance, which holds when direction is unit length. Non-emitting geometry has area 0,
// and so does a hit seen from behind, and both give 0.
float Scene::area_emitter_pdf(const Hit& hit, const Vec3& direction) const {
    const float area = accel->emitterArea[hit.geometry];
    const float cosLight = -direction.dot(hit.n);
    if (!(area > 0.0f) || !(cosLight > 0.0f)) return 0.0f;
    return hit.t * hit.t /
           (cosLight * area * float(emitterCount(environment_.get(), accel->areaEmitters.size())));
}

// Defined here because Accel is complete only in this file, and the unique_ptr's deleter needs the
// complete type.
Scene::~Scene() = default;

// tnear is 0, so callers must offset the origin themselves. The normal is the geometric normal
// from the winding. Embree's u and v weight vertices 1 and 2, and the remainder weights vertex 0.
// hit.t is the hit's tfar, measured in units of the direction's length.
bool Scene::intersect(const Vec3& origin, const Vec3& direction, float tMax, Hit& hit) const {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh;
    rh.ray.org_x = origin.x(), rh.ray.org_y = origin.y(), rh.ray.org_z = origin.z();
    rh.ray.dir_x = direction.x(), rh.ray.dir_y = direction.y(), rh.ray.dir_z = direction.z();
    rh.ray.tnear = 0.0f;
    rh.ray.tfar = tMax;
    rh.ray.mask = ~0u;
    rh.ray.flags = 0;
    rh.ray.time = 0.0f;
    // Preset so that a miss can be told apart after the call.
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(accel->scene, &context, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID)
        return false;
    const Accel::Geometry& g = accel->geometries[rh.hit.geomID];
    const uint32_t* tri = &g.indices[3 * size_t(rh.hit.primID)];
    const Vec3 &a = g.positions[tri[0]], &b = g.positions[tri[1]], &c = g.positions[tri[2]];
    hit.t = rh.ray.tfar;
    hit.n = (b - a).cross(c - a).normalized();
    hit.uv = g.uvs[tri[0]] * (1.0f - rh.hit.u - rh.hit.v) + g.uvs[tri[1]] * rh.hit.u + g.uvs[tri[2]] * rh.hit.v;
    hit.shape = g.shape;
    hit.geometry = rh.hit.geomID;
    return true;
}

// An any-hit query over (0, tMax], which returns as soon as it finds any blocker.
bool Scene::occluded(const Vec3& origin, const Vec3& direction, float tMax) const {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRay ray;
    ray.org_x = origin.x(), ray.org_y = origin.y(), ray.org_z = origin.z();
    ray.dir_x = direction.x(), ray.dir_y = direction.y(), ray.dir_z = direction.z();
    ray.tnear = 0.0f;
    ray.tfar = tMax;
    ray.mask = ~0u;
    ray.flags = 0;
    ray.time = 0.0f;
    rtcOccluded1(accel->scene, &context, &ray);
    return ray.tfar < 0.0f;  // Embree marks a blocked ray with -inf
}

namespace {
// Ericson's closest point on a triangle.
Vec3 closestPointTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
    // Tests the Voronoi regions in turn: vertex a, vertex b, edge ab, vertex c, edge ac, edge bc.
    // Only then does it fall into the interior, where va, vb and vc act as barycentric weights.
    const Vec3 ab = b - a, ac = c - a, ap = p - a;
    const float d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const Vec3 bp = p - b;
    const float d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
    const Vec3 cp = p - c;
    const float d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const float denom = 1.0f / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

// userPtr is the per-thread views vector indexed by geomID. When this triangle is closer than the
// current radius, the radius shrinks to its distance. Returning true tells Embree the radius
// changed, so it can cull farther nodes.
bool pointQueryCallback(RTCPointQueryFunctionArguments* args) {
    auto* accel = static_cast<const std::vector<std::pair<const Vec3*, const uint32_t*>>*>(args->userPtr);
    const auto& [positions, indices] = (*accel)[args->geomID];
    const uint32_t* tri = indices + 3 * size_t(args->primID);
    const Vec3 p(args->query->x, args->query->y, args->query->z);
    const float d = (closestPointTriangle(p, positions[tri[0]], positions[tri[1]], positions[tri[2]]) - p).norm();
    if (d < args->query->radius) {
        args->query->radius = d;
        return true;
    }
    return false;
}
}  // namespace

// Returns the distance to the nearest triangle, or radius unchanged when none lies within it. The
// callback needs raw position and index pointers, which are cached per thread and rebuilt only
// when this Accel's generation differs from the cached one.
float Scene::nearest_surface_distance(const Vec3& p, float radius) const {
    thread_local uint64_t cachedFor = 0;
    thread_local std::vector<std::pair<const Vec3*, const uint32_t*>> views;
    if (cachedFor != accel->generation) {
        views.clear();
        for (const auto& g : accel->geometries)
            views.emplace_back(g.positions.data(), g.indices.data());
        cachedFor = accel->generation;
    }
    RTCPointQuery query;
    query.x = p.x(), query.y = p.y(), query.z = p.z();
    query.radius = radius;
    query.time = 0.0f;
    RTCPointQueryContext context;
    rtcInitPointQueryContext(&context);
    rtcPointQuery(accel->scene, &query, &context, pointQueryCallback, &views);
    return query.radius;
}

ref<Object> makeScene(const Properties& p) { return ref<Object>(new Scene(p)); }

// ---------------------------------------------------------------------------------------------

Integrator::Integrator(const Properties& p) {
    // A missing or negative max_depth becomes 2^31, and other values are clamped to [0,
    // UINT32_MAX]. max_depth 0 or 1 both end a path at its first surface, after that surface's own
    // emission.
    maxDepth = uint32_t(std::clamp<int64_t>(p.get_long("max_depth", -1) < 0 ? int64_t(1) << 31 : p.get_long("max_depth"),
                                            0, int64_t(UINT32_MAX)));
    // rr_depth is at least 1, so roulette never applies before the first bounce.
    rrDepth = uint32_t(std::clamp<int64_t>(p.get_long("rr_depth", 5), 1, int64_t(UINT32_MAX)));
    hideEmitters = p.get_bool("hide_emitters", false);
}

ref<Object> makeIntegrator(const Properties& p) { return ref<Object>(new Integrator(p)); }

namespace {
// Read once at the start of each path, so toggling it mid-render affects only paths that have not
// started.
std::atomic<bool> flightCulling{true};
}  // namespace

void set_flight_culling(bool enabled) { flightCulling = enabled; }

namespace {

// Each block keeps its own counters and adds them to the scene's statistics once at the end,
// rather than per ray.
struct Counters {
    uint64_t rays = 0, queries = 0, events = 0;
};

// What one camera sample adds to its pixel: radiance, whether the ray met anything, and the
// denoiser's guides at the first vertex that is neither ideally specular nor a transparent
// boundary (an opaque surface's albedo and normal, or a medium's single-scattering albedo with
// the normal of the boundary the path entered through).
struct Sample {
    Color radiance = Color::Zero();
    float alpha = 0.0f;
    Color albedo = Color::Zero();
    Vec3 normal = Vec3::Zero();
    bool guided = false;
};

// Path weights of the spectral (hero-channel) multiple importance sampling. Distances in media
// are drawn with the extinction of one channel, chosen per path; each channel's contribution is
// its path value over the mean of the path's densities under all three channels (the balance
// heuristic over the three strategies). `throughput` holds value / hero density and `ratio` the
// densities over the hero's, both rescaled together so that they stay in range.
struct SpectralWeight {
    Color throughput = Color::Ones();
    Color ratio = Color::Ones();

    Color value() const { return throughput / ratio.mean(); }
    // A segment of length `distance` through a medium, ending in a collision or not.
    void travel(const Color& sigmaT, int hero, float distance, bool collided, const Color& sigmaS) {
        Color transmittance;
        for (int c = 0; c < 3; ++c) {
            const float excess = sigmaT[c] - sigmaT[hero];
            transmittance[c] = excess == 0.0f ? 1.0f : std::exp(-excess * distance);
        }
        // On a collision the value gains σs_c and the densities gain σt_c, both over the hero's
        // σt; without a collision both are multiplied by the relative transmittance alone.
        if (collided) {
            throughput *= sigmaS * transmittance / sigmaT[hero];
            ratio *= sigmaT * transmittance / sigmaT[hero];
        } else {
            throughput *= transmittance;
            ratio *= transmittance;
        }
        // Both are divided by the same factor, so value() is unchanged. The bounds only keep the
        // numbers in float range over long walks.
        const float scale = ratio.maxCoeff();
        if (scale > 0.0f && (scale > 1e8f || scale < 1e-8f)) {
            throughput /= scale;
            ratio /= scale;
        }
    }
};

// Power heuristic with exponent 2. It returns 0 when both densities are 0, instead of dividing by
// zero.
float powerHeuristic(float chosen, float other) {
    const float a = chosen * chosen, b = other * other;
    return a + b > 0.0f ? a / (a + b) : 0.0f;
}

bool hasExtinction(const Medium* medium) { return medium && medium->sigma_t.maxCoeff() > 0.0f; }

// Rec. 709 luminance weights; render stores the square of this per sample.
float luminance(const Color& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

// Offsets a point off a surface to the side that `direction` leaves to.
Vec3 offsetFrom(const Vec3& p, const Vec3& n, const Vec3& direction) {
    // The offset grows with the coordinates' magnitude; at (100, 0, 0) it is about 0.0101. The
    // sign puts the point on the side of the surface the new ray leaves toward.
    const float eps = 1e-4f * (1.0f + p.cwiseAbs().maxCoeff());
    return p + n * (direction.dot(n) > 0.0f ? eps : -eps);
}

// Emitter sampling at a surface vertex, weighted against the BSDF's own sampling. Emitters are
// not sampled through media: a direction whose side of the surface holds one gets nothing here,
// and a BSDF-sampled path that reaches an emitter through it keeps its full weight.
Color sampleEmitter(const Scene& scene, const Scene::Hit& hit, const Vec3& p, const Vec3& d,
                    const Medium* medium, Random& random, Counters& counters) {
    const Scene::EmitterSample light = scene.sample_emitter(p, random);
    if (!(light.pdf > 0.0f) || !(light.radiance > 0.0f).any()) return Color::Zero();
    const BSDF& bsdf = *hit.shape->bsdf;
    const Vec3 wi = -d;
    const Color value = bsdf.eval(wi, light.direction, hit.n, hit.uv);
    if (!(value > 0.0f).any()) return Color::Zero();
    // reflected is true when the light and the incoming ray are on the same side. The medium there
    // is the current one. Otherwise the light is inside the shape's interior when the ray arrives
    // against the normal, and outside, with no medium, when it leaves.
    const bool reflected = (light.direction.dot(hit.n) > 0.0f) == (wi.dot(hit.n) > 0.0f);
    const Medium* beyond =
        reflected ? medium : (d.dot(hit.n) < 0.0f ? hit.shape->interior.get() : nullptr);
    if (hasExtinction(beyond)) return Color::Zero();
    const Vec3 origin = offsetFrom(p, hit.n, light.direction);
    ++counters.rays;
    // The shadow ray is shortened by a relative 1e-4 so it does not report the emitter it is aimed
    // at as a blocker. An infinite environment distance is kept as it is.
    const float reach =
        std::isinf(light.distance) ? light.distance : light.distance * (1.0f - 1e-4f);
    if (scene.occluded(origin, light.direction, reach)) return Color::Zero();
    const float weight = powerHeuristic(light.pdf, bsdf.pdf(wi, light.direction, hit.n, hit.uv));
    return value * light.radiance * (weight / light.pdf);
}

Sample radiance(const Scene& scene, const Integrator& integrator, const std::atomic<bool>& canceled,
                Vec3 o, Vec3 d, Random& random, Counters& counters) {
    Sample sample;
    Color& L = sample.radiance;
    SpectralWeight weight;
    // Picks the hero channel uniformly from 0 to 2; the min covers rounding up to 3.
    const int hero = std::min(2, int(random.next_float() * 3.0f));
    const Medium* medium = nullptr;
    uint32_t depth = 0;
    uint64_t iterations = 0;
    const Emitter* environment = scene.environment();
    // Escaping rays show the environment, so alpha starts at 1 when there is one; otherwise it
    // becomes 1 only when the camera ray hits something.
    sample.alpha = environment ? 1.0f : 0.0f;
    // Density of the BSDF sample that led to the current segment, when emitter sampling could
    // have produced it too; 0 otherwise (camera rays, specular lobes, segments through media).
    float bsdfPdf = 0.0f;
    // The facing normal of the last surface crossed, used as the guide normal for a medium event.
    Vec3 lastNormal = Vec3::Zero();
    // A ball around ballCenter of radius ballRadius holds no surface.
    Vec3 ballCenter = Vec3::Zero();
    // A negative radius means no surface-free ball is known yet.
    float ballRadius = -1.0f;
    const bool hide = integrator.hide_emitters();
    const bool culling = flightCulling.load(std::memory_order_relaxed);
    const bool sampleEmitters = scene.has_sampled_emitters();
    auto guide = [&](const Color& albedo, const Vec3& normal) {
        if (!sample.guided) sample.albedo = albedo, sample.normal = normal, sample.guided = true;
    };
    // Russian roulette on the combined weight, from the integrator's depth on.
    auto survives = [&]() {
        if (depth < integrator.rr_depth()) return true;
        const float q = std::min(0.95f, weight.value().maxCoeff());
        if (random.next_float() >= q) return false;
        weight.throughput /= q;
        return true;
    };
    while (true) {
        // Checks cancellation every 64 iterations and returns an empty sample, so a canceled
        // render stops long walks in dense media.
        if ((++iterations & 63u) == 0 && canceled.load(std::memory_order_relaxed)) return Sample{};
        Scene::Hit hit;
        bool haveHit = false;
        if (medium) {
            const Color sigmaT = medium->sigma_t, sigmaS = sigmaT * medium->albedo;
            // A medium with no extinction cannot scatter, so the path continues as if in vacuum.
            if (!(sigmaT.maxCoeff() > 0.0f)) {
                medium = nullptr;
                continue;
            }
            const float mu = sigmaT[hero];
            // Draws an exponential distance with the hero channel's extinction. 1 - u lies in (0,
            // 1], so the log is finite; zero extinction gives an infinite distance.
            const float t = mu > 0.0f ? -std::log(1.0f - random.next_float()) / mu
                                      : std::numeric_limits<float>::infinity();
            const Vec3 next = o + d * t;
            // If the collision point lies inside the surface-free ball, the segment from o does
            // not cross any surface: o was inside the ball or was its center, and a ball is
            // convex. The intersect call is then skipped.
            if (!(ballRadius > 0.0f && (next - ballCenter).norm() < ballRadius)) {
                if (culling && mu > 0.0f) {
                    ++counters.queries;
                    ballCenter = o;
                    // The new ball is centered at o with a search radius of max(2t, 32/mu), shrunk
                    // by 0.1 percent as a margin against rounding.
                    ballRadius =
                        0.999f * scene.nearest_surface_distance(o, std::max(2.0f * t, 32.0f / mu));
                }
                if (!((next - ballCenter).norm() < ballRadius)) {
                    // Start a little behind: a collision within rounding distance of the
                    // boundary must not skip it and leak the path out of the medium.
                    ++counters.rays;
                    const float back = 1e-5f * (1.0f + o.cwiseAbs().maxCoeff());
                    // The ray starts `back` behind o and reaches `back` beyond t. On a hit, the
                    // medium segment up to the hit counts as a non-collision, and o moves back as
                    // well, so o + d * hit.t below is the hit point.
                    if (scene.intersect(o - d * back, d, t + back, hit)) {
                        weight.travel(sigmaT, hero, std::max(0.0f, hit.t - back), false, sigmaS);
                        o -= d * back;
                        haveHit = true;
                    } else if (std::isinf(t)) {
                        return sample;  // an open mesh: the path is lost
                    }
                }
            }
            // Collision: the weight takes the scattering factors, the phase function picks a new
            // direction, and bsdfPdf is zeroed because emitters are not sampled from inside media.
            if (!haveHit) {
                o = next;
                ++counters.events;
                weight.travel(sigmaT, hero, t, true, sigmaS);
                guide(medium->albedo, lastNormal);
                // Ends the path once no channel can add a visible amount.
                if (!(weight.value().maxCoeff() > 1e-12f)) return sample;  // nothing left to carry
                if (++depth >= integrator.max_depth()) return sample;
                d = medium->phase->sample(d, random);
                bsdfPdf = 0.0f;
                if (!survives()) return sample;
                continue;
            }
        } else {
            ++counters.rays;
            haveHit = scene.intersect(o, d, std::numeric_limits<float>::infinity(), hit);
        }
        // On a miss, environment light is weighted against emitter sampling only when the previous
        // bounce could also have been chosen by it. Camera rays skip it when emitters are hidden.
        // The guide albedo is the environment radiance clamped to 1, with a zero normal.
        if (!haveHit) {
            if (environment && !(hide && depth == 0)) {
                const float misWeight =
                    bsdfPdf > 0.0f ? powerHeuristic(bsdfPdf, scene.environment_pdf(d)) : 1.0f;
                L += weight.value() * environment->eval(d, Vec2::Zero()) * misWeight;
            }
            guide(environment ? Color(environment->eval(d, Vec2::Zero()).min(1.0f))
                              : Color(Color::Zero()),
                  Vec3::Zero());
            return sample;
        }
        if (depth == 0) sample.alpha = 1.0f;
        const Shape* shape = hit.shape;
        const BSDF& bsdf = *shape->bsdf;
        // The normal flipped to face the incoming ray, whichever side it arrives from.
        const Vec3 facing = d.dot(hit.n) < 0.0f ? hit.n : Vec3(-hit.n);
        lastNormal = facing;
        if (!bsdf.is_specular() && !bsdf.is_transmissive()) guide(bsdf.albedo(hit.uv), facing);
        // Emission counts only from the front side, matching sample_emitter's cosLight test.
        if (shape->emitter && d.dot(hit.n) < 0.0f && !(hide && depth == 0)) {
            const float misWeight =
                bsdfPdf > 0.0f ? powerHeuristic(bsdfPdf, scene.area_emitter_pdf(hit, d)) : 1.0f;
            L += weight.value() * shape->emitter->eval(d, hit.uv) * misWeight;
        }
        // Stops before next-event estimation, which would add a vertex past max_depth.
        if (depth + 1 >= integrator.max_depth()) return sample;
        const Vec3 p = o + d * hit.t;
        // Ideally specular lobes cannot be reached by sampled light directions, so emitter
        // sampling is skipped there.
        if (sampleEmitters && !bsdf.is_specular())
            L += weight.value() * sampleEmitter(scene, hit, p, d, medium, random, counters);
        const BSDFSample s = bsdf.sample(-d, hit.n, hit.uv, random);
        weight.throughput *= s.weight;
        if (!(weight.throughput > 0.0f).any() || !weight.throughput.allFinite()) return sample;
        // A transmitted ray arriving against the normal enters the shape's interior medium; one
        // leaving it goes to no medium.
        if (s.transmitted) medium = d.dot(hit.n) < 0.0f ? shape->interior.get() : nullptr;
        // Zeroed when the next segment crosses a medium with extinction. sampleEmitter adds
        // nothing through media, so a BSDF path that reaches an emitter that way must keep its
        // full weight.
        bsdfPdf = hasExtinction(medium) ? 0.0f : s.pdf;
        ++depth;
        if (!survives()) return sample;
        o = offsetFrom(p, hit.n, s.wo);
        d = s.wo;
    }
}

}  // namespace

// The two unnamed flags are ignored. The film is cleared, then each 16x16 block of the crop window
// is rendered in parallel and added to the film once it is finished.
void Integrator::render(Scene& scene, uint32_t sensorIndex, uint32_t seed, uint32_t spp, bool, bool) {
    if (sensorIndex >= scene.sensors().size())
        throw std::runtime_error("The scene has no sensor to render from.");
    const Sensor& sensor = *scene.sensors()[sensorIndex];
    Film& film = *sensor.film();
    film.clear();
    Logger* logger = Thread::thread()->logger();
    // An spp of 0 means the sensor's sampler count.
    if (spp == 0)
        spp = sensor.sampler()->sample_count();
    constexpr size_t blockSize = 16;  // small enough to balance dense media across threads
    constexpr size_t channels = Film::Channels;
    const size_t bx = (film.crop_width() + blockSize - 1) / blockSize;
    const size_t by = (film.crop_height() + blockSize - 1) / blockSize;
    const size_t blocks = bx * by;
    std::atomic<size_t> done{0};
    std::mutex progressMutex;
    RenderStatistics& stats = scene.statistics();

    auto renderBlock = [&](size_t block) {
        if (canceled)
            return;
        const size_t x0 = (block % bx) * blockSize, y0 = (block / bx) * blockSize;
        // Edge blocks are cut to the crop window. A crop width of 100 gives bx = 7, and the last
        // block starts at 96 with w = 4.
        const size_t w = std::min(blockSize, film.crop_width() - x0),
                     h = std::min(blockSize, film.crop_height() - y0);
        std::vector<float> values(w * h * channels, 0.0f);
        Counters counters;
        for (size_t j = 0; j < h && !canceled; ++j)
            for (size_t i = 0; i < w && !canceled; ++i) {
                const uint64_t px = film.crop_offset_x() + x0 + i, py = film.crop_offset_y() + y0 + j;
                // The pixel index uses full-film coordinates, so a pixel's random stream does not
                // change with the crop window.
                const uint64_t pixel = py * film.width() + px;
                const uint64_t pixelKey =
                    mix64(uint64_t(seed) * 0x9e3779b97f4a7c15ULL ^ mix64(pixel));
                float* out = &values[(j * w + i) * channels];
                for (uint32_t s = 0; s < spp && !canceled; ++s) {
                    // Each sample's generator depends only on the seed, the pixel and the sample
                    // index, so results do not depend on thread scheduling or block order.
                    Random random(pixelKey ^ mix64(s + 0x632be59bd9b4e019ULL));
                    const Vec2 jitter = Sampler::jitter(s, spp, uint32_t(pixelKey));
                    Vec3 o, d;
                    sensor.sample_ray(float(px) + jitter.x(), float(py) + jitter.y(), o, d);
                    Sample sample = radiance(scene, *this, canceled, o, d, random, counters);
                    Color& L = sample.radiance;
                    // Non-finite radiance is zeroed so that a single bad path cannot poison the
                    // pixel sums.
                    if (!L.allFinite()) L = Color::Zero();
                    const float y = luminance(L);
                    // Per sample: RGB, alpha, a weight of 1 that counts the samples, the guide
                    // albedo, the guide normal and the squared luminance.
                    const float add[channels] = {L[0],
                                                 L[1],
                                                 L[2],
                                                 sample.alpha,
                                                 1.0f,
                                                 sample.albedo[0],
                                                 sample.albedo[1],
                                                 sample.albedo[2],
                                                 sample.normal[0],
                                                 sample.normal[1],
                                                 sample.normal[2],
                                                 y * y};
                    for (size_t c = 0; c < channels; ++c) out[c] += add[c];
                }
            }
        stats.rays += counters.rays;
        stats.pointQueries += counters.queries;
        stats.mediumEvents += counters.events;
        // A canceled block never reaches the film, so the film holds only finished blocks.
        if (canceled)
            return;
        film.put_block(x0, y0, w, h, values.data());
        std::lock_guard lock(progressMutex);
        // Counting under progressMutex keeps the progress reports serialized and increasing.
        const size_t finished = ++done;
        // The progress callback may read the film and denoise it with parallel loops. Held in
        // isolation, this thread cannot take up another block while it waits for them: that
        // block would end by waiting for the lock this thread holds.
        const float progress = finished == blocks ? 1.0f : float(finished) / float(blocks);
        if (logger && !canceled)
            tbb::this_task_arena::isolate([&] { logger->log_progress(progress, "Rendering", "", ""); });
    };

    // Runs in an arena sized to Thread::thread_count(), with at least one thread.
    tbb::task_arena arena(int(std::max(1u, Thread::thread_count())));
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks, 1), [&](const tbb::blocked_range<size_t>& range) {
            for (size_t b = range.begin(); b != range.end(); ++b)
                renderBlock(b);
        });
    });
}

// Reports support for backend 2 only.
int jit_has_backend(int backend) { return backend == 2 ? 1 : 0; }
// Passes the count on to Thread::set_thread_count, which sizes the render's task arena.
void jit_llvm_set_thread_count(uint32_t count) { Thread::set_thread_count(count); }

}  // namespace pathtracer
