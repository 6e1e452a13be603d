// Rasterises an SVG logo at 16, 24, 32, 48, 64, 128 and 256 pixels and writes the images as one
// Windows icon file of uncompressed 32-bit images (BGRA with an all-zero AND mask).
// Usage: lumetra_app_icon_maker <logo.svg> <out.ico>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Writes the low byte first, the little-endian order that icon and bitmap headers use; for
// example, 0x1234 is written as 34 12.
void Put16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void Put32(std::string& out, uint32_t value) {
    Put16(out, static_cast<uint16_t>(value & 0xFFFF));
    Put16(out, static_cast<uint16_t>(value >> 16));
}

// One icon image: BITMAPINFOHEADER (double height for the mask), bottom-up BGRA rows, AND mask.
std::string IconImage(const QImage& image) {
    const int size = image.width();
    std::string out;
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(size));
    // The height counts the colour rows and the mask rows together, so it is twice the width.
    Put32(out, static_cast<uint32_t>(size * 2));
    Put16(out, 1);
    Put16(out, 32);
    // The six remaining header fields are zero: compression, image size, the two resolutions and
    // both colour counts.
    for (int i = 0; i < 6; ++i) Put32(out, 0);
    // Bitmap rows are stored bottom-up, so the last row of the image comes first.
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            const QRgb pixel = image.pixel(x, y);
            out.push_back(static_cast<char>(qBlue(pixel)));
            out.push_back(static_cast<char>(qGreen(pixel)));
            out.push_back(static_cast<char>(qRed(pixel)));
            out.push_back(static_cast<char>(qAlpha(pixel)));
        }
    }
    // Mask rows hold one bit per pixel, padded to whole 4-byte units; for example, size 16 gives 4
    // bytes and size 48 gives 8 bytes.
    const int maskRowBytes = ((size + 31) / 32) * 4;
    // Because the mask is all zero, the alpha channel alone decides transparency.
    out.append(static_cast<size_t>(maskRowBytes * size), '\0');
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <logo.svg> <out.ico>\n", argv[0]);
        return 2;
    }
    // Selects the offscreen platform so the tool runs without a display; it must be set before
    // QGuiApplication is created.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<int> sizes = {16, 24, 32, 48, 64, 128, 256};
    std::vector<std::string> images;
    for (const int size : sizes) {
        QImage image(size, size, QImage::Format_ARGB32);
        // Starting transparent keeps alpha at 0 wherever the SVG draws nothing.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        // Ends painting before IconImage reads the pixels.
        painter.end();
        images.push_back(IconImage(image));
    }
    std::string file;
    // Icon directory header: reserved 0, type 1 (icon), then the image count.
    Put16(file, 0);
    Put16(file, 1);
    Put16(file, static_cast<uint16_t>(sizes.size()));
    // Image data starts after the 6-byte header and the 16-byte entries, which is 6 + 16 × 7 = 118
    // for the seven sizes.
    uint32_t offset = static_cast<uint32_t>(6 + 16 * sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        // A width or height byte of 0 stands for 256.
        file.push_back(static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]));
        file.push_back(static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]));
        file.push_back(0);
        file.push_back(0);
        Put16(file, 1);
        Put16(file, 32);
        Put32(file, static_cast<uint32_t>(images[i].size()));
        Put32(file, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    // Images are appended in the same order as their entries, so the offsets computed above line
    // up.
    for (const std::string& image : images) file += image;
    std::ofstream out(argv[2], std::ios::binary);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    // Returns 1 if the output file could not be opened or written.
    return out ? 0 : 1;
}
