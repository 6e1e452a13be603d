// Writes the environment maps shipped in data/envmaps: small latitude-longitude maps (row 0 looks
// straight up, column 0 along -z, azimuth growing towards +x) as half-float RGBA OpenEXR files,
// each with a tone-mapped 2:1 "<name>_preview.png" thumbnail. Deterministic.
//   lumetra_envmap_generator <output folder>
#include <ImfArray.h>
#include <ImfRgbaFile.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// The map is 2:1, so every pixel spans pi / 256 radians on both axes.
constexpr int Width = 512;
constexpr int Height = 256;
// The preview is exactly half the map on each axis, which the 2 x 2 averaging in WriteMap relies
// on.
constexpr int PreviewWidth = 256;
constexpr int PreviewHeight = 128;
constexpr double Pi = 3.14159265358979323846;

struct Color {
    double r, g, b;
};

Color Mix(const Color& a, const Color& b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Smoothstep: 0 at or below edge0, 1 at or above edge1, cubic in between. For example, Smooth(0,
// 0.15, 0.075) is 0.5. edge0 must differ from edge1.
double Smooth(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// Angle in radians between the directions (elevation, azimuth) a and b.
double AngleBetween(double elevationA, double azimuthA, double elevationB, double azimuthB) {
    // This is the spherical law of cosines. The clamp keeps rounding just past ±1 from making acos
    // return NaN.
    const double cosine =
        std::sin(elevationA) * std::sin(elevationB) +
        std::cos(elevationA) * std::cos(elevationB) * std::cos(azimuthA - azimuthB);
    return std::acos(std::clamp(cosine, -1.0, 1.0));
}

// Elevation in [-pi/2, pi/2], azimuth in [0, 2 pi).
using Radiance = std::function<Color(double elevation, double azimuth)>;

Color Sky(double elevation, double azimuth) {
    const double sunElevation = 35.0 * Pi / 180.0, sunAzimuth = 60.0 * Pi / 180.0;
    // Below the horizon the colour fades from 0.45 grey to the ground colour over the first 0.15
    // radians of depression.
    if (elevation < 0.0) {
        const Color ground{0.16, 0.14, 0.12};
        return Mix(Color{0.45, 0.45, 0.45}, ground, Smooth(0.0, 0.15, -elevation));
    }
    const Color horizon{0.9, 0.95, 1.0};
    const Color zenith{0.18, 0.35, 0.8};
    // The exponent 0.6 moves the colour away from the horizon quickly: at elevation pi/4, t is
    // 0.5^0.6 ≈ 0.66.
    Color sky = Mix(horizon, zenith, std::pow(elevation / (Pi / 2.0), 0.6));
    const double angle = AngleBetween(elevation, azimuth, sunElevation, sunAzimuth);
    // The glow is a Gaussian with a sigma of 0.25 radians and a peak of 2 at the sun. At 0.25
    // radians away it is about 1.21, and the smaller blue and green weights warm it.
    const double glow = 2.0 * std::exp(-angle * angle / (2.0 * 0.25 * 0.25));
    sky = {sky.r + glow, sky.g + glow * 0.9, sky.b + glow * 0.7};
    // A disc of about 5 degrees: large enough for a path tracer without light sampling.
    const double disc = 1.0 - Smooth(4.0 * Pi / 180.0, 5.0 * Pi / 180.0, angle);
    // Inside the disc the sun's radiance replaces the sky rather than adding to it.
    return Mix(sky, Color{60.0, 56.0, 48.0}, disc);
}

Color Studio(double elevation, double azimuth) {
    Color base =
        Mix(Color{0.06, 0.06, 0.065}, Color{0.02, 0.02, 0.022}, Smooth(-0.2, 1.2, elevation));
    // Two soft boxes, left and right in front, and a dimmer strip light behind.
    struct Box {
        double elevation, azimuth, halfHeight, halfWidth, radiance;
    };
    const Box boxes[] = {{30.0, -50.0, 18.0, 14.0, 9.0},
                         {25.0, 55.0, 14.0, 12.0, 5.0},
                         {55.0, 180.0, 6.0, 40.0, 3.0}};
    for (const Box& box : boxes) {
        double delta = azimuth * 180.0 / Pi - box.azimuth;
        // std::remainder wraps the difference into [-180, 180]. For example, azimuth 310° against
        // the box at -50° gives 360, which wraps to 0.
        delta = std::remainder(delta, 360.0);
        const double up = elevation * 180.0 / Pi - box.elevation;
        // Each factor is 1 up to 3 degrees before the box edge and 0 beyond it. The first box is
        // therefore full for |delta| ≤ 11° and dark past 14°.
        const double inside = (1.0 - Smooth(box.halfWidth - 3.0, box.halfWidth, std::abs(delta))) *
                              (1.0 - Smooth(box.halfHeight - 3.0, box.halfHeight, std::abs(up)));
        base = {base.r + inside * box.radiance, base.g + inside * box.radiance,
                base.b + inside * box.radiance * 0.97};
    }
    return base;
}

Color NeutralGrey(double elevation, double) {
    // The grey rises from 0.4 straight down to 0.6 straight up, with 0.5 at the horizon. Azimuth
    // is ignored.
    return Mix(Color{0.4, 0.4, 0.4}, Color{0.6, 0.6, 0.6}, 0.5 + 0.5 * std::sin(elevation));
}

// Samples are taken at pixel centres, so row 0 sits at pi/2 - pi/512 and never exactly at the
// pole.
double ElevationOfRow(double row, int height) { return Pi / 2.0 - Pi * (row + 0.5) / height; }
double AzimuthOfColumn(double column, int width) { return 2.0 * Pi * (column + 0.5) / width; }

unsigned char EncodeSrgb(double linear) {
    const double c = std::clamp(linear, 0.0, 1.0);
    // Clamping first makes radiance above 1 saturate to 255.
    const double encoded = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return static_cast<unsigned char>(std::lround(encoded * 255.0));
}

void WriteMap(const std::filesystem::path& folder, const std::string& name,
              const Radiance& radiance) {
    // The array is indexed [row][column].
    Imf::Array2D<Imf::Rgba> pixels(Height, Width);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            const Color c = radiance(ElevationOfRow(y, Height), AzimuthOfColumn(x, Width));
            pixels[y][x] =
                Imf::Rgba(half(float(c.r)), half(float(c.g)), half(float(c.b)), half(1.0f));
        }
    }
    const std::string file = (folder / (name + ".exr")).string();
    Imf::RgbaOutputFile output(file.c_str(), Width, Height, Imf::WRITE_RGBA);
    // The strides, 1 pixel and Width pixels, match the row-major layout of Array2D, so a single
    // writePixels call covers every row.
    output.setFrameBuffer(&pixels[0][0], 1, Width);
    output.writePixels(Height);

    // The thumbnail averages 2 x 2 map pixels and maps them with x / (1 + x) before sRGB.
    QImage preview(PreviewWidth, PreviewHeight, QImage::Format_RGB888);
    for (int y = 0; y < PreviewHeight; ++y) {
        for (int x = 0; x < PreviewWidth; ++x) {
            double sum[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    // The indices stay in range only because Width and Height are twice the
                    // preview size.
                    const Imf::Rgba& p = pixels[2 * y + dy][2 * x + dx];
                    sum[0] += float(p.r);
                    sum[1] += float(p.g);
                    sum[2] += float(p.b);
                }
            }
            unsigned char* target = preview.scanLine(y) + 3 * x;
            for (int c = 0; c < 3; ++c) {
                const double value = sum[c] / 4.0;
                // x / (1 + x) compresses unbounded radiance below 1. The factor 1.6 then brightens
                // it, so averages of 5/3 or more clip to white.
                target[c] = EncodeSrgb(value / (1.0 + value) * 1.6);
            }
        }
    }
    preview.save(QString::fromStdString((folder / (name + "_preview.png")).string()), "PNG");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        // A wrong argument count exits with 2; success returns 0.
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // Creating the folder also succeeds when it already exists.
    std::filesystem::create_directories(folder);
    WriteMap(folder, "sky", Sky);
    WriteMap(folder, "studio", Studio);
    WriteMap(folder, "neutral_grey", NeutralGrey);
    return 0;
}
