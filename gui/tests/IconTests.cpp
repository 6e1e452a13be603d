/*
 * Tests the icon registry and the SVG icon engine: that every registered glyph loads, which grey
 * each name paints for a given mode and state, how rendered pixmaps are cached and keyed, which
 * files bypass the engine, the HTML image form, and the multi-size application icon. GlyphGrey is
 * the shared probe. It renders a pixmap at 36x36, the viewBox every resource SVG must declare, and
 * returns the grey of the most opaque pixel, checking along the way that the pixel really is grey.
 * Each test first calls SharedApplication, so resources, style and the icon registry are ready.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmapCache>
#include <QStringList>
#include <QSvgRenderer>
#include <set>

#include "GuiTestSupport.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SvgIconEngine.h"

namespace {

// The grey of the most opaque pixel of an icon's pixmap.
int GlyphGrey(const QIcon& icon, QIcon::Mode mode, QIcon::State state) {
    // Converting to ARGB32 makes pixel() return non-premultiplied channels, so the red value read
    // from a half-transparent pixel is its real grey.
    const QImage image = icon.pixmap(QSize(36, 36), mode, state).toImage().convertToFormat(QImage::Format_ARGB32);
    // Starts at -1 so that the first pixel is taken even when fully transparent. The strict >
    // keeps the first pixel, in row order, that reaches the top alpha. On a blank image bestAlpha
    // ends at 0 and the check below fails.
    int bestAlpha = -1;
    int grey = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) > bestAlpha) {
                bestAlpha = qAlpha(pixel);
                grey = qRed(pixel);
                // Only candidate pixels are checked, so anti-aliased edge pixels elsewhere never
                // need to be grey.
                EXPECT_EQ(qRed(pixel), qGreen(pixel));
                EXPECT_EQ(qRed(pixel), qBlue(pixel));
            }
        }
    }
    EXPECT_GE(bestAlpha, 200) << "no opaque pixel";
    return grey;
}

TEST(IconRegistry, HoldsEveryNameWithAReadableGlyph) {
    GuiTest::SharedApplication();
    // "application" is kept out of the grey probe, which would flag any non-grey colour.
    EXPECT_EQ(Gui::Icons.size(), 102);
    for (auto entry = Gui::Icons.constBegin(); entry != Gui::Icons.constEnd(); ++entry) {
        SCOPED_TRACE(entry.key().toStdString());
        EXPECT_FALSE(entry.value().pixmap(16, 16).isNull());
        if (entry.key() != QStringLiteral("application")) {
            EXPECT_GE(GlyphGrey(entry.value(), QIcon::Normal, QIcon::Off), 0);
        }
    }
    // SpectrumWhite files must parse and share the 36x36 viewBox, but only the other two folders
    // have their file counts pinned.
    for (const char* folder : {"Spectrum", "SpectrumCustom", "SpectrumWhite"}) {
        const QDir dir(QStringLiteral(":/Resources/Icons/%1").arg(QString::fromLatin1(folder)));
        for (const QString& file : dir.entryList(QDir::Files)) {
            SCOPED_TRACE(file.toStdString());
            EXPECT_TRUE(QSvgRenderer(dir.filePath(file)).isValid());
            EXPECT_EQ(QSvgRenderer(dir.filePath(file)).viewBox(), QRect(0, 0, 36, 36));
        }
    }
    EXPECT_EQ(QDir(QStringLiteral(":/Resources/Icons/Spectrum")).entryList(QDir::Files).size(), 63);
    EXPECT_EQ(QDir(QStringLiteral(":/Resources/Icons/SpectrumCustom")).entryList(QDir::Files).size(), 5);
    // An unknown name gives an empty icon.
    EXPECT_TRUE(Gui::GetIcon(QStringLiteral("noSuchIcon")).isNull());
}

// Expected greys for pairs of mode and state per icon name. The same pair can give different greys
// for different names; for example, Normal with On is 255 for "delete" but 34 for "imageComboBox".
TEST(IconEngine, ColoursByVariantModeAndState) {
    GuiTest::SharedApplication();
    struct Case {
        const char* name;
        QIcon::Mode mode;
        QIcon::State state;
        int grey;
    };
    const Case cases[] = {
        {"delete", QIcon::Normal, QIcon::Off, 34},         {"delete", QIcon::Disabled, QIcon::On, 177},
        {"delete", QIcon::Normal, QIcon::On, 255},         {"delete", QIcon::Active, QIcon::On, 255},
        {"delete", QIcon::Selected, QIcon::On, 255},       {"delete", QIcon::Active, QIcon::Off, 34},
        {"deleteMenu", QIcon::Active, QIcon::Off, 255},    {"deleteMenu", QIcon::Normal, QIcon::Off, 34},
        {"deleteMenu", QIcon::Selected, QIcon::On, 255},   {"deleteMenu", QIcon::Disabled, QIcon::On, 177},
        {"imageComboBox", QIcon::Active, QIcon::Off, 255}, {"imageComboBox", QIcon::Selected, QIcon::On, 34},
        {"imageComboBox", QIcon::Normal, QIcon::On, 34},   {"itemModel", QIcon::Active, QIcon::On, 34},
        {"itemModel", QIcon::Normal, QIcon::On, 34},       {"itemModel", QIcon::Disabled, QIcon::Off, 177},
        {"miscTab", QIcon::Selected, QIcon::On, 34},       {"miscTab", QIcon::Active, QIcon::On, 34},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.name) + " mode " + std::to_string(test.mode) + " state " +
                     std::to_string(test.state));
        EXPECT_EQ(GlyphGrey(Gui::GetIcon(QString::fromLatin1(test.name)), test.mode, test.state), test.grey);
    }
}

// The cache is cleared first, so pixmaps left over from earlier tests cannot satisfy these
// requests. The repeated request is served from the cache, giving 1 render. Changing the size, the
// mode or the state then costs one render each, giving 1 + 3 = 4.
TEST(IconEngine, RendersOncePerCacheKey) {
    GuiTest::SharedApplication();
    QPixmapCache::clear();
    QIcon icon = Gui::CreateIcon(QStringLiteral(":/Resources/Icons/Spectrum/Gears.svg"), Gui::IconVariant::Default);
    const long before = Gui::SvgIconEngine::RenderCount();
    icon.pixmap(QSize(24, 24), QIcon::Normal, QIcon::Off);
    icon.pixmap(QSize(24, 24), QIcon::Normal, QIcon::Off);
    EXPECT_EQ(Gui::SvgIconEngine::RenderCount() - before, 1);
    icon.pixmap(QSize(25, 24), QIcon::Normal, QIcon::Off);
    icon.pixmap(QSize(24, 24), QIcon::Disabled, QIcon::Off);
    icon.pixmap(QSize(24, 24), QIcon::Normal, QIcon::On);
    EXPECT_EQ(Gui::SvgIconEngine::RenderCount() - before, 4);
}

// Width and height are each packed into 11 bits, so sides up to 2047 stay distinct. Five sides in
// two orientations make 10 keys, and (1,1) is produced twice.
TEST(IconEngine, CacheKeysSeparateSizesUpTo2047AndGlyphsAtOneAddress) {
    GuiTest::SharedApplication();
    const Gui::SvgIconEngine engine(QStringLiteral(":/a.svg"), Gui::IconVariant::Default);
    std::set<QString> keys;
    for (const int side : {1, 2, 1024, 2046, 2047}) {
        keys.insert(engine.cacheKey(QSize(side, 1), QIcon::Normal, QIcon::Off));
        keys.insert(engine.cacheKey(QSize(1, side), QIcon::Normal, QIcon::Off));
    }
    EXPECT_EQ(keys.size(), 9u);  // (1, 1) twice
    // Worked key: width 16 shifted by 11 and OR height 16 gives 0x8010. Shifting by 11 and OR
    // Active (2) gives 0x4008002. Shifting by 4 and OR On (0) gives 0x40080020, printed in hex
    // after the engine's address.
    EXPECT_TRUE(engine.cacheKey(QSize(16, 16), QIcon::Active, QIcon::On).startsWith(
        QStringLiteral("$gui_svgicon_%1_%2").arg(quintptr(&engine), 0, 16).arg(((((16ull << 11) | 16) << 11 | 2) << 4) | 0, 0, 16)));
    // Another glyph or variant in an engine at the same address gets another key.
    auto* first = new Gui::SvgIconEngine(QStringLiteral(":/a.svg"), Gui::IconVariant::Default);
    const QString firstKey = first->cacheKey(QSize(8, 8), QIcon::Normal, QIcon::Off);
    // The engine is destroyed and rebuilt in the same memory, so the address part of the key
    // repeats. The key must still differ because of the glyph and variant.
    first->~SvgIconEngine();
    auto* second = new (first) Gui::SvgIconEngine(QStringLiteral(":/b.svg"), Gui::IconVariant::Menu);
    EXPECT_NE(second->cacheKey(QSize(8, 8), QIcon::Normal, QIcon::Off), firstKey);
    delete second;
}

TEST(IconEngine, OnlyLowerCaseSvgGoesThroughTheEngine) {
    GuiTest::SharedApplication();
    // Qt's SVG plugin still reads the file; the tinted path keeps the state, so state On is white
    // for a tree-item icon, where the engine would give 34.
    const QString upper = QDir::temp().filePath(QStringLiteral("lumetra-glyph-test.SVG"));
    // Clears a copy left by an earlier run, because QFile::copy will not overwrite an existing
    // file.
    QFile::remove(upper);
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/Resources/Icons/Spectrum/Box.svg"), upper));
    const QIcon tinted = Gui::CreateIcon(upper, Gui::IconVariant::TreeItem);
    const QIcon engine = Gui::CreateIcon(QStringLiteral(":/Resources/Icons/Spectrum/Box.svg"), Gui::IconVariant::TreeItem);
    EXPECT_EQ(GlyphGrey(engine, QIcon::Normal, QIcon::On), 34);
    EXPECT_EQ(GlyphGrey(tinted, QIcon::Normal, QIcon::On), 255);
    EXPECT_EQ(GlyphGrey(tinted, QIcon::Disabled, QIcon::Off), 177);
    QFile::remove(upper);
    // A missing file gives a null pixmap rather than an error.
    EXPECT_TRUE(Gui::CreateTintedIcon(QStringLiteral("/no/such/file.png"), 0).pixmap(16).isNull());
}

TEST(IconEngine, HtmlImagesEmbedGreyPngsOfTheHeight) {
    GuiTest::SharedApplication();
    EXPECT_TRUE(Gui::IconsToHtmlImages({}, 16).isEmpty());
    const QStringList images = Gui::IconsToHtmlImages({QStringLiteral("refresh"), QStringLiteral("gradient")}, 16);
    ASSERT_EQ(images.size(), 2);
    // Each entry must be a single img tag carrying base64 PNG data and the requested height, with
    // nothing around it.
    const QRegularExpression form(QStringLiteral("^<img src='data:image/png;base64, ([A-Za-z0-9+/=]+)' height='16'>$"));
    for (int i = 0; i < 2; ++i) {
        const QRegularExpressionMatch match = form.match(images[i]);
        ASSERT_TRUE(match.hasMatch()) << images[i].toStdString();
        QImage image;
        ASSERT_TRUE(image.loadFromData(QByteArray::fromBase64(match.captured(1).toLatin1()), "PNG"));
        EXPECT_EQ(image.size(), QSize(16, 16));
        // The decoded image is wrapped in an icon so that GlyphGrey can probe its grey.
        QIcon decoded(QPixmap::fromImage(image));
        EXPECT_EQ(GlyphGrey(decoded, QIcon::Normal, QIcon::Off), 34);
    }
    // The two names must yield different images.
    EXPECT_NE(images[0], images[1]);
}

TEST(ApplicationIcon, HoldsSevenSizes) {
    GuiTest::SharedApplication();
    QImageReader reader(QStringLiteral(":/Resources/Icons/Korvane_icon.ico"));
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    // The set of sizes must equal seven values, so the seven frames also have to be distinct
    // sizes, each square and with an alpha channel.
    EXPECT_EQ(reader.imageCount(), 7);
    std::set<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read();
        EXPECT_EQ(image.width(), image.height());
        EXPECT_TRUE(image.hasAlphaChannel());
        sizes.insert(image.width());
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 128, 256}));
}

}  // namespace
