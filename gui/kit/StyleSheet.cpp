/*
 * Builds the application's QStyle and its expanded style sheets. SpectrumStyle passes every query
 * to a Fusion base style except dock title text placement, layout margins and slider click
 * buttons. A sheet is read from a resource file, and each var(name) reference in it is replaced
 * from a token map built from the colour table and then the size table. The expanded typography
 * and application sheets are kept in two file-scope strings.
 */
#include "gui/kit/StyleSheet.h"

#include <QCommonStyle>
#include <QDialog>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStyleFactory>
#include <QTextStream>

#include "gui/kit/SpectrumStyle.h"

namespace Gui {

// The Fusion instance becomes the proxy's base style, which QProxyStyle then owns.
SpectrumStyle::SpectrumStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
    setObjectName(QStringLiteral("SpectrumStyle"));
}

SpectrumStyle::~SpectrumStyle() = default;

QRect SpectrumStyle::subElementRect(SubElement element, const QStyleOption* option,
                                    const QWidget* widget) const {
    // Dock title text takes the common-style rectangle, bypassing Fusion for this one element.
    if (element == SE_DockWidgetTitleBarText) {
        return QCommonStyle::subElementRect(element, option, widget);
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

int SpectrumStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                               const QWidget* widget) const {
    switch (metric) {
        case PM_LayoutLeftMargin:
        case PM_LayoutTopMargin:
        case PM_LayoutRightMargin:
        case PM_LayoutBottomMargin:
            // Dialog layouts get 32 px on every side; all other layouts start with zero margins.
            return qobject_cast<const QDialog*>(widget) != nullptr ? 32 : 0;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int SpectrumStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                             QStyleHintReturn* returnData) const {
    // A press with any of these three buttons moves the handle straight to the clicked point
    // instead of paging.
    if (hint == SH_Slider_AbsoluteSetButtons)
        return Qt::LeftButton | Qt::RightButton | Qt::MiddleButton;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QStyle* CreateSpectrumStyle() { return new SpectrumStyle(); }

namespace {

// An empty string means not built yet, so a read that produced empty text is retried on the next
// call.
QString typographyCache;
QString applicationCache;

// Captures the text between "var(" and the next ")": "var(--gap)" gives "--gap".
const QString ReferencePattern = QStringLiteral("var\\(([^\\)]*)\\)");

// Replaces each reference by its token's value; a name not in the map enters it empty. Inserted
// values are not scanned again.
QString Expand(const QRegularExpression& pattern, QHash<QString, QString>& tokens,
               const QString& text) {
    QString result;
    result.reserve(text.size());
    int copied = 0;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result.append(text.midRef(copied, match.capturedStart() - copied));
        // operator[] inserts an empty value for an unknown name, so an unresolved reference
        // becomes empty text.
        result.append(tokens[match.captured(1)]);
        copied = match.capturedEnd();
    }
    // Copies the tail after the last match, or the whole text when nothing matched.
    result.append(text.midRef(copied));
    return result;
}

}  // namespace

void loadStyleTokens(const QRegularExpression& pattern, QHash<QString, QString>& tokens,
                     QIODevice& device) {
    // A table that cannot be opened adds nothing and is not reported.
    if (!device.open(QIODevice::ReadOnly | QIODevice::Text)) return;
    QTextStream stream(&device);
    QString line;
    while (stream.readLineInto(&line)) {
        if (line.isEmpty()) continue;
        const QStringList parts = line.split(QStringLiteral(": "));
        if (parts.size() < 2) continue;
        // Only parts[1] becomes the value, so any text after a second ": " is dropped. A repeated
        // name overwrites the earlier value, and lines already expanded keep the old one.
        tokens[parts[0]] = Expand(pattern, tokens, parts[1]);
    }
}

QString expandStyleSheet(const QString& text) {
    const QRegularExpression pattern(ReferencePattern);
    QHash<QString, QString> tokens;
    // Colour tokens load first, so size lines may refer to them; the map is rebuilt on every call.
    for (const char* table : {":/Resources/Stylesheet/spectrum_light.csv",
                              ":/Resources/Stylesheet/spectrum_sizes.csv"}) {
        QFile file(QString::fromLatin1(table));
        loadStyleTokens(pattern, tokens, file);
    }
    return Expand(pattern, tokens, text);
}

QString readStyleSheet(QFile& file) {
    // An unopenable sheet expands empty text and so returns an empty string.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return expandStyleSheet(QString());
    QByteArray bytes = file.readAll();
    bytes.append('\n');
    return expandStyleSheet(QString::fromUtf8(bytes));
}

QString TypographyStyleSheet() {
    if (typographyCache.isEmpty()) {
        QFile file(QStringLiteral(":/Resources/Stylesheet/typography.qss"));
        typographyCache = readStyleSheet(file);
    }
    return typographyCache;
}

QString ApplicationStyleSheet() {
    if (applicationCache.isEmpty()) {
        QFile file(QStringLiteral(":/Resources/Stylesheet/widgets.qss"));
        const QString widgets = readStyleSheet(file);
        // Typography comes first, so a widget rule of equal specificity later in the sheet wins.
        applicationCache = TypographyStyleSheet() + widgets;
    }
    return applicationCache;
}

}  // namespace Gui
