// The plugins: textures, BSDFs, phase functions, media, emitters, shapes, and the registry that
// builds them from property sets.
#include "pathtracer/Plugins.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>

#include "pathtracer/Render.h"

namespace pathtracer {

namespace {

Eigen::Matrix4f toFloat(const Transform4d& t) { return t.matrix.cast<float>(); }

Vec3 transformPoint(const Eigen::Matrix4f& m, const Vec3& p) {
    return (m * p.homogeneous()).head<3>();
}

// Builds a local frame around n.
void frame(const Vec3& n, Vec3& s, Vec3& t) {
    const float sign = std::copysign(1.0f, n.z());
    const float a = -1.0f / (sign + n.z());
    const float b = n.x() * n.y() * a;
    s = Vec3(1.0f + sign * n.x() * n.x() * a, sign * b, -sign * n.x());
    t = Vec3(b, sign + n.y() * n.y() * a, -n.y());
}

// Draws a direction with density cos(theta) / Pi about n, the density Diffuse::pdf reports. The
// disk radius sqrt(u1) and height sqrt(1 - u1) make r^2 + z^2 = 1; for u1 = 0.25 that gives r =
// 0.5 and z ≈ 0.866.
Vec3 cosineHemisphere(const Vec3& n, Random& random) {
    const float u1 = random.next_float(), u2 = random.next_float();
    const float r = std::sqrt(u1), phi = 2.0f * Pi * u2;
    const float z = std::sqrt(std::max(0.0f, 1.0f - u1));
    Vec3 s, t;
    frame(n, s, t);
    return (s * (r * std::cos(phi)) + t * (r * std::sin(phi)) + n * z).normalized();
}

// ---------------------------------------------------------------------------------------------
// Textures

class ConstantTexture final : public Texture {
public:
    explicit ConstantTexture(const Color& value) : value(value) {}
    Color eval(const Vec2&) const override { return value; }
    // The plain average of the three channels.
    float mean() const override { return value.mean(); }
    Color value;
};

class SrgbTexture final : public Texture {
public:
    // get_color throws when "color" is absent. Without "unbounded" each channel is clamped to [0,
    // 1], so 1.3 becomes 1 and -0.2 becomes 0.
    explicit SrgbTexture(const Properties& p) {
        const Color3d c = p.get_color("color");
        value = Color(float(c[0]), float(c[1]), float(c[2]));
        if (!p.get_bool("unbounded", false))
            value = value.max(0.0f).min(1.0f);
    }
    Color eval(const Vec2&) const override { return value; }
    float mean() const override { return value.mean(); }
    Color value;
};

class BitmapTexture final : public Texture {
public:
    // The file name goes through the calling thread's resolver when it has one. The pixel data is
    // then read as four floats per pixel, and the average of their RGB means is what mean()
    // returns.
    explicit BitmapTexture(const Properties& p) {
        std::filesystem::path path = p.get_string("filename");
        if (FileResolver* resolver = Thread::thread()->file_resolver())
            path = resolver->resolve(path);
        bitmap = Bitmap::read(path, p.get_bool("raw", false));
        toUv = p.get_transform3f("to_uv").matrix.cast<float>();
        const float* d = bitmap->data();
        double sum = 0;
        for (size_t i = 0; i < bitmap->width() * bitmap->height(); ++i)
            sum += (d[4 * i] + d[4 * i + 1] + d[4 * i + 2]) / 3.0;
        // The max with 1 keeps a zero-pixel bitmap from dividing by zero; the average is then 0.
        average = float(sum / double(std::max<size_t>(1, bitmap->width() * bitmap->height())));
    }
    // Bilinear lookup with wrap-around. The coordinates first pass through to_uv and are reduced
    // to [0, 1). The half-texel shift puts texel centres at integer + 0.5: with w = 4 and u = 0.5,
    // fx = 1.5, so x0 = 1 and ax = 0.5, which blends texels 1 and 2 equally.
    Color eval(const Vec2& uvIn) const override {
        const Eigen::Vector3f uv = toUv * Eigen::Vector3f(uvIn.x(), uvIn.y(), 1.0f);
        float u = uv.x() - std::floor(uv.x()), v = uv.y() - std::floor(uv.y());
        const size_t w = bitmap->width(), h = bitmap->height();
        const float fx = u * float(w) - 0.5f, fy = v * float(h) - 0.5f;
        const float x0f = std::floor(fx), y0f = std::floor(fy);
        const float ax = fx - x0f, ay = fy - y0f;
        auto texel = [&](long x, long y) {
            // Wraps negative indices as well: x = -1 with w = 4 gives (-1 % 4) = -1, then -1 + 4 =
            // 3, so the left neighbour of texel 0 is texel 3.
            x = ((x % long(w)) + long(w)) % long(w);
            y = ((y % long(h)) + long(h)) % long(h);
            const float* d = bitmap->data() + (size_t(y) * w + size_t(x)) * 4;
            return Color(d[0], d[1], d[2]);
        };
        const long x0 = long(x0f), y0 = long(y0f);
        return (texel(x0, y0) * (1 - ax) + texel(x0 + 1, y0) * ax) * (1 - ay) +
               (texel(x0, y0 + 1) * (1 - ax) + texel(x0 + 1, y0 + 1) * ax) * ay;
    }
    float mean() const override { return average; }
    ref<Bitmap> bitmap;
    Eigen::Matrix3f toUv;
    float average = 0;
};

// A texture property: an object, a colour or a number; `fallback` when absent.
ref<Texture> textureProperty(const Properties& p, const std::string& name, const Color& fallback) {
    // get_value marks the name as queried, so an absent name and a name that was read are told
    // apart later by Properties::unqueried.
    const Properties::Value* value = p.get_value(name);
    if (!value)
        return ref<Texture>(new ConstantTexture(fallback));
    // An object value must be a Texture. The returned ref adds a count, so the property set and
    // the caller share the texture.
    if (const auto* object = std::get_if<ref<Object>>(value)) {
        auto* texture = dynamic_cast<Texture*>(object->get());
        if (!texture)
            throw std::runtime_error("The property \"" + name + "\" of plugin \"" + p.plugin_name() +
                                     "\" must be a texture!");
        return ref<Texture>(texture);
    }
    // A number is only accepted as a double here; it becomes a grey constant with all three
    // channels equal.
    if (const auto* number = std::get_if<double>(value))
        return ref<Texture>(new ConstantTexture(Color::Constant(float(*number))));
    if (const auto* color = std::get_if<Color3d>(value)) {
        const Color3d& c = *color;
        return ref<Texture>(new ConstantTexture(Color(float(c[0]), float(c[1]), float(c[2]))));
    }
    // Any other stored type, a string or a transform for example, ends here.
    throw std::runtime_error("The property \"" + name + "\" of plugin \"" + p.plugin_name() +
                             "\" has the wrong type!");
}

// ---------------------------------------------------------------------------------------------
// BSDFs

class Diffuse final : public BSDF {
public:
    // The reflectance may be a texture, a colour or a number; without one it is a grey of 0.5.
    explicit Diffuse(const Properties& p) : reflectance(textureProperty(p, "reflectance", Color::Constant(0.5f))) {}
    // Used by Shape when a shape has no "bsdf".
    explicit Diffuse(float value) : reflectance(new ConstantTexture(Color::Constant(value))) {}
    // The weight is eval / pdf = (R cos / Pi) / (cos / Pi) = R, so the cosines cancel and only the
    // reflectance remains. A default BSDFSample comes back when wi is below the surface.
    BSDFSample sample(const Vec3& wi, const Vec3& n, const Vec2& uv, Random& random) const override {
        BSDFSample s;
        if (wi.dot(n) <= 0.0f)
            return s;  // one-sided
        s.wo = cosineHemisphere(n, random);
        s.weight = reflectance->eval(uv);
        s.pdf = std::max(0.0f, s.wo.dot(n)) / Pi;
        return s;
    }
    Color eval(const Vec3& wi, const Vec3& wo, const Vec3& n, const Vec2& uv) const override {
        if (wi.dot(n) <= 0.0f || wo.dot(n) <= 0.0f) return Color::Zero();
        // The value already includes the cosine of wo, matching the factor pdf() divides out.
        return reflectance->eval(uv) * (wo.dot(n) / Pi);
    }
    float pdf(const Vec3& wi, const Vec3& wo, const Vec3& n, const Vec2&) const override {
        return wi.dot(n) <= 0.0f ? 0.0f : std::max(0.0f, wo.dot(n)) / Pi;
    }
    bool is_specular() const override { return false; }
    Color albedo(const Vec2& uv) const override {
        // The albedo is clamped to [0, 1], so an unbounded reflectance cannot report more than 1.
        return reflectance->eval(uv).max(0.0f).min(1.0f);
    }
    ref<Texture> reflectance;
};

// The specular BSDFs: nothing to evaluate for a given pair of directions.
class SpecularBSDF : public BSDF {
public:
    // Delta lobes: any fixed pair of directions has zero value and density, so only sample()
    // produces light paths through these BSDFs.
    Color eval(const Vec3&, const Vec3&, const Vec3&, const Vec2&) const override {
        return Color::Zero();
    }
    float pdf(const Vec3&, const Vec3&, const Vec3&, const Vec2&) const override { return 0.0f; }
    bool is_specular() const override { return true; }
};

class Conductor final : public SpecularBSDF {
public:
    // Only "none" is accepted, which is also the default, so every Conductor is an ideal mirror.
    explicit Conductor(const Properties& p) {
        const std::string material = p.get_string("material", "none");
        if (material != "none")
            throw std::runtime_error("Conductor material \"" + material +
                                     "\" is not supported; only \"none\" (a perfect mirror) is.");
    }
    BSDFSample sample(const Vec3& wi, const Vec3& n, const Vec2&, Random&) const override {
        BSDFSample s;
        const float c = wi.dot(n);
        if (c <= 0.0f)
            return s;
        // Mirror reflection about n. With wi = (1, 0, 1)/√2 and n = (0, 0, 1), c = 1/√2 and wo =
        // (-1, 0, 1)/√2. The weight is 1 and the pdf keeps its default.
        s.wo = (2.0f * c * n - wi).normalized();
        s.weight = Color::Ones();
        return s;
    }
};

class TwoSided final : public BSDF {
public:
    // The nested BSDF is held by a ref, so it stays alive as long as this wrapper does. A missing
    // object, or one that is not a BSDF, throws.
    explicit TwoSided(const Properties& p) {
        const ref<Object> object = p.get_object("reflectance");
        inner = dynamic_cast<BSDF*>(object.get());
        if (!inner)
            throw std::runtime_error(
                "The \"twosided\" BSDF needs a nested BSDF in \"reflectance\", but none was given.");
    }
    BSDFSample sample(const Vec3& wi, const Vec3& n, const Vec2& uv,
                      Random& random) const override {
        return inner->sample(wi, facing(wi, n), uv, random);
    }
    Color eval(const Vec3& wi, const Vec3& wo, const Vec3& n, const Vec2& uv) const override {
        return inner->eval(wi, wo, facing(wi, n), uv);
    }
    float pdf(const Vec3& wi, const Vec3& wo, const Vec3& n, const Vec2& uv) const override {
        return inner->pdf(wi, wo, facing(wi, n), uv);
    }
    bool is_specular() const override { return inner->is_specular(); }
    bool is_transmissive() const override { return inner->is_transmissive(); }
    Color albedo(const Vec2& uv) const override { return inner->albedo(uv); }
    // Flips n onto the side wi comes from, so a one-sided inner BSDF answers from both faces. eval
    // and pdf choose the side by wi alone.
    static Vec3 facing(const Vec3& wi, const Vec3& n) { return wi.dot(n) < 0.0f ? Vec3(-n) : n; }
    ref<BSDF> inner;
};

// Unpolarised Fresnel reflectance for cosThetaI (signed, relative to the normal on the side of
// eta's exterior) and eta = interior / exterior; also the cosine of the refracted direction.
float fresnel(float cosI, float eta, float& cosT, float& etaIT) {
    // A negative cosI means the ray arrives from the interior, so the ratio is inverted. The
    // returned etaIT is what the callers use for the refraction formula and the 1/etaIT^2 radiance
    // scale.
    const bool outside = cosI >= 0.0f;
    etaIT = outside ? eta : 1.0f / eta;  // transmitted over incident index
    const float c = std::abs(cosI);
    const float sin2T = (1.0f - c * c) / (etaIT * etaIT);
    // Total internal reflection: all of the light is reflected. With eta = 1.5 seen from inside,
    // etaIT = 1/1.5, and sin2T >= 1 whenever c <= about 0.745.
    if (sin2T >= 1.0f) {
        cosT = 0.0f;
        return 1.0f;
    }
    cosT = std::sqrt(1.0f - sin2T);
    // At normal incidence with etaIT = 1.5: cosT = 1, rs = -0.2 and rp = 0.2, so the reflectance
    // is 0.5 * (0.04 + 0.04) = 0.04.
    const float rs = (c - etaIT * cosT) / (c + etaIT * cosT);
    const float rp = (etaIT * c - cosT) / (etaIT * c + cosT);
    return 0.5f * (rs * rs + rp * rp);
}

class Dielectric final : public SpecularBSDF {
public:
    // With the defaults, eta = 1.5046 / 1.000277 ≈ 1.504; the ratio is interior over exterior.
    explicit Dielectric(const Properties& p)
        : eta(float(p.get_float("int_ior", 1.5046) / p.get_float("ext_ior", 1.000277))) {}
    BSDFSample sample(const Vec3& wi, const Vec3& n, const Vec2&, Random& random) const override {
        BSDFSample s;
        const float cosI = wi.dot(n);
        float cosT, etaIT;
        const float f = fresnel(cosI, eta, cosT, etaIT);
        // Reflection is chosen with probability F, so F cancels out of the weight, leaving 1.
        // Under total internal reflection F = 1, so this branch is always taken.
        if (random.next_float() < f) {
            s.wo = (2.0f * cosI * n - wi).normalized();
            s.weight = Color::Ones();
            return s;
        }
        const Vec3 nn = cosI >= 0.0f ? n : Vec3(-n);
        const float c = std::abs(cosI);
        // Refraction through nn, the normal on wi's side. At normal incidence (c = cosT = 1, etaIT
        // = 1.5) this gives -n/1.5 + n * (1/1.5 - 1) = -n, straight through.
        s.wo = (-wi / etaIT + nn * (c / etaIT - cosT)).normalized();
        s.transmitted = true;
        // Radiance is compressed by the square of the index ratio on entering a denser medium.
        s.weight = Color::Constant(1.0f / (etaIT * etaIT));
        return s;
    }
    bool is_transmissive() const override { return true; }
    float eta;
};

class RoughDielectric final : public BSDF {
public:
    // The distribution must be given as "ggx"; the default name "beckmann" and any other name
    // throw. The roughness alpha is a texture whose channel mean is used, 0.1 when absent.
    explicit RoughDielectric(const Properties& p)
        : eta(float(p.get_float("int_ior", 1.5046) / p.get_float("ext_ior", 1.000277))) {
        const std::string distribution = p.get_string("distribution", "beckmann");
        if (distribution != "ggx")
            throw std::runtime_error("The \"roughdielectric\" BSDF supports only the \"ggx\" distribution, not \"" +
                                     distribution + "\".");
        alpha = textureProperty(p, "alpha", Color::Constant(0.1f));
    }
    // The GGX normal distribution D(m). With cosM = 1, D = 1 / (Pi a^2), which is about 31.8 for a
    // = 0.1. Facets facing away from n have zero density.
    static float ggx(float cosM, float a) {
        if (cosM <= 0.0f) return 0.0f;
        const float c2 = cosM * cosM, t2 = (1.0f - c2) / c2, k = a * a + t2;
        return a * a / (Pi * c2 * c2 * k * k);
    }
    // The Smith masking term for one direction. It is 0 when v lies on the other side of m than of
    // n, and 1 when v is along n (t2 = 0). The max guards keep a grazing v from dividing by zero.
    static float g1(const Vec3& v, const Vec3& m, const Vec3& n, float a) {
        const float vn = v.dot(n);
        if (v.dot(m) * vn <= 0.0f)
            return 0.0f;
        const float c2 = vn * vn, t2 = std::max(0.0f, 1.0f - c2) / std::max(c2, 1e-12f);
        return 2.0f / (1.0f + std::sqrt(1.0f + a * a * t2));
    }
    BSDFSample sample(const Vec3& wi, const Vec3& nIn, const Vec2& uv, Random& random) const override {
        BSDFSample s;
        // Roughness is floored at 1e-4 so that ggx and the sampling below do not degenerate to a
        // delta.
        const float a = std::max(1e-4f, alpha->eval(uv).mean());
        const float cosIn = wi.dot(nIn);
        if (cosIn == 0.0f)
            return s;
        const Vec3 n = cosIn > 0.0f ? nIn : Vec3(-nIn);  // normal on the incident side
        // Microfacet normal from D(m) cos(m): tan^2 theta = a^2 u / (1 - u).
        const float u1 = random.next_float(), u2 = random.next_float();
        // For a = 0.1 and u1 = 0.5, tan2 = 0.01 and cosM ≈ 0.995. The max keeps u1 close to 1 from
        // dividing by zero.
        const float tan2 = a * a * u1 / std::max(1e-12f, 1.0f - u1);
        const float cosM = 1.0f / std::sqrt(1.0f + tan2), sinM = std::sqrt(std::max(0.0f, 1.0f - cosM * cosM));
        const float phi = 2.0f * Pi * u2;
        Vec3 sx, ty;
        frame(n, sx, ty);
        const Vec3 m = (sx * (sinM * std::cos(phi)) + ty * (sinM * std::sin(phi)) + n * cosM).normalized();
        const float im = wi.dot(m);
        // A facet that faces away from wi cannot be hit, so an empty sample comes back.
        if (im <= 0.0f)
            return s;
        float cosT, etaIT;
        const float f = fresnel(cosIn > 0.0f ? im : -im, eta, cosT, etaIT);
        // With m drawn by D(m) cos(m), D cancels from value / pdf. The weight is |wi·m| G /
        // (|wi·n| |m·n|), further divided by etaIT^2 on refraction.
        const float common = im / (std::abs(cosIn) * cosM);
        if (random.next_float() < f) {
            s.wo = (2.0f * im * m - wi).normalized();
            // A reflection that ends below the macro-surface is dropped.
            if (s.wo.dot(n) <= 0.0f)
                return s;
            s.weight = Color::Constant(common * g1(wi, m, n, a) * g1(s.wo, m, n, a));
            // The pdf is recomputed through evaluate() so that it matches what eval() and pdf()
            // give for the same pair of directions.
            s.pdf = pdf(wi, s.wo, nIn, uv);
            return s;
        }
        s.wo = (-wi / etaIT + m * (im / etaIT - cosT)).normalized();
        // A refraction must leave on the opposite side of the macro-surface.
        if (s.wo.dot(n) >= 0.0f)
            return s;
        s.transmitted = true;
        s.weight = Color::Constant(common * g1(wi, m, n, a) * g1(s.wo, m, n, a) / (etaIT * etaIT));
        s.pdf = pdf(wi, s.wo, nIn, uv);
        return s;
    }
    Color eval(const Vec3& wi, const Vec3& wo, const Vec3& n, const Vec2& uv) const override {
        float value = 0.0f;
        evaluate(wi, wo, n, uv, &value);
        return Color::Constant(value);
    }
    float pdf(const Vec3& wi, const Vec3& wo, const Vec3& n, const Vec2& uv) const override {
        return evaluate(wi, wo, n, uv, nullptr);
    }
    bool is_specular() const override { return false; }
    bool is_transmissive() const override { return true; }

