// Renders a monochrome SVG glyph at any size and recolours it by icon mode, state and variant.
// Rendered pixmaps are kept in the global QPixmapCache.
#pragma once

#include <QIconEngine>
#include <QString>

namespace Gui {

class SvgIconEngine : public QIconEngine {
public:
    SvgIconEngine(const QString& path, int variant);
    ~SvgIconEngine() override;

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;

    // The pixmap-cache key of one rendering; it holds the engine's address, the size, mode and
    // state, and the glyph path and variant (an engine address may be reused by another glyph).
    QString cacheKey(const QSize& size, QIcon::Mode mode, QIcon::State state) const;

    // How many glyph renderings all engines have made (each cache miss renders once).
    static long RenderCount();

private:
    QString path;
    int variant;
};

}  // namespace Gui
