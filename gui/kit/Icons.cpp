/*
 * Builds the interface's named icons and turns each into a grey glyph. RegisterIcons walks the
 * Glyphs table and turns each file name into a resource path with GlyphPath. It hands that path to
 * CreateIcon, which gives SVG paths an SvgIconEngine that renders and recolours on demand, and
 * other files a QIcon prefilled by CreateTintedIcon. Both routes pick their grey through
 * IconGreyLevel. Rendered SVG pixmaps go into the global QPixmapCache and are counted, while
 * GetIcon and IconsToHtmlImages read the Icons hash.
 */
#include "gui/kit/Icons.h"

#include <QBuffer>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStringList>
#include <QSvgRenderer>
#include <atomic>
#include <utility>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "gui/kit/SvgIconEngine.h"

namespace Gui {

// The process-wide name-to-icon registry that GetIcon reads; RegisterIcons fills whichever hash it
// is passed.
QHash<QString, QIcon> Icons;

namespace {

// Counts SVG renders across all engines, one per pixmap-cache miss; it is atomic so RenderCount
// may read it from any thread.
std::atomic<long> iconRenderCount{0};

// The only three grey levels IconGreyLevel returns.
constexpr int TextGrey = 34;
constexpr int DisabledGrey = 177;
constexpr int White = 255;

// An opaque grey with equal red, green and blue; only its colour matters, since the SourceIn fills
// keep the glyph's own alpha.
QColor Grey(int level) { return QColor(level, level, level); }

}  // namespace

// The checks run in order and the first match wins, so Disabled beats everything. Example: a menu
// glyph that is disabled is 177 even in state On, and in Active mode it is 255 in either state. A
// tree-item glyph in Normal mode, state On, gets 34 from the engine (tinted false) but 255 as a
// tinted pixmap.
int IconGreyLevel(int variant, int mode, int state, bool tinted) {
    if (mode == QIcon::Disabled) return DisabledGrey;
    if (mode == QIcon::Active &&
        (variant == IconVariant::ComboBox || variant == IconVariant::Menu)) {
        return White;
    }
    if (state != QIcon::On) return TextGrey;
    // The engine treats the state as Off for combo-box, tree-item and tab glyphs; tinted pixmaps
    // take the state as it is.
    if (tinted) return White;
    return variant == IconVariant::Default || variant == IconVariant::Menu ? White : TextGrey;
}

SvgIconEngine::SvgIconEngine(const QString& path, int variant) : path(path), variant(variant) {}
SvgIconEngine::~SvgIconEngine() = default;

// Packs width and height (11 bits each), mode and state into one hex number, then adds the
// engine's own address, variant and path. Each engine instance therefore keeps its own cache
// entries, even for the same file.
QString SvgIconEngine::cacheKey(const QSize& size, QIcon::Mode mode, QIcon::State state) const {
    const quint64 packed =
        (((((quint64(size.width()) << 11) | quint64(size.height())) << 11) | quint64(mode)) << 4) |
        quint64(state);
    return QStringLiteral("$gui_svgicon_%1_%2_%3_%4")
        .arg(quintptr(this), 0, 16)
        .arg(packed, 0, 16)
        .arg(variant)
        .arg(path);
}

// Reads the shared counter; a value that stops rising over repeated paints shows that the cache is
// being hit.
long SvgIconEngine::RenderCount() { return iconRenderCount.load(); }

// Returns the cached pixmap when there is one. On a miss it renders the whole SVG stretched to the
// requested size, leaving it transparent if the SVG is invalid. A SourceIn fill then gives every
// drawn pixel the grey of IconGreyLevel (tinted false) while keeping its alpha, so the background
// stays transparent.
QPixmap SvgIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    const QString key = cacheKey(size, mode, state);
    QPixmap result;
    if (QPixmapCache::find(key, &result)) return result;
    ++iconRenderCount;
    result = QPixmap(size);
    result.fill(Qt::transparent);
    {
        QPainter painter(&result);
        QSvgRenderer renderer(path);
        if (renderer.isValid()) renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), Grey(IconGreyLevel(variant, mode, state, false)));
    }
    QPixmapCache::insert(key, result);
    return result;
}

void SvgIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
                          QIcon::State state) {
    // Scales the logical rect by the device's pixel ratio so the glyph is rendered at physical
    // resolution. Example: a 16x16 rect at ratio 2 asks for 32x32, which drawPixmap fits back into
    // the 16x16 rect. With no device, the logical size is used.
    QSize size = rect.size();
    if (painter->device() != nullptr) {
        const qreal ratio = painter->device()->devicePixelRatioF();
        size = QSize(qRound(size.width() * ratio), qRound(size.height() * ratio));
    }
    painter->drawPixmap(rect, pixmap(size, mode, state));
}

// The copy has a new address and therefore its own cache keys, so it renders afresh rather than
// sharing the original's entries.
QIconEngine* SvgIconEngine::clone() const { return new SvgIconEngine(path, variant); }

// Prepares all eight combinations, four modes times two states, from one loaded pixmap, each a
// fresh copy recoloured with IconGreyLevel with tinted true. A file that fails to load gives null
// copies, which are added untouched.
QIcon CreateTintedIcon(const QString& path, int variant) {
    BaseLogger.Log(Base::Logger::Severity::Debug,
                   Base::Format("Preparing icon from non-SVG file: %s", path.toUtf8().constData()),
                   "", 0);
    const QPixmap source(path);
    QIcon icon;
    for (const QIcon::Mode mode :
         {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
        for (const QIcon::State state : {QIcon::Off, QIcon::On}) {
            QPixmap copy = source.copy();
            if (!copy.isNull()) {
                QPainter painter(&copy);
                painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
                painter.fillRect(copy.rect(), Grey(IconGreyLevel(variant, mode, state, true)));
            }
            icon.addPixmap(copy, mode, state);
        }
    }
    return icon;
}

// Only the path's last three characters decide, case-sensitively: "x.svg" goes to the engine,
// while "x.SVG" or "x.png" go to CreateTintedIcon.
QIcon CreateIcon(const QString& path, int variant) {
    if (path.endsWith(QLatin1String("svg"))) return QIcon(new SvgIconEngine(path, variant));
    return CreateTintedIcon(path, variant);
}

// Every unknown name gets the same static empty icon; a known name returns a reference into the
// Icons hash itself.
const QIcon& GetIcon(const QString& name) {
    static const QIcon empty;
    const auto found = Icons.constFind(name);
    return found == Icons.constEnd() ? empty : *found;
}

// Each icon is rendered square at height pixels, in Normal mode and state Off, then saved as PNG
// into an in-memory buffer. It is base64-encoded into the src attribute, so the HTML carries the
// image without any file.
QStringList IconsToHtmlImages(const QStringList& names, int height) {
    QStringList images;
    for (const QString& name : names) {
        const QPixmap pixmap = GetIcon(name).pixmap(height, QIcon::Normal, QIcon::Off);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        pixmap.save(&buffer, "PNG", 100);
        images.append(QStringLiteral("<img src='data:image/png;base64, %0' height='%1'>")
                          .arg(QString::fromLatin1(bytes.toBase64()))
                          .arg(height));
    }
    return images;
}

namespace {

// One row of the table that RegisterIcons walks: the registry name, a file name without extension,
// and the IconVariant that decides its greys.
struct Glyph {
    const char* name;
    const char* file;  // in Spectrum unless it names its folder
    int variant;
};

// Twins ("...Menu", "...ComboBox") share a glyph with another variant.
constexpr Glyph Glyphs[] = {
    {"actionExportSlices", "ShowAllLayers", IconVariant::Default},
    {"actionImportSlices", "BoxImport", IconVariant::Default},
    {"actionLoadModels", "BoxAdd", IconVariant::Default},
    {"actionOpenProject", "FolderOpen", IconVariant::Default},
    {"actionOptimize", "FlashOn", IconVariant::Default},
    {"actionRender", "Camera", IconVariant::Default},
    {"actionSaveProject", "SaveFloppy", IconVariant::Default},
    {"actionSlice", "TableMergeCells", IconVariant::Default},
    {"actionPrintCurrentTray", "Print", IconVariant::Default},
    {"actionPrintFromFile", "FilePrint", IconVariant::Default},
    {"layoutColumns", "ViewColumn", IconVariant::Default},
    {"layoutGrid", "ViewGrid", IconVariant::Default},
    {"layoutSingle", "LoupeView", IconVariant::Default},
    {"layoutThree", "SpectrumCustom/ThreeView", IconVariant::Default},
    {"arrange", "SpectrumCustom/GraphBarVerticalMirrored", IconVariant::Default},
    {"cursor", "Select", IconVariant::Default},
    {"rotate", "Rotate", IconVariant::Default},
    {"scale", "Resize", IconVariant::Default},
    {"translate", "Move", IconVariant::Default},
    {"mirror", "FlipHorizontal", IconVariant::Default},
    {"widgetProgressTracker", "History", IconVariant::Default},
    {"cameraFocusOnSelection", "SpectrumCustom/FocusOnSelection", IconVariant::Default},
    {"cameraFocusOnTray", "SpectrumCustom/FocusOnTray", IconVariant::Default},
    {"cameraReset", "Home", IconVariant::Default},
    {"cameraPerspective", "Perspective", IconVariant::Default},
    {"folder", "Folder", IconVariant::Default},
    {"chevronDown", "ChevronDown", IconVariant::Default},
    {"chevronLeft", "ChevronLeft", IconVariant::Default},
    {"chevronUp", "ChevronUp", IconVariant::Default},
    {"add", "Add", IconVariant::Default},
    {"cancel", "Cancel", IconVariant::Default},
    {"close", "Close", IconVariant::Default},
    {"colorPalette", "ColorPalette", IconVariant::Default},
    {"delete", "DeleteOutline", IconVariant::Default},
    {"duplicate", "Duplicate", IconVariant::Default},
    {"error", "AlertCircle", IconVariant::Default},
    {"image", "Image", IconVariant::Default},
    {"info", "Info", IconVariant::Default},
    {"new", "New", IconVariant::Default},
    {"required", "Asterisk", IconVariant::Default},
    {"branchClosed", "ChevronRight", IconVariant::Default},
    {"branchOpen", "ChevronDown", IconVariant::Default},
    {"stateFrozen", "LockClosed", IconVariant::Default},
    {"stateHidden", "VisibilityOff", IconVariant::Default},
    {"stateOutOfBounds", "Alert", IconVariant::Default},
    {"stateVisible", "Visibility", IconVariant::Default},
    {"stateVoxelized", "ShowAllLayers", IconVariant::Default},
    {"undoRotation", "Undo", IconVariant::Default},
    {"uniformScale", "Link", IconVariant::Default},
    {"colorFill", "ColorFill", IconVariant::Default},
    {"edit", "Edit", IconVariant::Default},
    {"fixed", "LoupeView", IconVariant::Default},
    {"gears", "Gears", IconVariant::Default},
    {"gradient", "Gradient", IconVariant::Default},
    {"refresh", "Refresh", IconVariant::Default},
    {"search", "Search", IconVariant::Default},
    {"networkSearch", "GlobeSearch", IconVariant::Default},
    {"networkConnect", "Plug", IconVariant::Default},
    {"dialogExport", "Export", IconVariant::Default},
    {"dialogImport", "Import", IconVariant::Default},
    {"actionSavePrinterProfileAsTemplate", "DataAdd", IconVariant::Default},
    {"colorPaletteComboBox", "ColorPalette", IconVariant::ComboBox},
    {"imageComboBox", "Image", IconVariant::ComboBox},
    {"templatePrinterComboBox", "DataAdd", IconVariant::ComboBox},
    {"itemAssembly", "Group", IconVariant::TreeItem},
    {"itemImported", "BoxImport", IconVariant::TreeItem},
    {"itemModel", "Box", IconVariant::TreeItem},
    {"actionExportSlicesMenu", "ShowAllLayers", IconVariant::Menu},
    {"actionImportSlicesMenu", "BoxImport", IconVariant::Menu},
    {"actionLoadModelsMenu", "BoxAdd", IconVariant::Menu},
    {"actionOpenProjectMenu", "FolderOpen", IconVariant::Menu},
    {"actionOptimizeMenu", "FlashOn", IconVariant::Menu},
    {"actionRenderMenu", "Camera", IconVariant::Menu},
    {"actionSaveProjectMenu", "SaveFloppy", IconVariant::Menu},
    {"actionSliceMenu", "TableMergeCells", IconVariant::Menu},
    {"actionPrintCurrentTrayMenu", "Print", IconVariant::Menu},
    {"actionPrintFromFileMenu", "FilePrint", IconVariant::Menu},
    {"layoutColumnsMenu", "ViewColumn", IconVariant::Menu},
    {"layoutGridMenu", "ViewGrid", IconVariant::Menu},
    {"layoutSingleMenu", "LoupeView", IconVariant::Menu},
    {"layoutThreeMenu", "SpectrumCustom/ThreeView", IconVariant::Menu},
    {"arrangeMenu", "SpectrumCustom/GraphBarVerticalMirrored", IconVariant::Menu},
    {"cursorMenu", "Select", IconVariant::Menu},
    {"rotateMenu", "Rotate", IconVariant::Menu},
    {"scaleMenu", "Resize", IconVariant::Menu},
    {"translateMenu", "Move", IconVariant::Menu},
    {"widgetProgressTrackerMenu", "History", IconVariant::Menu},
    {"colorPaletteMenu", "ColorPalette", IconVariant::Menu},
    {"deleteMenu", "Delete", IconVariant::Menu},
    {"duplicateMenu", "Duplicate", IconVariant::Menu},
    {"imageMenu", "Image", IconVariant::Menu},
    {"newMenu", "New", IconVariant::Menu},
    {"actionAssembleSelection", "Group", IconVariant::Menu},
    {"actionChangeUnitsSelection", "Ruler", IconVariant::Menu},
    {"actionDisassembleSelection", "Ungroup", IconVariant::Menu},
    {"actionInvalidateSlicingOnSelection", "SpectrumCustom/ShowAllLayersRemove", IconVariant::Menu},
    {"printerProfileTab", "Properties", IconVariant::Tab},
    {"networkConnectionTab", "Network", IconVariant::Tab},
    {"printerParametersTab", "Sliders", IconVariant::Tab},
    {"colorFillTab", "ColorFill", IconVariant::Tab},
    {"miscTab", "MoreCircle", IconVariant::Tab},
};

// A name containing a slash is taken from the icons root; a bare name comes from the Spectrum
// folder. Example: "Add" becomes ":/Resources/Icons/Spectrum/Add.svg", and
// "SpectrumCustom/ThreeView" becomes ":/Resources/Icons/SpectrumCustom/ThreeView.svg".
QString GlyphPath(const char* file) {
    const QString name = QString::fromLatin1(file);
    if (name.contains(QLatin1Char('/')))
        return QStringLiteral(":/Resources/Icons/%1.svg").arg(name);
    return QStringLiteral(":/Resources/Icons/Spectrum/%1.svg").arg(name);
}

}  // namespace

// Adds the application icon as a plain QIcon from an .ico file, then one icon per table row. Every
// path that GlyphPath builds ends in ".svg", so each glyph gets an SvgIconEngine. Because insert
// replaces, a name listed twice keeps its last row.
void RegisterIcons(QHash<QString, QIcon>& registry) {
    registry.insert(QStringLiteral("application"),
                    QIcon(QStringLiteral(":/Resources/Icons/Korvane_icon.ico")));
    for (const Glyph& glyph : Glyphs) {
        registry.insert(QString::fromLatin1(glyph.name),
                        CreateIcon(GlyphPath(glyph.file), glyph.variant));
    }
}

}  // namespace Gui
