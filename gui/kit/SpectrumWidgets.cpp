/*
 * Small widgets of the interface kit. SpectrumActionButton puts a two-space gap before text shown
 * beside its icon and clicks when Space, Return, Enter or Select is released. SpectrumToolButton
 * keeps its own icon when its action changes. SpectrumSlider combines a caption, a value label and
 * a SpectrumSliderWidget, whose press tracking separates a double click on the handle from one
 * that began on the groove. The other classes mostly set object names, flags and layouts.
 */
#include "gui/kit/SpectrumWidgets.h"

#include <QActionEvent>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QSpacerItem>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

#include "gui/kit/Icons.h"

namespace Gui {

namespace {

bool IsActivationKey(int key) {
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter ||
           key == Qt::Key_Select;
}

}  // namespace

// Calls the base setter directly, bypassing this class's prefix logic, which text-only style does
// not need.
SpectrumActionButton::SpectrumActionButton(QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("SpectrumActionButton"));
    QToolButton::setToolButtonStyle(Qt::ToolButtonTextOnly);
    setIconSize(QSize(18, 18));
}

SpectrumActionButton::~SpectrumActionButton() = default;

void SpectrumActionButton::SetQuiet(bool value) {
    quiet = value;
    if (isVisible()) update();
}

// textPrefixed records that the gap has been added for text beside an icon.
void SpectrumActionButton::SetText(const QString& text) {
    if (toolButtonStyle() == Qt::ToolButtonTextBesideIcon) {
        setText(QStringLiteral("  ") + text);
        textPrefixed = true;
    } else {
        setText(text);
    }
}

// Switching into text-beside-icon adds the gap to text set earlier, unless it was already added.
void SpectrumActionButton::setToolButtonStyle(Qt::ToolButtonStyle style) {
    if (style == toolButtonStyle()) return;
    QToolButton::setToolButtonStyle(style);
    if (style == Qt::ToolButtonTextBesideIcon && !textPrefixed) SetText(text());
}

// repaint rather than update shows the pressed look at once; auto-repeats and all other keys go to
// QAbstractButton.
void SpectrumActionButton::keyPressEvent(QKeyEvent* event) {
    if (IsActivationKey(event->key()) && !event->isAutoRepeat()) {
        setDown(true);
        repaint();
        emit pressed();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// Only a release that follows this button's own press clicks it, so a key already held when focus
// arrived does nothing.
void SpectrumActionButton::keyReleaseEvent(QKeyEvent* event) {
    if (IsActivationKey(event->key()) && !event->isAutoRepeat() && isDown()) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}

// The base copies the action's text over the button's, which drops the gap, so SetText adds it
// again.
void SpectrumActionButton::actionEvent(QActionEvent* event) {
    QToolButton::actionEvent(event);
    if (event->type() == QEvent::ActionChanged && event->action() == defaultAction()) {
        SetText(text());
    }
}

SpectrumToolButton::SpectrumToolButton(QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("SpectrumToolButton"));
}

SpectrumToolButton::~SpectrumToolButton() = default;

// The base would replace the icon with the action's, so the button's own icon is put back
// afterwards.
void SpectrumToolButton::actionEvent(QActionEvent* event) {
    if (event->type() == QEvent::ActionChanged && event->action() == defaultAction()) {
        const QIcon kept = icon();
        QToolButton::actionEvent(event);
        setIcon(kept);
        return;
    }
    QToolButton::actionEvent(event);
}

SpectrumBadge::SpectrumBadge(const QString& text, QWidget* parent, Qt::WindowFlags flags)
    : QLabel(text, parent, flags) {
    setObjectName(QStringLiteral("SpectrumBadge"));
}

SpectrumBadge::~SpectrumBadge() = default;

SpectrumDivider::SpectrumDivider(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::HLine);
    setObjectName(QStringLiteral("SpectrumDivider"));
}

SpectrumDivider::~SpectrumDivider() = default;

SpectrumFieldLabelRequired::SpectrumFieldLabelRequired(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), textLabel(new QLabel(QString(), this)) {
    setObjectName(QStringLiteral("SpectrumFieldLabelRequired"));
    auto* asterisk = new QLabel(this);
    // The asterisk is the "required" icon at 8x8 in Normal mode, state Off; it stays empty if that
    // name is not registered.
    asterisk->setPixmap(
        GetIcon(QStringLiteral("required")).pixmap(QSize(8, 8), QIcon::Normal, QIcon::Off));
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(textLabel);
    layout->addSpacerItem(new QSpacerItem(0, 1, QSizePolicy::Fixed, QSizePolicy::Minimum));
    layout->addWidget(asterisk);
}

SpectrumFieldLabelRequired::~SpectrumFieldLabelRequired() = default;

SpectrumMenu::SpectrumMenu(QWidget* parent) : QMenu(parent) {
    setObjectName(QStringLiteral("SpectrumMenu"));
    // Frameless, without a system shadow and with a translucent background, so only what gets
    // painted is visible.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
}

