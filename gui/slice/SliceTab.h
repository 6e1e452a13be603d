// The slice workspace: the slice view in the middle with the layer slider at its right, the
// slice side panel on the right and the slice tool bar on the left. It keeps the view, the
// slider range, the sliced-objects count and the consumption estimate in step with the scene.
#pragma once

#include <QMainWindow>
#include <QSlider>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "gui/kit/InterfaceUiClass.h"

class QHBoxLayout;
class QLabel;
class QSpinBox;
class QToolBar;
class QVBoxLayout;

namespace Gui {

class SliceActions;
class SliceSidePanel;
class SliceViewLink;

// Every wheel event moves exactly one layer: up for a positive vertical delta, else down.
class SliceSingleStepSlider : public QSlider {
    Q_OBJECT

public:
    explicit SliceSingleStepSlider(QWidget* parent = nullptr);
    ~SliceSingleStepSlider() override;

protected:
    void wheelEvent(QWheelEvent* event) override;
};

// The layer slider: the maximum on top, the slider, and a field for the layer (0 shows "Off").
class SliceSlider : public QWidget {
    Q_OBJECT

public:
    explicit SliceSlider(QWidget* parent = nullptr);
    ~SliceSlider() override;
    int Value() const;
    int Maximum() const;
    SliceSingleStepSlider* Slider() const { return slider; }
    QSpinBox* Field() const { return currentField; }
    QLabel* MaximumLabel() const { return maxLabel; }

signals:
    void valueChanged(int value);

public slots:
    void setMaximum(int maximum);
    void setValue(int value);

protected:
    void wheelEvent(QWheelEvent* event) override;
    // The maximum label hands its wheel events to the slider.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QVBoxLayout* layout;
    QLabel* maxLabel;
    SliceSingleStepSlider* slider;
    QSpinBox* currentField;
};

class SliceToolBars : public QObject, public InterfaceUiClass {
    Q_OBJECT

public:
    SliceToolBars(QMainWindow* tab, SliceActions* actions);
    ~SliceToolBars() override;
    void ConnectSignals() override;
    void SetTexts() override;
    QToolBar* ToolBar() const { return sliceToolBar; }

private:
    SliceActions* actions;
    QToolBar* sliceToolBar;
};

class SliceTab : public QMainWindow, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit SliceTab(QWidget* parent = nullptr);
    ~SliceTab() override;

    void ConnectSignals() override;
    void SaveUiState(QSettings& settings) override;
    void RestoreUiState(QSettings& settings) override;

    SliceActions* Actions() const { return actions; }
    SliceSidePanel* SidePanel() const { return sidePanel; }
    SliceSlider* LayerSlider() const { return layerSlider; }
    SliceViewLink* View() const { return view.get(); }
    SliceToolBars* ToolBars() const { return toolBars; }

    // The slice view is shown (the refreshes below depend on it).
    bool SliceViewVisible() const;
    // New stack, range, layer and consumption.
    void FullRefresh();
    // After a change of the slicing settings: new stack and range, layer "Off".
    void ResetRefresh();
    // What a finished job of a type (Base::JobType) changes here.
    void OnJobFinished(int jobType);

public slots:
    void UpdateOnSceneGraphChange();

private:
    void updateSliceRange(std::uint64_t sliceCount);

    SliceActions* actions;
    SliceToolBars* toolBars;
    std::unique_ptr<SliceViewLink> view;
    SliceSlider* layerSlider;
    SliceSidePanel* sidePanel;
};

// The slice workspace of the window; null while none exists.
extern SliceTab* SliceTabInstance;

}  // namespace Gui
