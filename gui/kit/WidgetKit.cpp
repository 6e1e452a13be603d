/*
 * Implements reusable panel widgets on top of Qt classes. SpectrumValidator re-polishes its parent
 * so the style sheet can mark invalid input. DockWidgetWithInfo puts a DockWidgetTitleBar with an
 * info button in place of the dock's own title bar and opens one modeless message box at a time.
 * The remaining classes keep extra state beside their Qt base, such as the unelided text, a
 * select-on-click flag or the chosen colour. The factories give combo and spin boxes strong focus
 * plus a wheel filter.
 */
#include "gui/kit/WidgetKit.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QStyle>
#include <QVBoxLayout>

#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SpectrumWidgets.h"

namespace Gui {

QValidator::State SpectrumValidator::validate(QString& input, int& pos) const {
    const State state = validateImpl(input, pos);
    if (auto* widget = qobject_cast<QWidget*>(parent())) {
        // An empty class clears the mark; any state other than Acceptable, including Intermediate,
        // sets "invalid".
        widget->setProperty("class", state == Acceptable ? QString() : QStringLiteral("invalid"));
        // Qt re-evaluates property selectors only on polish, so the style is removed and reapplied
        // to show the new class.
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
    return state;
}

DockWidgetTitleBar::DockWidgetTitleBar(QWidget* parent)
    : QWidget(parent),
      layout(new QVBoxLayout(this)),
      titleRow(new QWidget(this)),
      titleRowLayout(new QHBoxLayout(titleRow)),
      titleLabel(new QLabel(titleRow)) {
    setObjectName(QStringLiteral("DockWidgetTitleBar"));
    layout->setObjectName(QStringLiteral("DockWidgetTitleBarLayout"));
    titleRow->setObjectName(QStringLiteral("DockWidgetTitleBarTitleRowContentWidget"));
    titleRowLayout->setObjectName(QStringLiteral("DockWidgetTitleBarTitleRowContentLayout"));
    // Margins are left 12, top 8, right 10, bottom 10 px.
    titleRowLayout->setContentsMargins(12, 8, 10, 10);
    titleLabel->setObjectName(QStringLiteral("DockWidgetTitleBarTitleLabel"));
    titleRowLayout->addWidget(titleLabel);
    layout->addWidget(titleRow);
}

DockWidgetTitleBar::~DockWidgetTitleBar() = default;
void DockWidgetTitleBar::SetTitle(const QString& text) { titleLabel->setText(text); }
QString DockWidgetTitleBar::Title() const { return titleLabel->text(); }
void DockWidgetTitleBar::AddWidget(QWidget* widget) { titleRowLayout->addWidget(widget); }
// Index 1 places the widget right after the title label, ahead of widgets added earlier with
// AddWidget.
void DockWidgetTitleBar::InsertWidget(QWidget* widget) { titleRowLayout->insertWidget(1, widget); }

SpectrumActionButton* MakeActionButton(const QString& objectName, const QString& iconName,
                                       QWidget* parent) {
    auto* button = new SpectrumActionButton(parent);
    button->setObjectName(objectName);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(GetIcon(iconName));
    button->SetQuiet(true);
    return button;
}

DockWidgetWithInfo::DockWidgetWithInfo(QWidget* parent)
    : QDockWidget(parent), titleBar(new DockWidgetTitleBar(this)) {
    titleBar->setObjectName(QStringLiteral("TitleBar"));
    infoButton =
        MakeActionButton(QStringLiteral("TitleBarInfoButton"), QStringLiteral("info"), titleBar);
    titleBar->AddWidget(infoButton);
    // The dock takes this bar instead of its own title bar; the info button sits after the title
    // label.
    setTitleBarWidget(titleBar);
}

DockWidgetWithInfo::~DockWidgetWithInfo() = default;

void DockWidgetWithInfo::ConnectSignals() {
    connect(infoButton, &QToolButton::clicked, this, [this] { ShowInfoBox(); });
}

void DockWidgetWithInfo::SetTexts() {
    const QString text = tr("Info");
    infoButton->setToolTip(WrapToolTipText(text, ToolTipNeedsJustifying(infoButton, text)));
}

void DockWidgetWithInfo::ShowInfoBox() {
    // One box at a time is kept: while it is open, a later click only shows and raises it again.
    // Its title and text are fixed when the box is made.
    if (infoBox == nullptr) {
        infoBox = new QMessageBox(this);
        infoBox->setWindowIcon(GetIcon(QStringLiteral("application")));
        infoBox->setWindowTitle(QStringLiteral("Info: ") + titleBar->Title());
        infoBox->setTextFormat(Qt::RichText);
        infoBox->setText(InfoText());
        infoBox->setStandardButtons(QMessageBox::Ok);
        infoBox->setDefaultButton(QMessageBox::Ok);
        infoBox->setModal(false);
        QMessageBox* box = infoBox;
        // The box is captured by value so that a finished signal only clears infoBox while infoBox
        // still points to that box; deletion waits for the event loop.
        connect(box, &QMessageBox::finished, this, [this, box] {
            if (infoBox == box) infoBox = nullptr;
            box->deleteLater();
        });
    }
    infoBox->show();
    infoBox->raise();
    infoBox->setFocus(Qt::OtherFocusReason);
    // The modeless box also takes all keyboard input until it is closed.
    infoBox->grabKeyboard();
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent, Qt::WindowFlags flags)
    : QLabel(text, parent, flags), fullText(text) {}

// Starts with an empty fullText.
ElidedLabel::ElidedLabel(QWidget* parent, Qt::WindowFlags flags) : QLabel(parent, flags) {}

ElidedLabel::~ElidedLabel() = default;

void ElidedLabel::SetFullText(QString text) {
    fullText = std::move(text);
    ShowText();
}

void ElidedLabel::SetElideMode(Qt::TextElideMode mode) {
    elideMode = mode;
    ShowText();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    ShowText();
}

void ElidedLabel::ShowText() {
    // The label always shows a copy of fullText; fullText itself is never shortened, so widening
    // the label can show more of it again.
    setText(elideMode == Qt::ElideNone ? fullText : ElideToWidth(this, fullText, elideMode, 2));
}

SelectAllLineEdit::SelectAllLineEdit(QWidget* parent) : QLineEdit(parent) {
    setObjectName(QStringLiteral("SelectAllLineEdit"));
}

SelectAllLineEdit::~SelectAllLineEdit() = default;

void SelectAllLineEdit::mousePressEvent(QMouseEvent* event) {
    // The base press runs first, so its cursor placement does not undo the selection made after
    // it.
    QLineEdit::mousePressEvent(event);
    if (selectAllOnNextClick) {
        selectAllOnNextClick = false;
        selectAll();
    }
}

void SelectAllLineEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Leaving the field re-arms select-all for the next click.
    selectAllOnNextClick = true;
}

SelectAllSpinBox::SelectAllSpinBox(QWidget* parent) : QSpinBox(parent) {
    auto* edit = new SelectAllLineEdit();
    edit->setObjectName(QStringLiteral("SelectAllSpinBoxLineEdit"));
    // The spin box takes ownership of the new line edit.
    setLineEdit(edit);
}

SelectAllSpinBox::~SelectAllSpinBox() = default;

SelectAllDoubleSpinBox::SelectAllDoubleSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {
    auto* edit = new SelectAllLineEdit();
    edit->setObjectName(QStringLiteral("SelectAllDoubleSpinBoxLineEdit"));
    setLineEdit(edit);
}

SelectAllDoubleSpinBox::~SelectAllDoubleSpinBox() = default;

SelectColorPushButton::SelectColorPushButton(QWidget* parent) : QPushButton(parent) {
    // The button never takes keyboard focus.
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QPushButton::clicked, this, [this] { ChooseColor(); });
}

