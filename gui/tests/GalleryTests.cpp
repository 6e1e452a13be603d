// Draws every registry icon in every mode and state, and the kit's widgets, into PNG files for
// people to look at (build/<dir>/screenshots); the checks here only make sure something was drawn.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmapCache>
#include <QStyleOption>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "GuiTestSupport.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SpectrumProgressCircle.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/kit/WidgetKit.h"

namespace {

// Under the build directory named by LUMETRA_BINARY_DIR. create_directories does nothing when the
// folder already exists.
std::filesystem::path ScreenshotFolder() {
    const std::filesystem::path folder = std::filesystem::path(LUMETRA_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    return folder;
}

// Each icon gets a 230 px label followed by 8 cells of 28 px (2 states times 4 modes), with 4
// icons per row. A row is 4 × (230 + 224) = 1816 px wide.
TEST(Gallery, EveryIconInEveryModeAndState) {
    GuiTest::SharedApplication();
    QStringList names = Gui::Icons.keys();
    // Sorted so every icon keeps the same place in the image from run to run.
    std::sort(names.begin(), names.end());
    const QIcon::Mode modes[] = {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected};
    const QIcon::State states[] = {QIcon::Off, QIcon::On};
    const int cell = 28;
    const int columnsPerIcon = 8;
    const int iconsPerRow = 4;
    const int labelWidth = 230;
    // Rounds up, so 10 names make (10 + 3) / 4 = 3 rows.
    const int rows = (static_cast<int>(names.size()) + iconsPerRow - 1) / iconsPerRow;
    QImage image(iconsPerRow * (labelWidth + columnsPerIcon * cell), rows * cell, QImage::Format_ARGB32);
    // A blue backdrop under state On, as the style sheet puts checked buttons and menu highlights.
    image.fill(QColor(248, 248, 248));
    QPainter painter(&image);
    QFont font = QApplication::font();
    font.setPixelSize(12);
    painter.setFont(font);
    for (int i = 0; i < names.size(); ++i) {
        // Icon 5, for example, lands in column 1 and row 1, at x0 = 454 and y0 = 28.
        const int x0 = (i % iconsPerRow) * (labelWidth + columnsPerIcon * cell);
        const int y0 = (i / iconsPerRow) * cell;
        painter.setPen(QColor(34, 34, 34));
        painter.drawText(QRect(x0 + 4, y0, labelWidth - 8, cell), Qt::AlignVCenter | Qt::AlignRight, names[i]);
        int column = 0;
        for (const QIcon::State state : states) {
            for (const QIcon::Mode mode : modes) {
                const QRect rect(x0 + labelWidth + column * cell, y0, cell, cell);
                // The 1 px inset leaves a gap between cells. The icon itself gets the inner 20 ×
                // 20 px after a 4 px inset.
                painter.fillRect(rect.adjusted(1, 1, -1, -1),
                                 state == QIcon::On ? QColor(2, 101, 220) : QColor(230, 230, 230));
                Gui::GetIcon(names[i]).paint(&painter, rect.adjusted(4, 4, -4, -4), Qt::AlignCenter, mode, state);
                ++column;
            }
        }
    }
    painter.end();
    // The platform name prefixes the file, so runs on different platforms write separate images.
    EXPECT_TRUE(image.save(QString::fromStdString((ScreenshotFolder() / (QGuiApplication::platformName().toStdString() + "-icon-gallery.png")).string())));
}

// Builds one panel holding a sample of the kit's widgets, waits for their animations, then saves
// the panel together with a later frame of the spinning circle.
TEST(Gallery, KitWidgetsAndProgressCircles) {
    GuiTest::SharedApplication();
    QWidget panel;
    panel.setObjectName(QStringLiteral("GalleryPanel"));
    // Every widget and layout is parented to the panel, so all of them are freed when the panel
    // leaves scope.
    auto* layout = new QVBoxLayout(&panel);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* buttons = new QHBoxLayout();
    auto* plain = new Gui::SpectrumActionButton(&panel);
    plain->SetText(QStringLiteral("Action"));
    plain->SetQuiet(false);
    auto* beside = new Gui::SpectrumActionButton(&panel);
    beside->setIcon(Gui::GetIcon(QStringLiteral("add")));
    beside->SetText(QStringLiteral("Add material"));
    beside->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    beside->SetQuiet(false);
    auto* iconOnly = Gui::MakeActionButton(QStringLiteral("GalleryInfo"), QStringLiteral("info"), &panel);
    auto* tool = new Gui::SpectrumToolButton(&panel);
    tool->setIcon(Gui::GetIcon(QStringLiteral("rotate")));
    tool->setCheckable(true);
    tool->setChecked(true);
    auto* toolOff = new Gui::SpectrumToolButton(&panel);
    toolOff->setIcon(Gui::GetIcon(QStringLiteral("scale")));
    // The buttons appear left to right in this order, with the stretch pushing them to the left.
    for (QWidget* widget : std::initializer_list<QWidget*>{plain, beside, iconOnly, tool, toolOff}) buttons->addWidget(widget);
    buttons->addStretch();
    layout->addLayout(buttons);

    auto* badges = new QHBoxLayout();
    // Each badge shows its variant's name as text and also carries it as the "variant" property.
    for (const char* variant : {"neutral", "accent", "informative", "positive", "negative", "notice"}) {
        auto* badge = new Gui::SpectrumBadge(QString::fromLatin1(variant), &panel);
        badge->setProperty("variant", QString::fromLatin1(variant));
        badges->addWidget(badge);
    }
    badges->addStretch();
    layout->addLayout(badges);
    layout->addWidget(new Gui::SpectrumDivider(&panel));
    auto* required = new Gui::SpectrumFieldLabelRequired(&panel);
    required->Label()->setText(QStringLiteral("Profile name"));
    layout->addWidget(required);

    auto* slider = new Gui::SpectrumSlider(&panel);
    slider->SetText(QStringLiteral("Brightness"));
    // The range runs from -100 to 100, the fill starts at 0, and the value is 45.
    slider->Slider()->setRange(-100, 100);
    slider->setFillStart(0);
    slider->SetValue(45);
    slider->setMinimumWidth(400);
    layout->addWidget(slider);
    auto* spin = Gui::DoubleSpinBoxSettings{0, 10, 2.5, 0.1, 2, true}.Create(&panel);
    layout->addWidget(spin);
    auto* combo = Gui::CreateComboBox(&panel);
    combo->addItem(Gui::GetIcon(QStringLiteral("imageComboBox")), QStringLiteral("Texture"));
    layout->addWidget(combo);
    auto* elided = new Gui::ElidedLabel(QStringLiteral("/a/very/long/path/to/a/model/that/does/not/fit/model.3mf"), &panel);
    elided->setMaximumWidth(200);
    layout->addWidget(elided);

    auto* circles = new QHBoxLayout();
    std::vector<Gui::SpectrumProgressCircle*> determinate;
    // The five determinate circles show 0, 25, 50, 75 and 100 out of 100.
    for (const int value : {0, 25, 50, 75, 100}) {
        auto* circle = new Gui::SpectrumProgressCircle(&panel);
        circle->setFixedSize(40, 40);
        circle->SetMaximum(100);
        circle->SetValue(value);
        circles->addWidget(circle);
        determinate.push_back(circle);
    }
    // This circle gets no maximum and no value. It is the one the test later expects to change
    // between frames.
    auto* spinning = new Gui::SpectrumProgressCircle(&panel);
    spinning->setFixedSize(40, 40);
    circles->addWidget(spinning);
    circles->addStretch();
    layout->addLayout(circles);

    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // The value animations have run to their ends (250 ms, or more on a busy machine).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Waits until every determinate circle's shown value has caught up with its set value,
            // so the grab shows final arcs.
            return std::all_of(determinate.begin(), determinate.end(),
                               [](Gui::SpectrumProgressCircle* circle) {
                                   return circle->VisibleValue() == circle->Value();
                               });
        },
        60000));
    // Read as sixteenths of a degree: 1440 is 90 degrees, and -2880 is a half turn clockwise, for
    // the circle at 50 of 100.
    EXPECT_EQ(determinate[2]->arcAngles(), std::make_pair(1440, -2880));
    const QPixmap first = panel.grab();
    // The spinner's geometry is in panel coordinates, so this cuts its area out of the panel grab
    // at the same size as the spinner's own later grab.
    const QImage firstArc = first.toImage().copy(spinning->geometry());
    QPixmap later;
    // The indeterminate arc turns on.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            later = spinning->grab();
            return later.toImage() != firstArc;
        },
        60000));
    // The spare 60 px below the panel hold the later spinner frame, drawn 10 px under the panel at
    // the spinner's x.
    QPixmap composed(first.width(), first.height() + 60);
    composed.fill(QColor(248, 248, 248));
    {
        QPainter painter(&composed);
        painter.drawPixmap(0, 0, first);
        painter.drawPixmap(spinning->x(), first.height() + 10, later);
    }
    EXPECT_TRUE(composed.save(QString::fromStdString((ScreenshotFolder() / (QGuiApplication::platformName().toStdString() + "-widget-kit.png")).string())));
}

}  // namespace

namespace {

// The shared application object goes before the program's static objects do.
class DropSharedApplicationAtEnd : public testing::Environment {
public:
    // Runs once after all tests have finished.
    void TearDown() override { GuiTest::DropSharedApplication(); }
};

// Registered during static initialisation; Google Test takes ownership of the environment.
testing::Environment* const dropAtEnd = testing::AddGlobalTestEnvironment(new DropSharedApplicationAtEnd);

}  // namespace