    // The density with which sample() picks wo and, when asked, the value times |cos(wo, n)|
    // (with the radiance scaled by the squared index ratio on refraction, as sample() weighs it).
    float evaluate(const Vec3& wi, const Vec3& wo, const Vec3& nIn, const Vec2& uv,
                   float* value) const {
        // Directions tangent to the surface have neither value nor density.
        const float cosIn = wi.dot(nIn), cosOut = wo.dot(nIn);
        if (cosIn == 0.0f || cosOut == 0.0f) return 0.0f;
        const float a = std::max(1e-4f, alpha->eval(uv).mean());
        const Vec3 n = cosIn > 0.0f ? nIn : Vec3(-nIn);
        const float ci = std::abs(cosIn);
        const bool reflected = wo.dot(n) > 0.0f;
        const float etaIT = cosIn > 0.0f ? eta : 1.0f / eta;
        // The half vector: wi + wo for reflection, and wi + etaIT * wo for refraction, which
        // points along the facet normal that bends wi into wo.
        Vec3 m = reflected ? Vec3(wi + wo) : Vec3(wi + etaIT * wo);
        // The negated comparison also rejects a NaN norm, not only zero.
        if (!(m.squaredNorm() > 0.0f)) return 0.0f;
        m.normalize();
        if (m.dot(n) < 0.0f) m = -m;
        const float im = wi.dot(m), om = wo.dot(m), cosM = m.dot(n);
        // wi must hit the facet from its front, and wo must leave on the same side of m for a
        // reflection and on the opposite side for a refraction.
        if (im <= 0.0f || (reflected ? om <= 0.0f : om >= 0.0f)) return 0.0f;
        float cosT, etaUnused;
        const float f = fresnel(cosIn > 0.0f ? im : -im, eta, cosT, etaUnused);
        const float d = ggx(cosM, a);
        // Masking is only needed for the value, so a pure pdf() call skips it.
        const float g = value ? g1(wi, m, n, a) * g1(wo, m, n, a) : 0.0f;
        if (reflected) {
            // value / pdf = G * om / (ci * cosM), which is the weight sample() gives, since om =
            // im for a reflection.
            if (value) *value = f * d * g / (4.0f * ci);
            return f * d * cosM / (4.0f * om);
        }
        // The change of variables from the facet normal to a refracted direction, |wo·m| / (wi·m +
        // etaIT wo·m)^2.
        const float denominator = im + etaIT * om;
        const float jacobian = std::abs(om) / (denominator * denominator);
        // The value leaves out etaIT^2 while the density includes it, so value / pdf carries the
        // 1/etaIT^2 radiance scale of sample().
        if (value) *value = (1.0f - f) * d * g * im * jacobian / ci;
        return (1.0f - f) * d * cosM * etaIT * etaIT * jacobian;
    }
    float eta;
    ref<Texture> alpha;
};

// ---------------------------------------------------------------------------------------------
// Phase function and medium

class HenyeyGreenstein final : public PhaseFunction {
public:
    // The default g is 0.8, which scatters forward. Values of exactly ±1 and beyond are rejected.
    explicit HenyeyGreenstein(const Properties& p) : g(float(p.get_float("g", 0.8))) {
        if (g <= -1.0f || g >= 1.0f)
            throw std::runtime_error("The \"hg\" phase function needs -1 < g < 1.");
    }
    // Inverts the Henyey-Greenstein cosine distribution about d. With g = 0.8 and u1 = 0.5, q =
    // 0.36 and cosT = (1.64 - 0.1296) / 1.6 ≈ 0.944.
    Vec3 sample(const Vec3& d, Random& random) const override {
        const float u1 = random.next_float(), u2 = random.next_float();
        float cosT;
        // Near g = 0 the closed form divides by almost zero, so the direction is drawn uniformly
        // from the sphere instead.
        if (std::abs(g) < 1e-3f) {
            cosT = 1.0f - 2.0f * u1;
        } else {
            const float q = (1.0f - g * g) / (1.0f - g + 2.0f * g * u1);
            cosT = (1.0f + g * g - q * q) / (2.0f * g);
        }
        // The clamp absorbs rounding so that the sqrt below never sees a negative argument.
        cosT = std::clamp(cosT, -1.0f, 1.0f);
        const float sinT = std::sqrt(1.0f - cosT * cosT), phi = 2.0f * Pi * u2;
        Vec3 s, t;
        frame(d, s, t);
        return (s * (sinT * std::cos(phi)) + t * (sinT * std::sin(phi)) + d * cosT).normalized();
    }
    float g;
};

class Homogeneous final : public Medium {
public:
    explicit Homogeneous(const Properties& p) {
        const float scale = float(p.get_float("scale", 1.0));
        // Textures are evaluated once at uv (0, 0), so the medium is uniform even when a bitmap is
        // given. The albedo is kept within [0, 1]; sigma_t is made non-negative before the scale
        // is applied.
        albedo = textureProperty(p, "albedo", Color::Constant(0.75f))->eval(Vec2::Zero()).max(0.0f).min(1.0f);
        sigma_t = textureProperty(p, "sigma_t", Color::Ones())->eval(Vec2::Zero()).max(0.0f) * scale;
        p.get_bool("sample_emitters", true);  // emitters are never sampled inside media
        const ref<Object> object = p.get_object("phase");
        phase = dynamic_cast<PhaseFunction*>(object.get());
        // Without a nested phase function the medium scatters isotropically, because g = 0 takes
        // the uniform branch of HenyeyGreenstein::sample.
        if (!phase) {
            Properties hg("hg");
            hg.set_float("g", 0.0);
            phase = new HenyeyGreenstein(hg);
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Emitters

class ConstantEmitter final : public Emitter {
public:
    // The radiance is evaluated at uv (0, 0), so it is the same in every direction.
    explicit ConstantEmitter(const Properties& p) : radiance(textureProperty(p, "radiance", Color::Ones())) {}
    Color eval(const Vec3&, const Vec2&) const override { return radiance->eval(Vec2::Zero()); }
    bool is_environment() const override { return true; }
    // Uniform over the sphere: z = 1 - 2u spreads the height evenly over [-1, 1], giving a density
    // of 1/(4 Pi) everywhere.
    Vec3 sample_direction(const Vec2& u, float& pdf) const override {
        const float z = 1.0f - 2.0f * u.x(), r = std::sqrt(std::max(0.0f, 1.0f - z * z));
        const float phi = 2.0f * Pi * u.y();
        pdf = 1.0f / (4.0f * Pi);
        return Vec3(r * std::cos(phi), r * std::sin(phi), z);
    }
    float pdf_direction(const Vec3&) const override { return 1.0f / (4.0f * Pi); }
    ref<Texture> radiance;
};

class EnvMap final : public Emitter {
public:
    // The file goes through the thread's resolver. tint and scale must be set before
    // buildDistribution, because its weights include them. worldToLocal is the upper 3×3 of the
    // inverse of to_world.
    explicit EnvMap(const Properties& p) {
        std::filesystem::path path = p.get_string("filename");
        if (FileResolver* resolver = Thread::thread()->file_resolver())
            path = resolver->resolve(path);
        bitmap = Bitmap::read(path);
        scale = float(p.get_float("scale", 1.0));
        if (p.has_property("tint")) {
            const Color3d c = p.get_color("tint");
            tint = Color(float(c[0]), float(c[1]), float(c[2]));
        }
        worldToLocal = toFloat(p.get_transform("to_world")).inverse().topLeftCorner<3, 3>();
        localToWorld = worldToLocal.inverse();
        buildDistribution();
    }
    // Nearest-pixel lookup with no filtering; tint and scale are applied here as well as in the
    // sampling weights.
    Color eval(const Vec3& d, const Vec2&) const override {
        const size_t pixel = pixelOf(d);
        const float* px = bitmap->data() + pixel * 4;
        return Color(px[0], px[1], px[2]) * tint * scale;
    }
    bool is_environment() const override { return true; }

    // Pixels are drawn by luminance times the solid angle of their row, then a point uniformly
    // within the pixel, which matches the nearest-pixel lookup of eval().
    Vec3 sample_direction(const Vec2& u, float& pdf) const override {
        pdf = 0.0f;
        // A black map has nothing to sample: it returns +Z with pdf 0.
        if (!(rowCdf.back() > 0.0f)) return Vec3::UnitZ();
        const size_t w = bitmap->width(), h = bitmap->height();
        // Picks a row by the cumulative row sums. With rowCdf = {1, 3, 4} and u.y = 0.5 the target
        // is 2, so y = 1 (the first sum above 2 is 3), rowStart = 1, rowWeight = 2, and target
        // becomes 0.5 for the column choice.
        const size_t y = pick(rowCdf.data(), h, u.y() * rowCdf.back());
        const float* row = &columnCdf[y * w];
        const float rowStart = y == 0 ? 0.0f : rowCdf[y - 1];
        const float rowWeight = rowCdf[y] - rowStart;
        const float target = (u.y() * rowCdf.back() - rowStart) / std::max(rowWeight, 1e-30f);
        const size_t x = pick(row, w, std::clamp(target, 0.0f, 1.0f) * row[w - 1]);
        // Reuse the remainders of both choices as the position within the pixel.
        const float columnStart = x == 0 ? 0.0f : row[x - 1];
        const float fx =
            std::clamp((target * row[w - 1] - columnStart) / std::max(row[x] - columnStart, 1e-30f),
                       0.0f, 1.0f);
        const float fy = u.x();
        // Pixel (x, y) plus its offsets maps back to theta in [0, Pi] and phi in [0, 2 Pi). The
        // axes of local mirror pixelOf, with y up and phi measured from -z toward x.
        const float theta = Pi * (float(y) + fy) / float(h),
                    phi = 2.0f * Pi * (float(x) + fx) / float(w);
        const Vec3 local(std::sin(theta) * std::sin(phi), std::cos(theta),
                         -std::sin(theta) * std::cos(phi));
        const Vec3 d = (localToWorld * local).normalized();
        // The pdf is taken from pdf_direction so that sampled and evaluated densities agree.
        pdf = pdf_direction(d);
        return d;
    }
    float pdf_direction(const Vec3& d) const override {
        if (!(rowCdf.back() > 0.0f)) return 0.0f;
        const Vec3 v = worldToLocal * d;
        const float length = v.norm();
        // sinTheta is 0 at the poles, where the density per solid angle is undefined, so 0 is
        // returned there.
        const float sinTheta = std::sqrt(v.x() * v.x() + v.z() * v.z()) / length;
        if (!(sinTheta > 0.0f)) return 0.0f;
        const size_t pixel = pixelOf(d), w = bitmap->width(), h = bitmap->height();
        const float density = weights[pixel] / rowCdf.back() * float(w * h);  // per unit (u, t)
        // From (u, t) to the map's directions, then to the world's when the transform scales.
        const float jacobian = std::abs(worldToLocal.determinant()) / (length * length * length);
        // A unit square of (u, t) covers 2 Pi * Pi * sinTheta of solid angle, hence the divisor.
        return density / (2.0f * Pi * Pi * sinTheta) * jacobian;
    }

    ref<Bitmap> bitmap;
    float scale = 1.0f;
    Color tint = Color::Ones();
    Eigen::Matrix3f worldToLocal, localToWorld;

private:
    // Inverse of the mapping in sample_direction: u comes from atan2(x, -z), wrapped into [0, 1),
    // and t from acos(y). The min calls keep u = 1 or t = 1 inside the last column or row.
    size_t pixelOf(const Vec3& d) const {
        const Vec3 v = (worldToLocal * d).normalized();
        float u = std::atan2(v.x(), -v.z()) / (2.0f * Pi);
        u -= std::floor(u);
        const float t = std::acos(std::clamp(v.y(), -1.0f, 1.0f)) / Pi;
        const size_t w = bitmap->width(), h = bitmap->height();
        const size_t x = std::min(w - 1, size_t(u * float(w))),
                     y = std::min(h - 1, size_t(t * float(h)));
        return y * w + x;
    }
    // The first index whose prefix sum exceeds target.
    static size_t pick(const float* cdf, size_t count, float target) {
        // A target at or beyond the last sum would index past the end, so the result is clamped to
        // count - 1.
        return std::min(count - 1, size_t(std::upper_bound(cdf, cdf + count, target) - cdf));
    }
    // Each weight is the Rec. 709 luminance of the tinted, scaled pixel times the sine of the
    // row's centre angle, which accounts for rows near the poles covering less solid angle.
    // Negative colours are clamped to 0.
    void buildDistribution() {
        const size_t w = bitmap->width(), h = bitmap->height();
        weights.assign(w * h, 0.0f);
        columnCdf.assign(w * h, 0.0f);
        rowCdf.assign(h, 0.0f);
        const Color shade = tint * scale;
        float total = 0.0f;
        for (size_t y = 0; y < h; ++y) {
            const float sinTheta = std::sin(Pi * (float(y) + 0.5f) / float(h));
            float rowSum = 0.0f;
            for (size_t x = 0; x < w; ++x) {
                const float* px = bitmap->data() + (y * w + x) * 4;
                const Color c = (Color(px[0], px[1], px[2]) * shade).max(0.0f);
                weights[y * w + x] = (0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]) * sinTheta;
                rowSum += weights[y * w + x];
                // columnCdf holds running sums that restart on each row; rowCdf holds running
                // totals over whole rows, so rowCdf.back() is the sum of all weights.
                columnCdf[y * w + x] = rowSum;
            }
            total += rowSum;
            rowCdf[y] = total;
        }
    }
    std::vector<float> weights, columnCdf, rowCdf;
};

class AreaEmitter final : public Emitter {
public:
    // The radiance is read at the hit's uv, so a bitmap texture varies across the surface.
    explicit AreaEmitter(const Properties& p) : radiance(textureProperty(p, "radiance", Color::Ones())) {}
    Color eval(const Vec3&, const Vec2& uv) const override { return radiance->eval(uv); }
    bool is_environment() const override { return false; }
    ref<Texture> radiance;
};

// ---------------------------------------------------------------------------------------------
// Shapes

class TransformedShape : public Shape {
public:
    // to_world defaults to the identity when absent.
    explicit TransformedShape(const Properties& p) : Shape(p), toWorld(toFloat(p.get_transform("to_world"))) {}
    // Local triangles; counter-clockwise seen from outside.
    virtual void local(std::vector<Vec3>& positions, std::vector<Vec2>& uvs,
                       std::vector<uint32_t>& indices) const = 0;
    // Appends the shape's triangles in world space. The positions local() added are transformed,
    // and the indices it added are shifted by the number of positions present before it ran.
    void triangulate(std::vector<Vec3>& positions, std::vector<Vec2>& uvs,
                     std::vector<uint32_t>& indices) const override {
        const size_t first = positions.size(), firstIndex = indices.size();
        local(positions, uvs, indices);
        for (size_t i = first; i < positions.size(); ++i)
            positions[i] = transformPoint(toWorld, positions[i]);
        for (size_t i = firstIndex; i < indices.size(); ++i)
            indices[i] += uint32_t(first);
        // A mirroring transform reverses the apparent winding of every triangle, so the two last
        // corners are swapped back.
        if (toWorld.topLeftCorner<3, 3>().determinant() < 0.0f)  // mirrored: keep outward winding
            for (size_t i = firstIndex; i + 2 < indices.size(); i += 3)
                std::swap(indices[i + 1], indices[i + 2]);
    }
    Eigen::Matrix4f toWorld;
};

class Rectangle final : public TransformedShape {
public:
    using TransformedShape::TransformedShape;
    // The square [-1, 1]^2 in the z = 0 plane, counter-clockwise seen from +z, made of two
    // triangles.
    void local(std::vector<Vec3>& p, std::vector<Vec2>& uv, std::vector<uint32_t>& idx) const override {
        p.insert(p.end(), {Vec3(-1, -1, 0), Vec3(1, -1, 0), Vec3(1, 1, 0), Vec3(-1, 1, 0)});
        uv.insert(uv.end(), {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 1)});
        idx.insert(idx.end(), {0, 1, 2, 0, 2, 3});
    }
};

class Cube final : public TransformedShape {
public:
    using TransformedShape::TransformedShape;
    // Six faces of the cube [-1, 1]^3, four vertices each (24 in all), so each face keeps its own
    // uv square. For +x, a = y and b = z, and y × z = x points outward. Swapping a and b on the
    // negative faces keeps their winding outward too.
    void local(std::vector<Vec3>& p, std::vector<Vec2>& uv, std::vector<uint32_t>& idx) const override {
        for (int axis = 0; axis < 3; ++axis)
            for (float sign : {-1.0f, 1.0f}) {
                Vec3 n = Vec3::Zero();
                n[axis] = sign;
                Vec3 a = Vec3::Zero(), b = Vec3::Zero();
                a[(axis + 1) % 3] = 1.0f;
                b[(axis + 2) % 3] = 1.0f;
                if (sign < 0)
                    std::swap(a, b);
                const uint32_t base = uint32_t(p.size());
                p.insert(p.end(), {n - a - b, n + a - b, n + a + b, n - a + b});
                uv.insert(uv.end(), {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 1)});
                idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
            }
    }
};

class Disk final : public TransformedShape {
public:
    using TransformedShape::TransformedShape;
    // A fan of 128 triangles around the centre vertex 0 of the unit disk in z = 0. The last
    // triangle wraps back to vertex 1 through the modulo: 129 vertices in all.
    void local(std::vector<Vec3>& p, std::vector<Vec2>& uv, std::vector<uint32_t>& idx) const override {
        constexpr uint32_t n = 128;
        p.push_back(Vec3::Zero());
        uv.push_back(Vec2(0.5f, 0.5f));
        for (uint32_t i = 0; i < n; ++i) {
            const float phi = 2.0f * Pi * float(i) / float(n);
            p.push_back(Vec3(std::cos(phi), std::sin(phi), 0));
            uv.push_back(Vec2(0.5f + 0.5f * std::cos(phi), 0.5f + 0.5f * std::sin(phi)));
            idx.insert(idx.end(), {0, 1 + i, 1 + (i + 1) % n});
        }
    }
};

class Sphere final : public TransformedShape {
public:
    // Centre and radius are applied in local space, before to_world.
    explicit Sphere(const Properties& p)
        : TransformedShape(p),
          center(p.get_array3f("center", {0, 0, 0})),
          radius(float(p.get_float("radius", 1.0))) {}
    // A latitude-longitude grid of 97 × 193 vertices. The seam column is duplicated so that u runs
    // from 0 to 1 without wrapping.
    void local(std::vector<Vec3>& p, std::vector<Vec2>& uv, std::vector<uint32_t>& idx) const override {
        constexpr uint32_t rings = 96, segments = 192;
        const Vec3 c{float(center[0]), float(center[1]), float(center[2])};
        const uint32_t base = uint32_t(p.size());
        for (uint32_t r = 0; r <= rings; ++r) {
            const float theta = Pi * float(r) / float(rings);
            for (uint32_t s = 0; s <= segments; ++s) {
                const float phi = 2.0f * Pi * float(s) / float(segments);
                p.push_back(c + radius * Vec3(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                              std::cos(theta)));
                uv.push_back(Vec2(float(s) / float(segments), float(r) / float(rings)));
            }
        }
        for (uint32_t r = 0; r < rings; ++r)
            for (uint32_t s = 0; s < segments; ++s) {
                const uint32_t a = base + r * (segments + 1) + s, b = a + segments + 1;
                // At the poles all vertices of a ring coincide, so the triangle with two corners
                // on a pole is skipped in the first and last bands: 2 × 96 × 192 - 2 × 192 = 36480
                // triangles.
                if (r != 0)
                    idx.insert(idx.end(), {a, b, a + 1});
                if (r + 1 != rings)
                    idx.insert(idx.end(), {a + 1, b, b + 1});
            }
    }
    Point3d center;
    float radius;
};

// An open tube between p0 and p1.
class Cylinder final : public TransformedShape {
public:
    // Defaults give a unit-radius tube along z from 0 to 1.
    explicit Cylinder(const Properties& p)
        : TransformedShape(p),
          p0(p.get_array3f("p0", {0, 0, 0})),
          p1(p.get_array3f("p1", {0, 0, 1})),
          radius(float(p.get_float("radius", 1.0))) {}
    void local(std::vector<Vec3>& p, std::vector<Vec2>& uv, std::vector<uint32_t>& idx) const override {
        constexpr uint32_t segments = 192;
        const Vec3 a{float(p0[0]), float(p0[1]), float(p0[2])}, b{float(p1[0]), float(p1[1]), float(p1[2])};
        // The frame around the normalised axis supplies the two directions the circle is drawn in.
        const Vec3 axis = (b - a).normalized();
        Vec3 s, t;
        frame(axis, s, t);
        const uint32_t base = uint32_t(p.size());
        // 193 pairs of vertices, one at p0 and one at p1 per angle, with the seam duplicated for
        // the uv coordinates. Two triangles join each pair to the next, so there are 384 triangles
        // and no caps.
        for (uint32_t i = 0; i <= segments; ++i) {
            const float phi = 2.0f * Pi * float(i) / float(segments);
            const Vec3 r = radius * (s * std::cos(phi) + t * std::sin(phi));
            p.push_back(a + r);
            p.push_back(b + r);
            uv.push_back(Vec2(float(i) / float(segments), 0));
            uv.push_back(Vec2(float(i) / float(segments), 1));
        }
        for (uint32_t i = 0; i < segments; ++i) {
            const uint32_t k = base + 2 * i;
            idx.insert(idx.end(), {k, k + 2, k + 1, k + 1, k + 2, k + 3});
        }
    }
    Point3d p0, p1;
    float radius;
};

class WavefrontObj final : public Mesh {
public:
    explicit WavefrontObj(const Properties& p) : Mesh(p) {
        std::filesystem::path path = p.get_string("filename");
        if (FileResolver* resolver = Thread::thread()->file_resolver())
            path = resolver->resolve(path);
        Assimp::Importer importer;
        // Assimp splits polygons into triangles and merges identical vertices. A failed read
        // throws with Assimp's message.
        const aiScene* scene = importer.ReadFile(path.string(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
        if (!scene)
            throw std::runtime_error("Could not read the OBJ file \"" + path.string() + "\": " +
                                     importer.GetErrorString());
        m_name = path.filename().string();
        for (unsigned mi = 0; mi < scene->mNumMeshes; ++mi) {
            const aiMesh* mesh = scene->mMeshes[mi];
            // Vertex indices of each sub-mesh are offset by the vertices already stored, so
            // several meshes in one file merge into one list.
            const uint32_t base = uint32_t(m_vertex_positions.size() / 3);
            for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
                const aiVector3D& x = mesh->mVertices[v];
                // Vertices without normals get (0, 0, 1).
                const aiVector3D n = mesh->HasNormals() ? mesh->mNormals[v] : aiVector3D(0, 0, 1);
                m_vertex_positions.insert(m_vertex_positions.end(), {x.x, x.y, x.z});
                m_vertex_normals.insert(m_vertex_normals.end(), {n.x, n.y, n.z});
            }
            // Faces that still do not have three indices after triangulation, such as points and
            // lines, are dropped.
            for (unsigned f = 0; f < mesh->mNumFaces; ++f)
                if (mesh->mFaces[f].mNumIndices == 3)
                    for (int k = 0; k < 3; ++k)
                        m_faces.push_back(base + mesh->mFaces[f].mIndices[k]);
        }
        m_vertex_count = uint32_t(m_vertex_positions.size() / 3);
        m_face_count = uint32_t(m_faces.size() / 3);
        // The bounding box is computed from the freshly filled positions before initialize checks
        // them against the vertex count.
        recompute_bbox();
        initialize();
    }
};

// ---------------------------------------------------------------------------------------------
// Sensor parts

class BoxFilter final : public Object {
public:
    // Reads "radius" only so that it is marked as queried; the filter keeps no state.
    explicit BoxFilter(const Properties& p) { p.get_float("radius", 0.5); }
};

template <typename T>
Class::Constructor make() {
    // The new object starts at count 0 and becomes owned by the returned ref.
    return [](const Properties& p) { return ref<Object>(new T(p)); };
}

}  // namespace

Shape::Shape(const Properties& p) {
    // A missing "bsdf" gives a grey diffuse; an object that is not a BSDF throws.
    const ref<Object> b = p.get_object("bsdf");
    if (b) {
        bsdf = dynamic_cast<BSDF*>(b.get());
        if (!bsdf)
            throw std::runtime_error("The \"bsdf\" of a shape must be a BSDF.");
    } else {
        bsdf = new Diffuse(0.5f);
    }
    const ref<Object> e = p.get_object("emitter");
    if (e) {
        emitter = dynamic_cast<Emitter*>(e.get());
        // Environment emitters such as "constant" and "envmap" cannot be attached to a shape.
        if (!emitter || emitter->is_environment())
            throw std::runtime_error("The \"emitter\" of a shape must be an area emitter.");
    }
    const ref<Object> m = p.get_object("interior");
    if (m) {
        interior = dynamic_cast<Medium*>(m.get());
        if (!interior)
            throw std::runtime_error("The \"interior\" of a shape must be a medium.");
    }
}

Mesh::Mesh(const Properties& p) : Shape(p) {
    // to_world is optional here. Positions keep the form the mesh stored them in and are
    // transformed only in triangulate.
    if (p.has_property("to_world"))
        m_to_world = toFloat(p.get_transform("to_world"));
}

// Every vertex gets uv (0, 0). Indices are offset by the positions already present, and a
// mirroring transform swaps two corners to keep the winding.
void Mesh::triangulate(std::vector<Vec3>& positions, std::vector<Vec2>& uvs,
                       std::vector<uint32_t>& indices) const {
    const uint32_t base = uint32_t(positions.size());
    for (uint32_t v = 0; v < m_vertex_count; ++v) {
        positions.push_back(transformPoint(m_to_world, Vec3(m_vertex_positions[3 * v], m_vertex_positions[3 * v + 1],
                                                            m_vertex_positions[3 * v + 2])));
        uvs.push_back(Vec2::Zero());
    }
    const bool flip = m_to_world.topLeftCorner<3, 3>().determinant() < 0.0f;
    for (uint32_t f = 0; f < m_face_count; ++f) {
        const uint32_t a = m_faces[3 * f], b = m_faces[3 * f + 1], c = m_faces[3 * f + 2];
        // A face whose index is beyond the vertex count is skipped instead of reading past the
        // positions.
        if (a >= m_vertex_count || b >= m_vertex_count || c >= m_vertex_count)
            continue;
        indices.insert(indices.end(), {base + a, base + (flip ? c : b), base + (flip ? b : c)});
    }
}

void Mesh::recompute_bbox() {
    m_bbox.setEmpty();
    // Stops at whichever ends first, the vertex count or the stored coordinates.
    for (uint32_t v = 0; v < m_vertex_count && 3 * v + 2 < m_vertex_positions.size(); ++v)
        m_bbox.extend(Vec3(m_vertex_positions[3 * v], m_vertex_positions[3 * v + 1], m_vertex_positions[3 * v + 2]));
}

void Mesh::initialize() {
    // Fails when m_vertex_count claims more vertices than the position array holds.
    if (m_vertex_positions.size() < size_t(m_vertex_count) * 3)
        throw std::runtime_error("Mesh \"" + m_name + "\": fewer positions than vertices.");
}

// Builders for film, sampler, sensor, integrator and scene, named here so the table below can
// refer to them.
ref<Object> makeFilm(const Properties& p);
ref<Object> makeSampler(const Properties& p);
ref<Object> makeSensor(const Properties& p);
ref<Object> makeIntegrator(const Properties& p);
ref<Object> makeScene(const Properties& p);

const std::map<std::string, Class::Constructor>& plugins::constructors() {
    // Built once, on the first call, as a function-local static. The keys are the plugin names
    // that property sets use, and each maps to the function that builds that plugin from its
    // properties.
    static const std::map<std::string, Class::Constructor> table = {
        {"scene", makeScene},
        {"multijitter", makeSampler},
        {"box", make<BoxFilter>()},
        {"hdrfilm", makeFilm},
        {"perspective", makeSensor},
        {"volpathmis", makeIntegrator},
        {"srgb", make<SrgbTexture>()},
        {"bitmap", make<BitmapTexture>()},
        {"constant", make<ConstantEmitter>()},
        {"envmap", make<EnvMap>()},
        {"area", make<AreaEmitter>()},
        {"diffuse", make<Diffuse>()},
        {"conductor", make<Conductor>()},
        {"twosided", make<TwoSided>()},
        {"dielectric", make<Dielectric>()},
        {"roughdielectric", make<RoughDielectric>()},
        {"hg", make<HenyeyGreenstein>()},
        {"homogeneous", make<Homogeneous>()},
        {"rectangle", make<Rectangle>()},
        {"cube", make<Cube>()},
        {"disk", make<Disk>()},
        {"sphere", make<Sphere>()},
        {"cylinder", make<Cylinder>()},
        {"obj", make<WavefrontObj>()},
    };
    return table;
}

}  // namespace pathtracer