SelectColorPushButton::~SelectColorPushButton() = default;

void SelectColorPushButton::ChooseColor() {
    auto* dialog = new QColorDialog(color, parentWidget());
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    dialog->adjustSize();
    // Blocks until the dialog closes; selectedColor is invalid after Cancel, which leaves the
    // colour unchanged.
    dialog->exec();
    const QColor chosen = dialog->selectedColor();
    dialog->deleteLater();
    if (chosen.isValid()) SetColor(chosen);
}

void SelectColorPushButton::SetColor(QColor newColor) {
    // Setting the current colour again changes nothing and emits no signal.
    if (newColor == color) return;
    color = newColor;
    // The border is the colour at half brightness: #808080 gives a #404040 border.
    setStyleSheet(QStringLiteral("background-color: ") + color.name() + QStringLiteral(";") +
                  QStringLiteral("border: 1px solid ") + color.darker(200).name() +
                  QStringLiteral(";") + QStringLiteral("border-radius: 2px;"));
    emit ColorChanged(color);
}

namespace {

template <typename Widget>
Widget* WithWheelBehaviour(Widget* widget) {
    // StrongFocus leaves out wheel focus, so scrolling over the widget does not focus it.
    widget->setFocusPolicy(Qt::StrongFocus);
    // The filter is parented to the widget and is deleted with it.
    widget->installEventFilter(new WheelEventNoFocusCtrlModifierFilter(widget));
    return widget;
}

}  // namespace

QComboBox* CreateComboBox(QWidget* parent) { return WithWheelBehaviour(new QComboBox(parent)); }

QDoubleSpinBox* DoubleSpinBoxSettings::Create(QWidget* parent) const {
    QDoubleSpinBox* box =
        selectAll ? new SelectAllDoubleSpinBox(parent) : new QDoubleSpinBox(parent);
    // The range is set before the value, so a value outside the default range (0 to 99) is not
    // clamped first: 150 would otherwise become 99.
    box->setRange(minimum, maximum);
    box->setValue(value);
    box->setSingleStep(step);
    box->setDecimals(decimals);
    return WithWheelBehaviour(box);
}

QSpinBox* SpinBoxSettings::Create(QWidget* parent) const {
    QSpinBox* box = selectAll ? new SelectAllSpinBox(parent) : new QSpinBox(parent);
    box->setRange(minimum, maximum);
    box->setValue(value);
    box->setSingleStep(step);
    return WithWheelBehaviour(box);
}

}  // namespace Gui
