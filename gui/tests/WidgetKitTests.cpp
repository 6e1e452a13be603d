/*
 * Tests the kit's widgets and text helpers against one shared application, which each widget test
 * obtains first through GuiTest::SharedApplication while the pure functions are called without it.
 * Widgets are driven by synthetic key, mouse, wheel and resize events sent straight to them, and
 * results are read back from properties, signal spies, style sheets and a static render counter.
 * Two helpers build event sequences as a window system delivers them, a double click with a clock
 * that keeps rising across calls and a single wheel notch, and a third asks the slider's style
 * where its handle is drawn. State that crosses tests includes the application, the global pixmap
 * cache, which the progress circle test clears first, and the double-click clock.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmapCache>
#include <QResizeEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOption>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTreeWidgetItem>
#include <QWheelEvent>
#include <cmath>
#include <limits>

#include "GuiTestSupport.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/SpectrumProgressCircle.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/kit/StyleSheet.h"
#include "gui/kit/WidgetKit.h"

namespace {

// By default the button shows text only with 18 × 18 icons. Once text sits beside the icon the
// action's text gets two leading spaces, added once even when the style is set twice and again
// when the action's text changes; the style is also mirrored into the ToolButtonStyle property,
// and IsQuiet reads the Quiet property.
TEST(SpectrumActionButton, PrefixesTextBesideIconsAndKeepsThePrefix) {
    GuiTest::SharedApplication();
    Gui::SpectrumActionButton button;
    EXPECT_EQ(button.toolButtonStyle(), Qt::ToolButtonTextOnly);
    EXPECT_EQ(button.iconSize(), QSize(18, 18));
    QAction action(QStringLiteral("Slice"));
    button.setDefaultAction(&action);
    button.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(button.text(), QStringLiteral("  Slice"));
    button.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(button.text(), QStringLiteral("  Slice"));
    action.setText(QStringLiteral("Export"));
    EXPECT_EQ(button.text(), QStringLiteral("  Export"));
    EXPECT_EQ(button.property("ToolButtonStyle").toInt(), int(Qt::ToolButtonTextBesideIcon));
    button.setProperty("Quiet", true);
    EXPECT_TRUE(button.IsQuiet());
}

// Return acts like a mouse press: the key press sets the button down and emits pressed, an
// auto-repeated press (last constructor argument true) emits nothing more, and the release emits
// clicked and lifts the button.
TEST(SpectrumActionButton, ReturnPressesAndReleasesClick) {
    GuiTest::SharedApplication();
    Gui::SpectrumActionButton button;
    QSignalSpy pressed(&button, &QAbstractButton::pressed);
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&button, &press);
    EXPECT_TRUE(button.isDown());
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(clicked.count(), 0);
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(&button, &repeated);
    EXPECT_EQ(pressed.count(), 1);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&button, &release);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_FALSE(button.isDown());
}

// An icon set on the button itself wins over the action's icon: the cache key, which identifies
// the icon's contents, stays the same after the action's icon changes, while the action's text
// still reaches the button.
TEST(SpectrumToolButton, KeepsItsIconWhenTheActionChanges) {
    GuiTest::SharedApplication();
    Gui::SpectrumToolButton button;
    QAction action;
    action.setIcon(Gui::GetIcon(QStringLiteral("add")));
    button.setDefaultAction(&action);
    button.setIcon(Gui::GetIcon(QStringLiteral("close")));
    const qint64 kept = button.icon().cacheKey();
    action.setIcon(Gui::GetIcon(QStringLiteral("cancel")));
    action.setText(QStringLiteral("changed"));
    EXPECT_EQ(button.icon().cacheKey(), kept);
    EXPECT_EQ(button.text(), QStringLiteral("changed"));
}

// The margin is the fill value's share of the range times the width, kept between 0 and the width:
// -100..100 with fill 0 on 200 pixels gives 100 / 200 × 200 = 100; -50..50 with fill 25 on 300
// gives 75 / 100 × 300 = 225; 0..3 with fill 1 on 100 gives 33. An empty range (5..5) or an
// inverted one (10..0) gives 0, and fills past either end give the width or 0.
TEST(SpectrumSlider, SubPageMarginStartsAtTheFillValue) {
    struct Case {
        int minimum, maximum, fillStart, width, margin;
    };
    const Case cases[] = {
        {-100, 100, 0, 200, 100}, {0, 100, 0, 200, 0},    {-50, 50, 25, 300, 225},
        {0, 3, 1, 100, 33},       {5, 5, 0, 100, 0},      {10, 0, 0, 100, 0},
        {-100, 100, 500, 200, 200}, {-100, 100, -300, 200, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::Message() << test.minimum << ".." << test.maximum << " fill "
                                          << test.fillStart << " width " << test.width);
        EXPECT_EQ(Gui::SpectrumSlider::SubPageMargin(test.minimum, test.maximum, test.fillStart, test.width),
                  test.margin);
    }
}

// A double click as the window system delivers it: press, release, press, double click, release,
// 10 ms apart; one second after the previous double click.
void DoubleClick(QWidget* widget, QPoint position) {
    // The clock is static and keeps rising across calls, so each sequence's timestamps come after
    // every one already sent; within a call the five events are 10 ms apart.
    static unsigned long time = 100000;
    time += 1000;
    const QPoint global = widget->mapToGlobal(position);
    const std::pair<QEvent::Type, Qt::MouseButtons> steps[] = {
        {QEvent::MouseButtonPress, Qt::LeftButton},    {QEvent::MouseButtonRelease, Qt::NoButton},
        {QEvent::MouseButtonPress, Qt::LeftButton},    {QEvent::MouseButtonDblClick, Qt::LeftButton},
        {QEvent::MouseButtonRelease, Qt::NoButton}};
    for (const auto& [type, buttons] : steps) {
        QMouseEvent event(type, position, global, Qt::LeftButton, buttons, Qt::NoModifier);
        event.setTimestamp(time += 10);
        QApplication::sendEvent(widget, &event);
    }
}

// Fills a slider style option from the slider's current range, position and value and asks the
// slider's own style for the handle rectangle, so the point is where that style draws the handle
// whatever the widget's size or style.
QPoint HandleCentre(SpectrumSliderWidget* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.orientation = Qt::Horizontal;
    option.subControls = QStyle::SC_All;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

// With range -100..100 and fill start 10: a double click on the groove 3 pixels from the right end
// moves the value past 80 and leaves it there; a double click on the handle returns the value and
// its label to 10; a groove double click near the left end right after that still only jumps, past
// -80.
TEST(SpectrumSlider, DoubleClickOnTheHandleReturnsToTheFillStart) {
    GuiTest::SharedApplication();
    Gui::SpectrumSlider slider;
    slider.resize(200, 60);
    slider.Slider()->setRange(-100, 100);
    slider.setFillStart(10);
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    // The value label is found by its object name and must follow every value change.
    auto* valueLabel = slider.findChild<QLabel*>(QStringLiteral("SpectrumSliderValueLabel"));
    // A double click on the groove away from the handle jumps there with the first press and
    // stays there.
    const int y = HandleCentre(slider.Slider()).y();
    DoubleClick(slider.Slider(), QPoint(slider.Slider()->width() - 3, y));
    EXPECT_GT(slider.Value(), 80);
    slider.SetValue(60);
    EXPECT_EQ(valueLabel->text(), QStringLiteral("60"));
    DoubleClick(slider.Slider(), HandleCentre(slider.Slider()));
    EXPECT_EQ(slider.Value(), 10);
    EXPECT_EQ(valueLabel->text(), QStringLiteral("10"));
    // Right after a handle double click, a double click on the groove still only jumps.
    DoubleClick(slider.Slider(), QPoint(3, y));
    EXPECT_LT(slider.Value(), -80);
}

// Angles are in sixteenths of a degree: the arc starts at 1440 (90 × 16) and a full turn spans
// -5760. 50 of 100 gives half a turn, -2880; 1 of 3 gives a third, -1920; 150 of 100 is held at a
// full turn. With maximum 0 the arc follows the animation: start 1440 - 16 × infiniteStart, span
// -16 × (infiniteStop - infiniteStart), so 300 and 330 give -3360 and -480.
TEST(SpectrumProgressCircle, ArcAnglesFollowValueOrTheTurningAnimations) {
    GuiTest::SharedApplication();
    struct Case {
        int maximum, visibleValue, start, span;
    };
    const Case cases[] = {
        {100, 50, 1440, -2880}, {100, 150, 1440, -5760}, {100, 0, 1440, 0},
        {3, 1, 1440, -1920},    {0, 0, 1440, -1440},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::Message() << test.visibleValue << " of " << test.maximum);
        Gui::SpectrumProgressCircle circle;
        circle.SetMaximum(test.maximum);
        circle.setProperty("visibleValue", test.visibleValue);
        if (test.maximum == 0) {
            circle.setProperty("infiniteStart", 0.0);
            circle.setProperty("infiniteStop", 90.0);
        }
        EXPECT_EQ(circle.arcAngles(), std::make_pair(test.start, test.span));
    }
    Gui::SpectrumProgressCircle circle;
    circle.SetMaximum(0);
    circle.setProperty("infiniteStart", 300.0);
    circle.setProperty("infiniteStop", 330.0);
    EXPECT_EQ(circle.arcAngles(), std::make_pair(-3360, -480));
}

// A negative maximum is held at 0, and the first SetValue(-5) emits nothing. SetValue(50) changes
// Value at once and emits ValueChanged once, while VisibleValue animates toward it; the arc
// follows VisibleValue, so it is checked only after the wait.
TEST(SpectrumProgressCircle, ClampsAndAnimatesValues) {
    GuiTest::SharedApplication();
    Gui::SpectrumProgressCircle circle;
    QSignalSpy changed(&circle, &Gui::SpectrumProgressCircle::ValueChanged);
    circle.SetValue(-5);
    EXPECT_EQ(changed.count(), 0);
    circle.SetMaximum(-3);
    EXPECT_EQ(circle.Maximum(), 0);
    circle.SetMaximum(100);
    circle.SetValue(50);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(circle.Value(), 50);
    // The animation reaches the value (after 250 ms, or more on a busy machine).
    EXPECT_TRUE(QTest::qWaitFor([&] { return circle.VisibleValue() == 50; }, 60000));
    EXPECT_EQ(circle.arcAngles(), std::make_pair(1440, -2880));
}

// The pixmap is a square on the widget's shorter side, 30 of 40 × 30, scaled by the screen's pixel
// ratio. The cache is cleared first so an image from an earlier test cannot save a render; the
// same option then renders once, and a checked state, which changes the key, renders again.
TEST(SpectrumProgressCircle, OneRenderPerKeyAndCentredSquare) {
    GuiTest::SharedApplication();
    QPixmapCache::clear();
    Gui::SpectrumProgressCircle circle;
    circle.resize(40, 30);
    circle.SetMaximum(100);
    circle.setProperty("visibleValue", 25);
    const qreal ratio = circle.screen()->devicePixelRatio();
    EXPECT_EQ(circle.pixmapSize(), QSize(qRound(30 * ratio), qRound(30 * ratio)));
    QStyleOption option(1, QStyleOption::SO_Default);
    option.initFrom(&circle);
    // RenderCount is static and counts across all circles, so only differences from this value are
    // compared.
    const long before = Gui::SpectrumProgressCircle::RenderCount();
    circle.CirclePixmap(option);
    circle.CirclePixmap(option);
    EXPECT_EQ(Gui::SpectrumProgressCircle::RenderCount() - before, 1);
    QStyleOption checked = option;
    checked.state |= QStyle::State_On;
    EXPECT_NE(circle.cacheKey(checked), circle.cacheKey(option));
    circle.CirclePixmap(checked);
    EXPECT_EQ(Gui::SpectrumProgressCircle::RenderCount() - before, 2);
    // Thickness changes the key, not the image already drawn.
    circle.SetThickness(2.0);
    // The key is a comma-separated list whose sixth field follows the thickness; after
    // SetThickness(2.0) it no longer reads 4.
    EXPECT_NE(circle.cacheKey(option).split(',')[5], QStringLiteral("4"));
    const QImage image = circle.CirclePixmap(option).toImage();
    EXPECT_EQ(qAlpha(image.pixel(15, 15)), 0);  // the hole
    EXPECT_GT(qAlpha(image.pixel(15, 1)), 0);   // the ring
}

// AppendMessageListItem adds the message's first line as a list item after the prefix and any
// further non-empty lines as a nested list inside that item; empty lines are dropped, and a
// message of line breaks only leaves the prefix unchanged. Tool tips are wrapped in a table cell,
// justified at width 240 or kept on one line; an empty shortcut leaves the tip as it is, otherwise
// the typography style sheet and the bracketed key sequence are added. Break opportunities are
// zero-width spaces (U+200B) between characters.
TEST(GuiUtilities, RichTextPieces) {
    GuiTest::SharedApplication();
    const QString outerItem = QStringLiteral("<ul style=\"margin-left:20px; margin-top:0; margin-bottom:0; -qt-list-indent: 0;\">");
    struct Case {
        std::string message;
        QString expected;
    };
    const Case cases[] = {
        {"A", QStringLiteral("P<li>A</li>")},
        {"A\nB\nC", QStringLiteral("P<li>A") + outerItem + QStringLiteral("<li>B</li><li>C</li></ul></li>")},
        {"\n\n", QStringLiteral("P")},
        {"A\n\nB", QStringLiteral("P<li>A") + outerItem + QStringLiteral("<li>B</li></ul></li>")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.message);
        EXPECT_EQ(Gui::AppendMessageListItem(QStringLiteral("P"), test.message), test.expected);
    }
    EXPECT_EQ(Gui::WrapToolTipText(QStringLiteral("T"), false),
              QStringLiteral("<td><p style=\"white-space:pre; margin:0;\">T</p></td>"));
    EXPECT_EQ(Gui::WrapToolTipText(QStringLiteral("T"), true), QStringLiteral("<td align=\"justify\" width=240>T</td>"));
    EXPECT_EQ(Gui::AppendShortcutToToolTip(QKeySequence(), QStringLiteral("Save")), QStringLiteral("Save"));
    EXPECT_EQ(Gui::AppendShortcutToToolTip(QKeySequence(QStringLiteral("Ctrl+S")), QStringLiteral("Save")),
              QStringLiteral("<style>") + Gui::TypographyStyleSheet() +
                  QStringLiteral("</style>Save <kbd>[<tt>Ctrl+S</tt>]</kbd>"));
    EXPECT_EQ(Gui::InsertBreakOpportunities(QString()), QString());
    EXPECT_EQ(Gui::InsertBreakOpportunities(QStringLiteral("a")), QStringLiteral("a"));
    EXPECT_EQ(Gui::InsertBreakOpportunities(QStringLiteral("ab")), QStringLiteral("a") + QChar(0x200B) + QStringLiteral("b"));
    // The view's bytes must decode exactly as QString::fromUtf8 decodes them.
    EXPECT_EQ(Gui::QStringFromUtf8View("\xCE\xBCm"), QString::fromUtf8("\xCE\xBCm"));
}

// Text from files is shown within a bound, cut before a whole character with an ellipsis; the
// UTF-8 form gives what the decoded text gives.
TEST(GuiUtilities, ShownTextIsBoundedAndCutAtAWholeCharacter) {
    // The bound counts UTF-16 units including the ellipsis, and the cut keeps whole characters:
    // "abcdef" at 5 gives four letters and the ellipsis, while a surrogate pair or a letter with
    // its combining mark that would straddle the cut is dropped whole. A cluster longer than the
    // bound is cut inside it (a and three marks), and three pairs at bound 4 leave one, since two
    // would leave no room for the ellipsis. The UTF-8 overload must agree, and IsShownCut is true
    // exactly when the text changed.
    const QChar ellipsis(0x2026);
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");   // a surrogate pair
    const QString accented = QStringLiteral("e") + QChar(0x0301);  // a letter and its mark
    struct Case {
        const char* what;
        QString text;
        int bound;
        QString expected;
    };
    const Case cases[] = {
        {"fits", QStringLiteral("abcde"), 5, QStringLiteral("abcde")},
        {"one over", QStringLiteral("abcdef"), 5, QStringLiteral("abcd") + ellipsis},
        {"pair at the cut", QStringLiteral("abc") + emoji + QStringLiteral("xyz"), 5,
         QStringLiteral("abc") + ellipsis},
        {"pair before the cut", QStringLiteral("ab") + emoji + QStringLiteral("xyz"), 5,
         QStringLiteral("ab") + emoji + ellipsis},
        {"mark after the cut", QStringLiteral("abc") + accented + QStringLiteral("xyz"), 5,
         QStringLiteral("abc") + ellipsis},
        {"one long cluster", QStringLiteral("a") + QString(8, QChar(0x0301)), 5,
         QStringLiteral("a") + QString(3, QChar(0x0301)) + ellipsis},
        {"pairs only", emoji + emoji + emoji, 4, emoji + ellipsis},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(Gui::ShownText(test.text, test.bound), test.expected);
        const std::string utf8 = test.text.toStdString();
        EXPECT_EQ(Gui::ShownText(std::string_view(utf8), test.bound), test.expected);
        EXPECT_EQ(Gui::IsShownCut(utf8, test.bound), test.expected != test.text);
    }
    // Megabytes of multi-byte text: the default bound, the piece a prefix of the text.
    std::string text(3u << 20, 'x');
    for (std::size_t i = 0; i < text.size(); i += 7) text.replace(i, 2, "\xC3\xA9");
    const QString whole = QString::fromStdString(text);
    const QString shown = Gui::ShownText(std::string_view(text));
    EXPECT_EQ(shown.size(), Gui::kShownTextCharacters);
    EXPECT_TRUE(shown.endsWith(ellipsis));
    EXPECT_TRUE(whole.startsWith(shown.chopped(1)));
    EXPECT_EQ(Gui::ShownText(whole), shown);
    EXPECT_TRUE(Gui::IsShownCut(text));
}

// Builds the longest run of words whose width in the widget's font is at most 240 pixels; that
// text needs no justifying and one more word makes it need it, so the limit is 240 pixels measured
// in that font.
TEST(GuiUtilities, ToolTipJustifiesByTheWidgetsFont) {
    GuiTest::SharedApplication();
    QWidget widget;
    const QFontMetrics metrics(widget.font());
    QString text = QStringLiteral("word");
    while (metrics.horizontalAdvance(text + QStringLiteral(" word")) <= 240) text += QStringLiteral(" word");
    EXPECT_FALSE(Gui::ToolTipNeedsJustifying(&widget, text));
    EXPECT_TRUE(Gui::ToolTipNeedsJustifying(&widget, text + QStringLiteral(" word")));
}

// Each scale factor below 0.001, whether zero, negative or NaN, becomes 0.001; 0.001 and larger
// stay. Node ids come from the Qt::UserRole data: an int or a numeric string converts, anything
// else gives 0; tree items are read from column 0.
TEST(GuiUtilities, ScaleClampsAndNodeIds) {
    struct Case {
        Eigen::Vector3f in, out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {{0, -2, 5}, {0.001f, 0.001f, 5}},
        {{nan, 0.0005f, 0.001f}, {0.001f, 0.001f, 0.001f}},
        {{1, 2, 3}, {1, 2, 3}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(Gui::ClampScaleFactors(test.in), test.out);
    }
    QStandardItemModel model(3, 1);
    model.setData(model.index(0, 0), 42, Qt::UserRole);
    model.setData(model.index(1, 0), QStringLiteral("17"), Qt::UserRole);
    model.setData(model.index(2, 0), QStringLiteral("node"), Qt::UserRole);
    EXPECT_EQ(Gui::NodeIdFromIndex(model.index(0, 0)), 42u);
    EXPECT_EQ(Gui::NodeIdFromIndex(model.index(1, 0)), 17u);
    EXPECT_EQ(Gui::NodeIdFromIndex(model.index(2, 0)), 0u);
    QTreeWidgetItem item;
    item.setData(0, Qt::UserRole, 7);
    EXPECT_EQ(Gui::NodeIdFromTreeItem(&item), 7u);
}

// A wheel notch over the widget; whether the widget took it.
bool Wheel(QWidget* widget, Qt::KeyboardModifiers modifiers) {
    // A new event starts accepted, so the result is false only when a handler ignored it; 120 is
    // one notch.
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

// The spin box and combo box ignore a plain wheel while another widget has focus. Ctrl+wheel steps
// the spin box by one single step, 5 to 6, and switches its focus policy from StrongFocus to
// WheelFocus, after which a plain wheel works too; a WheelEventIgnoreFilter then blocks it again.
TEST(GuiUtilities, WheelChangesValuesOnlyWithFocusOrCtrl) {
    GuiTest::SharedApplication();
    QWidget panel;
    auto* elsewhere = new QLineEdit(&panel);
    // SpinBoxSettings fields go minimum, maximum, value, single step and the select-all flag.
    QSpinBox* box = Gui::SpinBoxSettings{0, 10, 5, 1, false}.Create(&panel);
    QComboBox* combo = Gui::CreateComboBox(&panel);
    combo->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    combo->setCurrentIndex(1);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // No window manager activates the panel, so it is made the active window here before focus is
    // set.
    QApplication::setActiveWindow(&panel);
    elsewhere->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(box->focusPolicy(), Qt::StrongFocus);
    Wheel(box, Qt::NoModifier);
    Wheel(combo, Qt::NoModifier);
    EXPECT_EQ(box->value(), 5);
    EXPECT_EQ(combo->currentIndex(), 1);
    Wheel(box, Qt::ControlModifier);
    EXPECT_EQ(box->value(), 6);  // one single step, as without Ctrl
    EXPECT_EQ(box->focusPolicy(), Qt::WheelFocus);
    Wheel(box, Qt::NoModifier);
    EXPECT_EQ(box->value(), 7);
    Gui::WheelEventIgnoreFilter ignore(box);
    box->installEventFilter(&ignore);
    Wheel(box, Qt::NoModifier);
    EXPECT_EQ(box->value(), 7);
}

// DoubleSpinBoxSettings fields go minimum, maximum, value, single step, decimals and select-all.
// The value 0.12345 comes out 0.12 although 4 decimals are asked for, since QDoubleSpinBox rounds
// to its default 2 decimals when the value is set. A value over the maximum, 20 for 0..10, is
// clamped to 10; the select-all flag picks the select-all subclass with its named line edit.
TEST(WidgetKit, SpinBoxFactories) {
    GuiTest::SharedApplication();
    QWidget parent;
    QDoubleSpinBox* plain = Gui::DoubleSpinBoxSettings{-1, 1, 0.12345, 0.5, 4, false}.Create(&parent);
    EXPECT_EQ(plain->value(), 0.12);  // the value comes before the decimals
    EXPECT_EQ(plain->decimals(), 4);
    EXPECT_EQ(plain->singleStep(), 0.5);
    EXPECT_EQ(plain->parent(), &parent);
    EXPECT_EQ(plain->metaObject()->className(), std::string("QDoubleSpinBox"));
    QDoubleSpinBox* selecting = Gui::DoubleSpinBoxSettings{0, 10, 3, 1, 1, true}.Create(&parent);
    EXPECT_EQ(selecting->metaObject()->className(), std::string("Gui::SelectAllDoubleSpinBox"));
    EXPECT_NE(selecting->findChild<QLineEdit*>(QStringLiteral("SelectAllDoubleSpinBoxLineEdit")), nullptr);
    QSpinBox* spin = Gui::SpinBoxSettings{0, 10, 20, 2, true}.Create(&parent);
    EXPECT_EQ(spin->value(), 10);
    EXPECT_EQ(spin->singleStep(), 2);
    EXPECT_NE(spin->findChild<QLineEdit*>(QStringLiteral("SelectAllSpinBoxLineEdit")), nullptr);
}

// The resize event is sent by hand because a hidden widget only gets its resize event when shown.
// Eliding uses the label's width less 2 pixels, 98 for 100, in the label's font, with the ellipsis
// on the elided side; ElideNone brings the whole text back.
TEST(WidgetKit, ElidedLabelElidesToItsWidthInItsFont) {
    GuiTest::SharedApplication();
    const QString text = QStringLiteral("A rather long file name that cannot fit into a narrow label.3mf");
    Gui::ElidedLabel label(text);
    EXPECT_EQ(label.text(), text);
    label.resize(100, 20);
    QResizeEvent resize(QSize(100, 20), QSize());
    QApplication::sendEvent(&label, &resize);
    const QFontMetrics metrics(label.font());
    EXPECT_EQ(label.text(), metrics.elidedText(text, Qt::ElideRight, 98));
    EXPECT_LE(metrics.horizontalAdvance(label.text()), 98);
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026)));
    label.SetElideMode(Qt::ElideNone);
    EXPECT_EQ(label.text(), text);
    label.SetElideMode(Qt::ElideLeft);
    EXPECT_TRUE(label.text().startsWith(QChar(0x2026)));
}

// Accepts only the exact text ok; everything else is Intermediate, never Invalid.
class IntermediateUnlessAcceptable : public Gui::SpectrumValidator {
public:
    using SpectrumValidator::SpectrumValidator;
    State validateImpl(QString& input, int&) const override {
        return input == QStringLiteral("ok") ? Acceptable : Intermediate;
    }
};

// With a widget parent, an Intermediate result sets the parent's class property to invalid,
// replacing the value that was there, and an Acceptable one clears it to an empty string; without
// a widget parent validation still works and marks nothing.
TEST(WidgetKit, ValidatorMarksItsLineEdit) {
    GuiTest::SharedApplication();
    QLineEdit edit;
    edit.setProperty("class", QStringLiteral("other"));
    auto* validator = new IntermediateUnlessAcceptable(&edit);
    edit.setValidator(validator);
    QString text = QStringLiteral("o");
    int position = 1;
    EXPECT_EQ(validator->validate(text, position), QValidator::Intermediate);
    EXPECT_EQ(edit.property("class").toString(), QStringLiteral("invalid"));
    text = QStringLiteral("ok");
    EXPECT_EQ(validator->validate(text, position), QValidator::Acceptable);
    EXPECT_EQ(edit.property("class").toString(), QString());
    // Without a widget as parent nothing is marked.
    IntermediateUnlessAcceptable orphan;
    EXPECT_EQ(orphan.validate(text, position), QValidator::Acceptable);
}

// SetColor emits ColorChanged and rewrites the style sheet only when the colour changes: red gets
// background #ff0000 and a border at half of each channel, #7f0000 (255 / 2 = 127); setting red
// again keeps a style sheet set by hand.
TEST(WidgetKit, ColourButtonSignalsOnlyChanges) {
    GuiTest::SharedApplication();
    Gui::SelectColorPushButton button;
    QSignalSpy changed(&button, &Gui::SelectColorPushButton::ColorChanged);
    button.SetColor(Qt::red);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(button.styleSheet(),
              QStringLiteral("background-color: #ff0000;border: 1px solid #7f0000;border-radius: 2px;"));
    button.setStyleSheet(QStringLiteral("kept"));
    button.SetColor(Qt::red);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(button.styleSheet(), QStringLiteral("kept"));
}

// The first click into the unfocused edit selects all of its text; a second click while it has
// focus leaves nothing selected.
TEST(WidgetKit, SelectAllLineEditSelectsOnTheFirstClickOnly) {
    GuiTest::SharedApplication();
    Gui::SelectAllLineEdit edit;
    edit.setText(QStringLiteral("12.5"));
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    QTest::mouseClick(&edit, Qt::LeftButton, Qt::NoModifier, QPoint(3, edit.height() / 2));
    EXPECT_EQ(edit.selectedText(), QStringLiteral("12.5"));
    QTest::mouseClick(&edit, Qt::LeftButton, Qt::NoModifier, QPoint(3, edit.height() / 2));
    EXPECT_EQ(edit.selectedText(), QString());
}

}  // namespace
