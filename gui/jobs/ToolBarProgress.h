// The small tool bar every workspace shows with one button that opens and closes the progress
// tracker; while jobs run the button's icon becomes a progress circle (spinning until progress is
// known, then a ring at the average progress). Also how every tool bar creates and marks its
// buttons.
#pragma once

#include <QString>
#include <QToolBar>

#include "gui/kit/InterfaceUiClass.h"
#include "gui/kit/SpectrumWidgets.h"

class QAction;
class QToolButton;

namespace Gui {

class SpectrumProgressCircle;

class ProgressToolButton : public SpectrumToolButton {
    Q_OBJECT

public:
    explicit ProgressToolButton(QWidget* parent = nullptr);
    ~ProgressToolButton() override;

    bool IsBusy() const { return busy; }
    SpectrumProgressCircle* Circle() const { return circle; }

public slots:
    void onFirstJobStart();
    void onProgress(float value);
    void onAllJobsEnded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool busy = false;
    SpectrumProgressCircle* circle;
};

class ToolBarProgressTracker : public QToolBar, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit ToolBarProgressTracker(QWidget* parent = nullptr);
    ~ToolBarProgressTracker() override;

    void ConnectSignals() override;
    void SetTexts() override;
};

QToolButton* AddToolBarButton(QToolBar* toolBar, QAction* action, const QString& iconName, bool progress);
void MarkToolBarButtons(QToolBar* toolBar);

}  // namespace Gui
