/*
 * Makes the tool bar button that toggles the progress tracker show job progress. While busy it
 * paints a progress circle's pixmap in place of its icon. ToolBarProgressTracker builds that
 * button from the view action and wires the tracker's FirstJobStart, AverageProgress and
 * AllJobsEnded signals to it. AddToolBarButton and MarkToolBarButtons create and tag buttons for
 * any tool bar.
 */
#include "gui/jobs/ToolBarProgress.h"

#include <QAction>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QToolButton>
#include <cmath>

#include "gui/jobs/ProgressTracker.h"
#include "gui/kit/ApplicationWindowBase.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SpectrumProgressCircle.h"

namespace Gui {

// The circle stays hidden: it only renders a pixmap for paintEvent. Its UpdateRequired signal
// repaints the button so the drawn state follows it.
ProgressToolButton::ProgressToolButton(QWidget* parent)
    : SpectrumToolButton(parent), circle(new SpectrumProgressCircle(this)) {
    setObjectName(QStringLiteral("ProgressToolButton"));
    circle->setObjectName(QStringLiteral("ProgressToolButtonCircle"));
    circle->hide();
    circle->SetMaximum(100);
    circle->SetThickness(2);
    connect(circle, &SpectrumProgressCircle::UpdateRequired, this, [this] { update(); });
}

ProgressToolButton::~ProgressToolButton() = default;

void ProgressToolButton::onFirstJobStart() {
    busy = true;
    // Maximum 0 is the not-yet-known state. The first positive average switches the circle back to
    // 0..100.
    circle->SetMaximum(0);
    update();
}

void ProgressToolButton::onProgress(float value) {
    // Zero, negative and NaN values are ignored, so the circle keeps spinning. For example, 0.375
    // gives 37.
    if (!(value > 0.0f)) return;
    circle->SetMaximum(100);
    circle->SetValue(static_cast<int>(value * 100.0f));
}

void ProgressToolButton::onAllJobsEnded() {
    busy = false;
    circle->SetMaximum(100);
    update();
}

void ProgressToolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    if (busy) {
        const QSize icon = iconSize();
        // The circle is sized to the icon and centred. For example, a 40×30 button with an 18×18
        // icon gives dx 11 and dy 6, an 18×18 rectangle.
        if (circle->size() != icon) {
            const int dx = static_cast<int>(std::lround((width() - icon.width()) / 2.0));
            const int dy = static_cast<int>(std::lround((height() - icon.height()) / 2.0));
            circle->setGeometry(rect().adjusted(dx, dy, -dx, -dy));
        }
        QIcon picture;
        picture.addPixmap(circle->CirclePixmap(option), QIcon::Normal, isChecked() ? QIcon::On : QIcon::Off);
        option.icon = picture;
    }
    style()->drawComplexControl(QStyle::CC_ToolButton, &option, &painter, this);
}

ToolBarProgressTracker::ToolBarProgressTracker(QWidget* parent) : QToolBar(parent) {
    setObjectName(QStringLiteral("ToolBarProgressTracker"));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(18, 18));
    setMovable(false);
}

ToolBarProgressTracker::~ToolBarProgressTracker() = default;

void ToolBarProgressTracker::ConnectSignals() {
    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    addWidget(spacer);
    QAction* toggle = nullptr;
    if (ApplicationTabWidgetInstance != nullptr)
        toggle = ApplicationTabWidgetInstance->findChild<QAction*>(
            QStringLiteral("ActionViewProgressTracker"));
    // With no tab widget or no ActionViewProgressTracker action, the bar keeps only its spacer: no
    // button is made and no tracker signals are connected.
    if (toggle == nullptr) return;
    // The cast holds because passing true makes AddToolBarButton create a ProgressToolButton.
    auto* button = static_cast<ProgressToolButton*>(
        AddToolBarButton(this, toggle, QStringLiteral("widgetProgressTracker"), true));
    button->setProperty("LastItem", true);
    if (ProgressTrackerInstance != nullptr) {
        connect(ProgressTrackerInstance, &ProgressTracker::FirstJobStart, button, &ProgressToolButton::onFirstJobStart);
        connect(ProgressTrackerInstance, &ProgressTracker::AverageProgress, button, &ProgressToolButton::onProgress);
        connect(ProgressTrackerInstance, &ProgressTracker::AllJobsEnded, button, &ProgressToolButton::onAllJobsEnded);
    }
    MarkToolBarButtons(this);
}

void ToolBarProgressTracker::SetTexts() { setWindowTitle(tr("Toolbar - Progress tracker")); }

QToolButton* AddToolBarButton(QToolBar* toolBar, QAction* action, const QString& iconName, bool progress) {
    QToolButton* button = progress ? static_cast<QToolButton*>(new ProgressToolButton(toolBar))
                                   : static_cast<QToolButton*>(new SpectrumToolButton(toolBar));
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(toolBar->toolButtonStyle());
    button->setAutoRaise(true);
    button->setDefaultAction(action);
    button->setIcon(GetIcon(iconName));
    button->setIconSize(toolBar->iconSize());
    toolBar->addWidget(button);
    return button;
}

// Every descendant tool button, Qt's overflow extension button included, is tagged with the bar's
// object name. The extension button also gets the chevron icon.
void MarkToolBarButtons(QToolBar* toolBar) {
    for (QToolButton* button : toolBar->findChildren<QToolButton*>()) {
        button->setProperty("ToolBar", toolBar->objectName());
        if (button->objectName() == QStringLiteral("qt_toolbar_ext_button")) {
            button->setIcon(GetIcon(QStringLiteral("chevronDown")));
        }
    }
}

}  // namespace Gui
