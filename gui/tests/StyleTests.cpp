/*
 * Tests the style-token machinery end to end. Token tables are parsed line by line and references
 * are expanded against earlier lines. Whole style sheets are then expanded from the application's
 * tables, and the bundled colour resource is checked for completeness. The assembled application
 * sheet is checked, and so is the custom style's metrics and hints. Every test that reads
 * resources or the application sheet first calls GuiTest::SharedApplication.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDialog>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>
#include <memory>

#include "GuiTestSupport.h"
#include "gui/kit/StyleSheet.h"

namespace {

// Captures everything between "var(" and the first ")", blanks included. So "var( --c )" yields
// the key " --c ", which no table line defines and which therefore expands to nothing. In
// "rgb(var(--a-rgb))" only the inner "var(--a-rgb)" matches, because the capture stops at the
// first ")".
const QRegularExpression Pattern(QStringLiteral("var\\(([^\\)]*)\\)"));

// Each case feeds a CRLF table through a QBuffer, so the loader reads it as a device just as it
// would a resource file.
TEST(StyleTokens, TableLinesExpandAgainstEarlierLines) {
    struct Case {
        const char* table;
        const char* token;
        const char* expected;
    };
    const Case cases[] = {
        {"--a-rgb: 1, 2, 3\r\n--a: rgb(var(--a-rgb))\r\n", "--a", "rgb(1, 2, 3)"},
        // A reference to a later line expands to nothing.
        {"--b: x var(--c) y\r\n--c: 5\r\n", "--b", "x  y"},
        // Blanks around the name are part of it.
        {"--c: 5\r\n--d: [var( --c )]\r\n", "--d", "[]"},
        // A second separator cuts the value.
        {"--e: one: two\r\n", "--e", "one"},
        // A later line replaces an earlier one; empty lines and lines without ": " are skipped.
        {"--f: 1\r\n\r\nno separator here\r\n--f: 2\r\n", "--f", "2"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.table);
        QByteArray bytes(test.table);
        QBuffer buffer(&bytes);
        QHash<QString, QString> tokens;
        Gui::loadStyleTokens(Pattern, tokens, buffer);
        EXPECT_EQ(tokens.value(QString::fromLatin1(test.token)).toStdString(), test.expected);
        // A line lacking ": " must not become a key at all, not even with an empty value.
        EXPECT_FALSE(tokens.contains(QStringLiteral("no separator here")));
    }
}

// Unlike the table test, the expansion here draws on the application's own token tables. An
// unknown name, or one padded with blanks, is replaced by an empty string rather than left in
// place.
TEST(StyleTokens, SheetReferencesTakeTheTableValues) {
    GuiTest::SharedApplication();
    struct Case {
        const char* sheet;
        const char* expected;
    };
    const Case cases[] = {
        {"a { color: var(--spectrum-gray-800); }", "a { color: rgb(34, 34, 34); }"},
        {"a { x: var(--nowhere); font-size: var(--spectrum-font-size-100); }",
         "a { x: ; font-size: 14px; }"},
        {"a { c: rgba(var(--spectrum-gray-100-rgb), 50%); }", "a { c: rgba(248, 248, 248, 50%); }"},
        {"a { c: var( --spectrum-gray-800 ); }", "a { c: ; }"},
        {"no references", "no references"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.sheet);
        EXPECT_EQ(Gui::expandStyleSheet(QString::fromLatin1(test.sheet)).toStdString(), test.expected);
    }
}

// These expected values pin the token table. Changing a colour in the resource means updating the
// matching pair here.
TEST(StyleTokens, TheSheetsTokensHaveTheirValues) {
    GuiTest::SharedApplication();
    const std::pair<const char*, const char*> tokens[] = {
        {"--spectrum-gray-50", "rgb(255, 255, 255)"},   {"--spectrum-gray-75", "rgb(253, 253, 253)"},
        {"--spectrum-gray-100", "rgb(248, 248, 248)"},  {"--spectrum-gray-100-rgb", "248, 248, 248"},
        {"--spectrum-gray-200", "rgb(230, 230, 230)"},  {"--spectrum-gray-300", "rgb(213, 213, 213)"},
        {"--spectrum-gray-400", "rgb(177, 177, 177)"},  {"--spectrum-gray-400-rgb", "177, 177, 177"},
        {"--spectrum-gray-500", "rgb(144, 144, 144)"},  {"--spectrum-gray-600", "rgb(109, 109, 109)"},
        {"--spectrum-gray-700", "rgb(70, 70, 70)"},     {"--spectrum-gray-800", "rgb(34, 34, 34)"},
        {"--spectrum-gray-900", "rgb(0, 0, 0)"},        {"--spectrum-blue-400", "rgb(150, 206, 253)"},
        {"--spectrum-blue-700", "rgb(56, 146, 243)"},   {"--spectrum-blue-800", "rgb(20, 122, 243)"},
        {"--spectrum-blue-900", "rgb(2, 101, 220)"},    {"--spectrum-blue-1000", "rgb(0, 84, 182)"},
        {"--spectrum-blue-1100", "rgb(0, 68, 145)"},    {"--spectrum-red-400", "rgb(255, 183, 169)"},
        {"--spectrum-red-700", "rgb(247, 92, 70)"},     {"--spectrum-red-900", "rgb(211, 21, 16)"},
        {"--spectrum-orange-600", "rgb(246, 133, 17)"}, {"--spectrum-green-900", "rgb(0, 122, 77)"},
        {"--spectrum-celery-300", "rgb(150, 238, 133)"}, {"--spectrum-celery-600", "rgb(39, 187, 54)"},
        {"--spectrum-font-size-50", "11px"},            {"--spectrum-font-size-1300", "60px"},
    };
    for (const auto& [token, value] : tokens) {
        SCOPED_TRACE(token);
        EXPECT_EQ(Gui::expandStyleSheet(QStringLiteral("var(%1)").arg(QString::fromLatin1(token)))
                      .toStdString(),
                  value);
    }
}

// Checks both the line ending format and that no hue step is missing from the resource table.
TEST(StyleTokens, ColourTableHasEveryHueAndStepInCrLfLines) {
    GuiTest::SharedApplication();
    QFile file(QStringLiteral(":/Resources/Stylesheet/spectrum_light.csv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The CRLF count equals the bare LF count on the next line, which proves that every line ends
    // in CRLF and none in a lone LF.
    EXPECT_EQ(bytes.count("\r\n"), 386);
    EXPECT_EQ(bytes.count('\n'), 386);
    const char* hues[] = {"blue", "red", "orange", "yellow", "chartreuse", "celery", "green",
                          "seafoam", "cyan", "indigo", "purple", "fuchsia", "magenta"};
    // Thirteen hues times fourteen steps (100 to 1400) gives 182 tokens. Each must expand to
    // exactly "rgb(r, g, b)"; a missing token expands to "" and fails the match.
    for (const char* hue : hues) {
        for (int step = 100; step <= 1400; step += 100) {
            const QString token = QStringLiteral("--spectrum-%1-%2").arg(QString::fromLatin1(hue)).arg(step);
            const QString value = Gui::expandStyleSheet(QStringLiteral("var(%1)").arg(token));
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^rgb\\(\\d+, \\d+, \\d+\\)$")).match(value).hasMatch())
                << token.toStdString() << " = " << value.toStdString();
        }
    }
}

TEST(StyleSheets, ApplicationSheetIsTheTypographyFollowedByTheWidgets) {
    GuiTest::SharedApplication();
    const QString typography = Gui::TypographyStyleSheet();
    const QString application = Gui::ApplicationStyleSheet();
    ASSERT_FALSE(typography.isEmpty());
    EXPECT_TRUE(typography.startsWith(QStringLiteral("* {")));
    EXPECT_TRUE(typography.contains(QStringLiteral("background-color: rgb(248, 248, 248);")));
    // The typography sheet is a prefix of the application sheet, so widget rules that follow it
    // can override its "* {" defaults.
    EXPECT_TRUE(application.startsWith(typography));
    EXPECT_TRUE(application.contains(QStringLiteral("Gui--SpectrumActionButton")));
    // After expansion no reference may survive anywhere in the assembled text.
    EXPECT_FALSE(application.contains(QStringLiteral("var(")));
    // Cached: the same text again.
    EXPECT_EQ(Gui::ApplicationStyleSheet(), application);
}

// The margin answer depends on the widget passed: a dialog gets 32 on each side, while a nested
// widget or no widget gets 0.
TEST(SpectrumStyle, AnswersMarginsOnlyForDialogsAndJumpsSlidersOnEveryButton) {
    GuiTest::SharedApplication();
    const std::unique_ptr<QStyle> style(Gui::CreateSpectrumStyle());
    EXPECT_EQ(style->objectName(), QStringLiteral("SpectrumStyle"));
    // The application's style (behind the style sheet) gives the layouts their margins.
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* inner = new QWidget(&dialog);
    auto* innerLayout = new QVBoxLayout(inner);
    layout->addWidget(inner);
    EXPECT_EQ(layout->contentsMargins(), QMargins(32, 32, 32, 32));
    EXPECT_EQ(innerLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    // With a null widget the style answers 0, the same as for an inner widget, so only dialogs
    // receive margins.
    EXPECT_EQ(style->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, nullptr), 0);
    EXPECT_EQ(style->pixelMetric(QStyle::PM_LayoutBottomMargin, nullptr, &dialog), 32);
    EXPECT_EQ(style->pixelMetric(QStyle::PM_LayoutTopMargin, nullptr, inner), 0);
    // The hint is a Qt::MouseButtons mask; 7 is Left (1) | Right (2) | Middle (4), so a click with
    // any of these moves the slider straight to the clicked position.
    EXPECT_EQ(style->styleHint(QStyle::SH_Slider_AbsoluteSetButtons), 7);
}

}  // namespace
