// The centre and the left edge of the design tab: the central widget shows one view layout at a
// time (only the Single layout is built) and owns the workspace's transformation gizmo; the tool
// bars hold the model commands, the tools and the progress tracker.
#pragma once

#include <QObject>
#include <QWidget>

#include "core/Camera.h"
#include "gui/kit/InterfaceUiClass.h"

class QGridLayout;
class QStackedWidget;
class QToolBar;

namespace Gui {

class ToolBarProgressTracker;
class TransformationGizmo;
class VulkanDesignViewWidget;

// What the design central widget asks of a layout: the camera of its view.
class InterfaceLayout {
public:
    virtual ~InterfaceLayout() = default;
    virtual Core::TrackballCamera* Camera() = 0;
    // The layout's view takes a copy.
    virtual void SetCamera(const Core::TrackballCamera* camera) = 0;
};

// One design view filling the layout; the camera is the view's.
class LayoutSingle : public QWidget, public InterfaceUiClass, public InterfaceLayout {
    Q_OBJECT

public:
    explicit LayoutSingle(QWidget* parent = nullptr);
    ~LayoutSingle() override;
    Core::TrackballCamera* Camera() override;
    void SetCamera(const Core::TrackballCamera* camera) override;
    VulkanDesignViewWidget* View() const { return view; }

private:
    QGridLayout* layout;
    VulkanDesignViewWidget* view;
};

class DesignCentralWidget : public QWidget, public InterfaceUiClass, public InterfaceLayout {
    Q_OBJECT

public:
    explicit DesignCentralWidget(QWidget* parent = nullptr);
    ~DesignCentralWidget() override;

    // The shown layout's camera; the Single layout's while none is shown (after a minimise).
    Core::TrackballCamera* Camera() override;
    void SetCamera(const Core::TrackballCamera* camera) override;

    QStackedWidget* StackedWidget() const { return stackedWidget; }
    QWidget* SingleLayout() const { return singleLayout; }
    QWidget* ColumnsLayout() const { return nullptr; }
    QWidget* ThreeLayout() const { return nullptr; }
    QWidget* GridLayout() const { return nullptr; }
    // The workspace's one transformation gizmo, drawn and driven by the design views.
    TransformationGizmo* Gizmo() const { return gizmo; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    InterfaceLayout* shownLayout() const;

    QGridLayout* gridLayout;
    QStackedWidget* stackedWidget;
    TransformationGizmo* gizmo;
    QWidget* singleLayout;
    bool firstPaint = true;
    bool reactivationPending = true;
};

class DesignToolBars : public QObject, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit DesignToolBars(QObject* parent = nullptr);
    ~DesignToolBars() override;
    void ConnectSignals() override;
    void SetTexts() override;

    QToolBar* ModelToolBar() const { return modelToolBar; }
    QToolBar* ToolsToolBar() const { return toolsToolBar; }

private:
    QToolBar* modelToolBar;
    QToolBar* toolsToolBar;
    ToolBarProgressTracker* progressToolBar;
};

}  // namespace Gui
