// The small widget kit every workspace builds from: action and tool buttons, badges, dividers,
// required-field labels, frameless menus and a labelled slider whose filled part starts at a
// chosen value. The style sheet addresses each class by type ("Gui--SpectrumActionButton").
#pragma once

#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QToolButton>

class SpectrumSliderWidget;

namespace Gui {

class SpectrumActionButton : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(Qt::ToolButtonStyle ToolButtonStyle READ toolButtonStyle WRITE setToolButtonStyle)
    Q_PROPERTY(bool Quiet READ IsQuiet WRITE SetQuiet)

public:
    explicit SpectrumActionButton(QWidget* parent = nullptr);
    ~SpectrumActionButton() override;

    bool IsQuiet() const { return quiet; }
    void SetQuiet(bool value);
    // Beside an icon the text is shown after two blanks.
    void SetText(const QString& text);
    void setToolButtonStyle(Qt::ToolButtonStyle style);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void actionEvent(QActionEvent* event) override;

private:
    bool quiet = false;
    bool textPrefixed = false;
};

// Keeps the icon it was given when its default action changes.
class SpectrumToolButton : public QToolButton {
    Q_OBJECT

public:
    explicit SpectrumToolButton(QWidget* parent = nullptr);
    ~SpectrumToolButton() override;

protected:
    void actionEvent(QActionEvent* event) override;
};

class SpectrumBadge : public QLabel {
    Q_OBJECT

public:
    explicit SpectrumBadge(const QString& text, QWidget* parent = nullptr,
                           Qt::WindowFlags flags = Qt::WindowFlags());
    ~SpectrumBadge() override;
};

class SpectrumDivider : public QFrame {
    Q_OBJECT

public:
    explicit SpectrumDivider(QWidget* parent = nullptr);
    ~SpectrumDivider() override;
};

class SpectrumFieldLabelRequired : public QWidget {
    Q_OBJECT

public:
    explicit SpectrumFieldLabelRequired(QWidget* parent = nullptr,
                                        Qt::WindowFlags flags = Qt::WindowFlags());
    ~SpectrumFieldLabelRequired() override;
    QLabel* Label() const { return textLabel; }

private:
    QLabel* textLabel;
};

class SpectrumMenu : public QMenu {
    Q_OBJECT

public:
    explicit SpectrumMenu(QWidget* parent = nullptr);
    ~SpectrumMenu() override;
};

class SpectrumSlider : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int fillStart READ FillStart WRITE setFillStart)

public:
    explicit SpectrumSlider(QWidget* parent = nullptr);
    ~SpectrumSlider() override;

    void SetText(const QString& text);
    void SetValue(int value);
    int Value() const;
    SpectrumSliderWidget* Slider() const { return slider; }
    int FillStart() const { return fillStart; }
    void setFillStart(int value) { fillStart = value; }

    // The left margin of the filled part for a range, a fill start and a width: 0 for an empty
    // or reversed range, never outside [0, width].
    static int SubPageMargin(int minimum, int maximum, int fillStart, int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void setValueLabel(int value);

private:
    QLabel* captionLabel;
    SpectrumSliderWidget* slider;
    QLabel* valueLabel;
    int fillStart = 0;
};

}  // namespace Gui

// A slider that reports a double click on its handle.
class SpectrumSliderWidget : public QSlider {
    Q_OBJECT

public:
    explicit SpectrumSliderWidget(Qt::Orientation orientation, QWidget* parent = nullptr);
    ~SpectrumSliderWidget() override;

signals:
    void SliderHandleDoubleClicked();

protected:
    bool event(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QRect HandleRect() const;
    unsigned long lastHandlePress = 0;
    unsigned long lastGroovePress = 0;
};