SpectrumMenu::~SpectrumMenu() = default;

SpectrumSlider::SpectrumSlider(QWidget* parent)
    : QWidget(parent),
      captionLabel(new QLabel(this)),
      slider(new SpectrumSliderWidget(Qt::Horizontal, this)),
      valueLabel(new QLabel(QStringLiteral("0"), this)) {
    captionLabel->setObjectName(QStringLiteral("SpectrumSliderLabel"));
    captionLabel->setAlignment(Qt::AlignLeft);
    valueLabel->setObjectName(QStringLiteral("SpectrumSliderValueLabel"));
    valueLabel->setAlignment(Qt::AlignRight);
    slider->setObjectName(QStringLiteral("SpectrumSliderSlider"));
    // Double-clicking the handle resets both the slider and the label to fillStart.
    connect(slider, &SpectrumSliderWidget::SliderHandleDoubleClicked, this, [this] {
        slider->setValue(fillStart);
        setValueLabel(fillStart);
    });
    // Row 0 holds the caption at left and the value at right; the slider spans all three columns
    // of row 1.
    auto* layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("SpectrumSliderLayout"));
    layout->addWidget(captionLabel, 0, 0, Qt::AlignLeft);
    layout->addWidget(valueLabel, 0, 2, Qt::AlignRight);
    layout->addWidget(slider, 1, 0, 1, 3);
    connect(slider, &QSlider::valueChanged, this, &SpectrumSlider::setValueLabel);
}

SpectrumSlider::~SpectrumSlider() = default;

void SpectrumSlider::SetText(const QString& text) { captionLabel->setText(text); }

// The label is set directly, since valueChanged stays silent when the slider's value does not
// change.
void SpectrumSlider::SetValue(int value) {
    slider->setValue(value);
    setValueLabel(value);
}

int SpectrumSlider::Value() const { return slider->value(); }

void SpectrumSlider::setValueLabel(int value) {
    valueLabel->setText(QStringLiteral("%1").arg(value));
}

// Example: a range of -50 to 50 with fillStart 0 and width 200 gives 2 pixels per step and a
// margin of 100. An empty or inverted range returns 0 before dividing, a non-positive margin gives
// 0, and the result never exceeds width.
int SpectrumSlider::SubPageMargin(int minimum, int maximum, int fillStart, int width) {
    if (maximum <= minimum) return 0;
    const float perStep = static_cast<float>(width) / static_cast<float>(maximum - minimum);
    const float margin = static_cast<float>(std::abs(minimum) + fillStart) * perStep;
    if (!(margin > 0.0f)) return 0;
    return std::min(static_cast<int>(std::min(margin, static_cast<float>(width))), width);
}

// The margin is in pixels of this widget's width, so it is recomputed and reapplied through the
// style sheet on every resize.
void SpectrumSlider::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int margin =
        SubPageMargin(slider->minimum(), slider->maximum(), fillStart, event->size().width());
    slider->setStyleSheet(
        QStringLiteral("Gui--SpectrumSlider #SpectrumSliderSlider::sub-page:horizontal "
                       "{margin-left: %1 px;}")
            .arg(margin));
}

}  // namespace Gui

SpectrumSliderWidget::SpectrumSliderWidget(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent) {}

SpectrumSliderWidget::~SpectrumSliderWidget() = default;

QRect SpectrumSliderWidget::HandleRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

// lastHandlePress of 0 means no handle press can start a double click, and lastGroovePress of 0
// means no groove press has been seen.
bool SpectrumSliderWidget::event(QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A double click counts on the handle only when its first press was there: the first
        // press on the groove moves the handle under the cursor, and the second press then
        // lands on it.
        const unsigned long time = mouse->timestamp();
        const auto interval = static_cast<unsigned long>(QApplication::doubleClickInterval());
        if (!HandleRect().contains(mouse->pos())) {
            lastGroovePress = time;
            lastHandlePress = 0;
        } else if (lastGroovePress != 0 && time - lastGroovePress < interval) {
            lastHandlePress = 0;
        } else {
            lastHandlePress = time;
        }
    }
    return QSlider::event(event);
}

void SpectrumSliderWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    // Timestamps are in milliseconds, so this is the time since the recorded handle press.
    const unsigned long elapsed = event->timestamp() - lastHandlePress;
    if (lastHandlePress != 0 &&
        elapsed < static_cast<unsigned long>(QApplication::doubleClickInterval())) {
        emit SliderHandleDoubleClicked();
        // Ends the drag that the press began, then sends a hover move at the cursor so the
        // handle's hover look is refreshed.
        setSliderDown(false);
        const QRect handle = HandleRect();
        QHoverEvent hover(QEvent::HoverMove, mapFromGlobal(QCursor::pos()), handle.center());
        QApplication::sendEvent(this, &hover);
    }
    // The base handler is not called, so the double click is not also treated as a second press.
    event->accept();
}
