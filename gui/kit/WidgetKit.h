// Reusable panel widgets: a validator that marks invalid input, the dock title bar and a dock
// widget with an info box, an eliding label, inputs that select all on the first click, a colour
// button, and factories for combo and spin boxes with the application's wheel behaviour.
#pragma once

#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QValidator>

#include "gui/kit/InterfaceUiClass.h"

class QHBoxLayout;
class QMessageBox;
class QVBoxLayout;

namespace Gui {

class SpectrumActionButton;

// Subclasses write only validateImpl; validate adds the parent marking.
class SpectrumValidator : public QValidator {
    Q_OBJECT

public:
    using QValidator::QValidator;
    // Decides with validateImpl and marks the parent widget: "class" "invalid" unless acceptable.
    State validate(QString& input, int& pos) const override;
    // Decides acceptance; may change input and pos like QValidator::validate.
    virtual State validateImpl(QString& input, int& pos) const = 0;
};

// A vertical layout holding one horizontal title row, whose first widget is the title label.
class DockWidgetTitleBar : public QWidget {
    Q_OBJECT

public:
    explicit DockWidgetTitleBar(QWidget* parent = nullptr);
    ~DockWidgetTitleBar() override;
    void SetTitle(const QString& text);
    QString Title() const;
    void AddWidget(QWidget* widget);
    void InsertWidget(QWidget* widget);

private:
    QVBoxLayout* layout;
    // Parent of the title row layout and the title label.
    QWidget* titleRow;
    QHBoxLayout* titleRowLayout;
    QLabel* titleLabel;
};

// Makes a quiet, icon-only SpectrumActionButton with the named icon.
SpectrumActionButton* MakeActionButton(const QString& objectName, const QString& iconName,
                                       QWidget* parent);

// A dock whose title bar carries an info button that shows InfoText in a message box.
class DockWidgetWithInfo : public QDockWidget, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit DockWidgetWithInfo(QWidget* parent = nullptr);
    ~DockWidgetWithInfo() override;
    // Rich text shown in the info box; it is read only when the box is made.
    virtual QString InfoText() const = 0;
    void ConnectSignals() override;
    void SetTexts() override;
    DockWidgetTitleBar* TitleBar() const { return titleBar; }

private:
    void ShowInfoBox();

    DockWidgetTitleBar* titleBar;
    SpectrumActionButton* infoButton;
    // Null while no box is open; set by ShowInfoBox and cleared when that box finishes.
    QMessageBox* infoBox = nullptr;
};

// Shows fullText cut to the label's width by the elide mode, re-cut on each resize.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr,
                         Qt::WindowFlags flags = Qt::WindowFlags());
    explicit ElidedLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~ElidedLabel() override;
    QString FullText() const { return fullText; }

public slots:
    void SetFullText(QString text);
    void SetElideMode(Qt::TextElideMode mode);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowText();
    // The unshortened text; text() returns the shown copy.
    QString fullText;
    // ElideNone shows fullText whole.
    Qt::TextElideMode elideMode = Qt::ElideRight;
};

class SelectAllLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit SelectAllLineEdit(QWidget* parent = nullptr);
    ~SelectAllLineEdit() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // True at start, so the very first click also selects all.
    bool selectAllOnNextClick = true;
};

class SelectAllSpinBox : public QSpinBox {
    Q_OBJECT

public:
    explicit SelectAllSpinBox(QWidget* parent = nullptr);
    ~SelectAllSpinBox() override;
};

class SelectAllDoubleSpinBox : public QDoubleSpinBox {
    Q_OBJECT

public:
    explicit SelectAllDoubleSpinBox(QWidget* parent = nullptr);
    ~SelectAllDoubleSpinBox() override;
};

// A colour swatch button: clicking opens a colour dialog and the swatch shows the chosen colour.
class SelectColorPushButton : public QPushButton {
    Q_OBJECT

public:
    explicit SelectColorPushButton(QWidget* parent = nullptr);
    ~SelectColorPushButton() override;
    void SetColor(QColor newColor);
    QColor Color() const { return color; }

signals:
    void ColorChanged(QColor newColor);

private:
    void ChooseColor();
    // Invalid until SetColor is first called.
    QColor color;
};

// A combo box with strong focus and the wheel filter.
QComboBox* CreateComboBox(QWidget* parent);

// Values for Create; the struct has no defaults, so every field must be set.
struct DoubleSpinBoxSettings {
    double minimum;
    double maximum;
    double value;
    double step;
    int decimals;
    // True builds a SelectAllDoubleSpinBox, false a plain QDoubleSpinBox.
    bool selectAll;
    QDoubleSpinBox* Create(QWidget* parent) const;
};

struct SpinBoxSettings {
    int minimum;
    int maximum;
    int value;
    int step;
    bool selectAll;
    QSpinBox* Create(QWidget* parent) const;
};

}  // namespace Gui
