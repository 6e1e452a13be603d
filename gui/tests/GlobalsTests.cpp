/*
 * Tests shell-wide constants and small widget helpers: unit name and unit type tables that must
 * line up index by index, the six compass views, the error box, the info button of a dock title
 * bar, and the side panel dock and separator builders. Widget tests first call SharedApplication,
 * so the style, font and icons are set up as at start-up. Modal boxes are answered from a
 * zero-delay timer, which fires only once the box's own event loop is running.
 */
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QMessageBox>
#include <QTest>

#include "GuiTestSupport.h"
#include "gui/kit/Globals.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/kit/WidgetKit.h"

namespace {

TEST(GuiGlobals, UnitNamesAndTypesMatchPositionByPosition) {
    ASSERT_EQ(Gui::LengthUnitNames.size(), 9);
    ASSERT_EQ(Gui::LengthUnitTypes.size(), 9);
    // Index 0 holds the name that needs a non-Latin-1 character (U+03BC), so it is checked on its
    // own, outside the rows table.
    EXPECT_EQ(Gui::LengthUnitNames[0], QString(QChar(0x03BC)) + QStringLiteral("m"));
    const std::pair<const char*, Base::LengthUnitType> rows[] = {
        {"mm", Base::MM},  {"cm", Base::CM},     {"dm", Base::DM},     {"m", Base::M},
        {"line", Base::Line}, {"inch", Base::Inch}, {"foot", Base::Foot}, {"yard", Base::Yard}};
    EXPECT_EQ(Gui::LengthUnitTypes[0], Base::uM);
    // Row i is compared with index i + 1; for example rows[3], "m", must sit at LengthUnitNames[4]
    // and LengthUnitTypes[4].
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(rows[i].first);
        EXPECT_EQ(Gui::LengthUnitNames[i + 1], QString::fromLatin1(rows[i].first));
        EXPECT_EQ(Gui::LengthUnitTypes[i + 1], rows[i].second);
    }
    EXPECT_EQ(Gui::TrackingTimeFormat, QStringLiteral("HH:mm:ss (dd/MM/yyyy)"));
    // The test requires a null QString, which is stricter than an empty one.
    EXPECT_TRUE(Gui::LastMaterialsConfigFolder.isNull());
}

TEST(GuiGlobals, CompassViewsPairDigitsAndAltByAxis) {
    const char* shortcuts[] = {"Alt+1", "1", "Alt+2", "2", "3", "Alt+3"};
    const char* labels[] = {"X", "-X", "Y", "-Y", "Z", "-Z"};
    // Rows come in axis pairs, so row / 2 gives the axis and row % 2 the negative flag. For
    // example, row 3 is "-Y": axis 1, negative, with tip[1] equal to -1. The shortcut pattern
    // flips for Z: plain "3" is +Z and Alt+3 is -Z.
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(labels[row]);
        const Gui::CompassView& view = Gui::CompassViews[row];
        EXPECT_EQ(view.label, QString::fromLatin1(labels[row]));
        EXPECT_EQ(view.shortcut, QKeySequence(QString::fromLatin1(shortcuts[row])));
        EXPECT_EQ(view.axis, row / 2);
        EXPECT_EQ(view.negative, row % 2);
        EXPECT_EQ(view.tip[view.axis], row % 2 == 0 ? 1.0f : -1.0f);
        EXPECT_EQ(view.tip[3], 1.0f);
    }
}

TEST(GuiUtilities, ErrorBoxIsAtLeast500PixelsWide) {
    GuiTest::SharedApplication();
    QWidget parent;
    int width = 0;
    QString informative;
    // ShowErrorMessage blocks in the box's modal loop, so the probe runs from a zero timer inside
    // that loop. It reads the width while the box is shown and clicks Ok to let the call return. A
    // failed ASSERT here leaves only the lambda.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        width = box->width();
        informative = box->informativeText();
        box->button(QMessageBox::Ok)->click();
    });
    Gui::ShowErrorMessage(&parent, QStringLiteral("Slicing error"), QStringLiteral("Failed"),
                          QStringLiteral("disk full"));
    EXPECT_GE(width, 500);
    EXPECT_EQ(informative, QStringLiteral("disk full"));
}

// A minimal dock that supplies the text the info button shows.
class InfoDock : public Gui::DockWidgetWithInfo {
public:
    QString InfoText() const override { return QStringLiteral("<b>Explains</b> the panel."); }
};

TEST(WidgetKit, InfoButtonKeepsOneInfoBoxAtATime) {
    GuiTest::SharedApplication();
    InfoDock dock;
    dock.TitleBar()->SetTitle(QStringLiteral("Scene"));
    dock.ConnectSignals();
    dock.SetTexts();
    auto* button = dock.findChild<Gui::SpectrumActionButton*>(QStringLiteral("TitleBarInfoButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->toolTip().contains(QStringLiteral("white-space:pre")));
    // Both clicks return at once, so the box is opened without a nested loop and stays a child of
    // the dock. The second click must not add a second box.
    button->click();
    button->click();
    QList<QMessageBox*> boxes = dock.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->windowTitle(), QStringLiteral("Info: Scene"));
    EXPECT_EQ(boxes[0]->text(), dock.InfoText());
    // Releases any keyboard grab the box holds, so the grab does not reach later tests.
    boxes[0]->releaseKeyboard();
    boxes[0]->button(QMessageBox::Ok)->click();
    // Ok schedules the box for deferred deletion. Flushing DeferredDelete removes it from the
    // dock's children without running an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dock.findChildren<QMessageBox*>().isEmpty());
    // The box title is taken at click time, so a renamed panel shows its new title.
    dock.TitleBar()->SetTitle(QStringLiteral("Scene explorer"));
    button->click();
    boxes = dock.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->windowTitle(), QStringLiteral("Info: Scene explorer"));
    boxes[0]->releaseKeyboard();
}

TEST(GuiUtilities, SidePanelPieces) {
    GuiTest::SharedApplication();
    // Handed to the dock as its widget, which parents it, so deleting the dock also deletes the
    // content.
    auto* content = new QWidget();
    const std::unique_ptr<QDockWidget> dock(Gui::MakeSidePanelDock(content, QStringLiteral("SliceSidePanelDock")));
    EXPECT_EQ(dock->objectName(), QStringLiteral("SliceSidePanelDock"));
    EXPECT_EQ(dock->features(), QDockWidget::NoDockWidgetFeatures);
    EXPECT_EQ(dock->widget(), content);
    EXPECT_EQ(dock->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    const std::unique_ptr<QWidget> separator(Gui::MakeSidePanelSeparator());
    EXPECT_EQ(separator->objectName(), QStringLiteral("DockSideSectionSeparator"));
    EXPECT_EQ(separator->property("class").toString(), QStringLiteral("side-panel-separator"));
    // The separator is a line at most 2 pixels high.
    EXPECT_EQ(separator->maximumHeight(), 2);
}

}  // namespace
