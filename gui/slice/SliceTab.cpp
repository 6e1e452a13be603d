/*
 * Builds the slice workspace and keeps it in step with the scene: the layer slider pairs a
 * one-step-per-wheel slider with an entry field, the tool bars carry the slice and export actions,
 * and SliceTab lays out the view, slider and side panel. Tab switches, finished jobs, scene graph
 * changes and slicing settings changes end in FullRefresh, ResetRefresh or a range update, and
 * these act only while the view is shown. A refresh restarts slice rendering on the view,
 * recomputes the slider range from the scene graph and passes the view's voxel histogram to the
 * side panel. ConnectSignals must run after construction. The camera is shared with other tabs
 * through the application tab widget unless the side panel's standalone camera box is checked.
 */
#include "gui/slice/SliceTab.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cmath>

#include "base/Job.h"
#include "components/NodeQueries.h"
#include "components/VoxelGridStatus.h"
#include "controller/Controller.h"
#include "gui/design/DesignTab.h"
#include "gui/jobs/ProgressTracker.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/jobs/ToolBarProgress.h"
#include "gui/jobs/TrackingWidget.h"
#include "gui/kit/ApplicationWindowBase.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/kit/WidgetKit.h"
#include "gui/slice/SliceActions.h"
#include "gui/slice/SliceLinks.h"
#include "gui/slice/SliceSidePanel.h"
#include "gui/slice/SliceViewLink.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Gui {

// Set by the constructor and cleared by the destructor only while it still points at that tab, so
// a newer tab's registration is kept.
SliceTab* SliceTabInstance = nullptr;

// Starts with the range 0 to 0, so the only position is 0 until the tab sets a maximum.
SliceSingleStepSlider::SliceSingleStepSlider(QWidget* parent) : QSlider(Qt::Vertical, parent) {
    setObjectName(QStringLiteral("SliceSingleStepSlider"));
    setSingleStep(1);
    setPageStep(10);
    setRange(0, 0);
    setValue(0);
}

SliceSingleStepSlider::~SliceSingleStepSlider() = default;

// Each wheel event moves one step whatever its size; a zero vertical delta, as from a purely
// horizontal scroll, also steps down. Accepting it keeps Qt from passing it on to the parent.
void SliceSingleStepSlider::wheelEvent(QWheelEvent* event) {
    event->accept();
    if (event->angleDelta().y() > 0)
        triggerAction(QAbstractSlider::SliderSingleStepAdd);
    else
        triggerAction(QAbstractSlider::SliderSingleStepSub);
}

SliceSlider::SliceSlider(QWidget* parent)
    : QWidget(parent),
      layout(new QVBoxLayout(this)),
      maxLabel(new QLabel(this)),
      slider(new SliceSingleStepSlider(this)),
      currentField(SpinBoxSettings{0, INT_MAX, 0, 1, true}.Create(this)) {
    setObjectName(QStringLiteral("SliceSlider"));
    layout->setObjectName(QStringLiteral("SliceSliderLayout"));
    layout->setContentsMargins(4, 4, 4, 4);
    maxLabel->setObjectName(QStringLiteral("SliceSlidermaxLabel_"));
    maxLabel->setAlignment(Qt::AlignCenter);
    maxLabel->setText(QStringLiteral("0"));
    slider->setObjectName(QStringLiteral("SliceSliderSlider"));
    currentField->setObjectName(QStringLiteral("SliceSliderCurrentSpinBox"));
    // Qt shows this text in place of the spin box's minimum value, which here stands for layer 0.
    currentField->setSpecialValueText(tr("Off"));
    currentField->setAlignment(Qt::AlignCenter);
    // With keyboard tracking off, valueChanged fires only when the entry is finished, so typing 12
    // does not first jump to layer 1.
    currentField->setKeyboardTracking(false);
    currentField->setProperty("Quiet", true);
    currentField->setButtonSymbols(QAbstractSpinBox::NoButtons);
    currentField->setMinimumWidth(40);
    currentField->setMaximumWidth(40);
    layout->addWidget(maxLabel);
    layout->addWidget(slider, 0, Qt::AlignHCenter);
    layout->addWidget(currentField);
    maxLabel->installEventFilter(this);
    // Both the slider and the field feed setValue, which mirrors the value into the other one
    // under signal blockers so neither change loops back.
    connect(slider, &QSlider::valueChanged, this, &SliceSlider::setValue);
    connect(currentField, qOverload<int>(&QSpinBox::valueChanged), this, &SliceSlider::setValue);
}

SliceSlider::~SliceSlider() = default;

int SliceSlider::Value() const { return slider->value(); }
int SliceSlider::Maximum() const { return slider->maximum(); }

void SliceSlider::setMaximum(int maximum) {
    maxLabel->setText(QString::number(maximum));
    slider->setMaximum(maximum);
}

// The field allows up to INT_MAX, so typed values are clamped to the slider maximum here: with a
// maximum of 120, entering 500 shows and emits 120. valueChanged is emitted even when the value is
// unchanged.
void SliceSlider::setValue(int value) {
    const int v = std::min(value, slider->maximum());
    {
        const QSignalBlocker blocker(slider);
        slider->setValue(v);
    }
    {
        const QSignalBlocker blocker(currentField);
        currentField->setValue(v);
    }
    emit valueChanged(v);
}

// Returning true consumes the label's wheel event after it has been passed on.
bool SliceSlider::eventFilter(QObject* watched, QEvent* event) {
    if (watched == maxLabel && event->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// sendEvent delivers synchronously to the slider, whose own override turns the event into one
// step.
void SliceSlider::wheelEvent(QWheelEvent* event) {
    event->accept();
    QCoreApplication::sendEvent(slider, event);
}

SliceToolBars::SliceToolBars(QMainWindow* tab, SliceActions* actions)
    : QObject(tab), actions(actions), sliceToolBar(new QToolBar(tab)) {
    setObjectName(QStringLiteral("SliceToolBars"));
    sliceToolBar->setObjectName(QStringLiteral("ToolBarSlice"));
    sliceToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    sliceToolBar->setIconSize(QSize(18, 18));
    sliceToolBar->setMovable(false);
    // The progress tracker tool bar goes into the left area after the slice tool bar.
    tab->addToolBar(Qt::LeftToolBarArea, sliceToolBar);
    tab->addToolBar(Qt::LeftToolBarArea, new ToolBarProgressTracker(tab));
}

SliceToolBars::~SliceToolBars() = default;

// Buttons are added here rather than in the constructor; the export button is tagged as the last
// item before all buttons are marked.
void SliceToolBars::ConnectSignals() {
    AddToolBarButton(sliceToolBar, actions->SliceAction(), QStringLiteral("actionSlice"), false);
    QToolButton* exportButton =
        AddToolBarButton(sliceToolBar, actions->ExportAction(), QStringLiteral("actionExportSlices"), false);
    exportButton->setProperty("LastItem", true);
    MarkToolBarButtons(sliceToolBar);
}

void SliceToolBars::SetTexts() { sliceToolBar->setWindowTitle(tr("Toolbar - Slice")); }

SliceTab::SliceTab(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("SliceTab"));
    setContextMenuPolicy(Qt::NoContextMenu);
    setFocusPolicy(Qt::ClickFocus);
    SliceTabInstance = this;

    // Actions come first because the tool bars take them; the view comes from MakeSliceViewLink,
    // so a registered factory can replace it.
    actions = new SliceActions(this, this);
    toolBars = new SliceToolBars(this, actions);
    view = MakeSliceViewLink();
    // Created without a parent; adding it to the central layout reparents it to the central
    // widget.
    layerSlider = new SliceSlider();
    sidePanel = new SliceSidePanel(this);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("SliceTabCentralWidget"));
    auto* centralLayout = new QHBoxLayout(central);
    centralLayout->setObjectName(QStringLiteral("SliceTabCentralLayout"));
    centralLayout->setSpacing(0);
    centralLayout->addWidget(view->Widget());
    centralLayout->addWidget(layerSlider);
    setCentralWidget(central);

    if (DesignTabInstance != nullptr) {
        if (auto* properties = DesignTabInstance->findChild<QScrollArea*>(
                QStringLiteral("ModelPropertiesContentScrollArea"))) {
            // Makes panel plus slider as wide as the design tab's properties area minimum: a 400
            // minimum and a slider hint 40 wide give the panel 360. Skipped when there is no
            // design tab or no such child.
            sidePanel->setMinimumWidth(properties->minimumWidth() - layerSlider->sizeHint().width());
        }
    }
    addDockWidget(Qt::RightDockWidgetArea, sidePanel);
}

SliceTab::~SliceTab() {
    if (SliceTabInstance == this) SliceTabInstance = nullptr;
}

bool SliceTab::SliceViewVisible() const { return view->Widget()->isVisible(); }

// The two currentChanged connections run in connection order, so on entering the tab the shared
// camera is adopted before FullRefresh; on leaving, aboutToChange publishes the camera before
// rendering stops.
void SliceTab::ConnectSignals() {
    if (ApplicationTabWidgetInstance != nullptr) {
        connect(ApplicationTabWidgetInstance, &ApplicationTabWidgetBase::aboutToChange, this,
                [this](QWidget* previous) {
                    if (previous == this && !sidePanel->UseStandaloneCameraCheckBox()->isChecked())
                        view->PublishCamera();
                });
        connect(ApplicationTabWidgetInstance, &ApplicationTabWidgetBase::currentChanged, this,
                [this](QWidget* entered) {
                    if (entered == this && !sidePanel->UseStandaloneCameraCheckBox()->isChecked())
                        view->AdoptSharedCamera();
                });
        connect(ApplicationTabWidgetInstance, &ApplicationTabWidgetBase::currentChanged, this,
                [this](QWidget* entered) {
                    if (entered != this)
                        view->StopSliceRendering();
                    else
                        FullRefresh();
                });
    }
    if (SettingsManagerInstance != nullptr) {
        // A hidden tab skips the reset; entering it later runs FullRefresh, which keeps the
        // current layer instead of setting it to Off.
        connect(SettingsManagerInstance, &SettingsManager::SlicingSettingsChanged, this, [this] {
            if (SliceViewVisible()) ResetRefresh();
        });
    }
    if (ProgressTrackerInstance != nullptr) {
        connect(ProgressTrackerInstance, &ProgressTracker::JobFinished, this, [this](TrackingWidget* job) {
            // Finished jobs without a tracking widget are ignored.
            if (job != nullptr) OnJobFinished(static_cast<int>(job->JobState().type));
        });
    }
    connect(layerSlider, &SliceSlider::valueChanged, this,
            [this](int value) { view->SetSliceNumber(static_cast<std::size_t>(std::max(value, 0))); });
    connect(sidePanel->ShowGeometryAboveCheckBox(), &QCheckBox::toggled, this,
            [this](bool show) { view->SetShowGeometryAboveSlice(show); });
    connect(sidePanel->ShowGeometryBelowCheckBox(), &QCheckBox::toggled, this,
            [this](bool show) { view->SetShowGeometryBelowSlice(show); });
    connect(sidePanel->UseStandaloneCameraCheckBox(), &QCheckBox::toggled, this, [this](bool checked) {
        // While hidden the toggle changes nothing now; the tab-switch handlers read the box when
        // the tab is left or entered.
        if (!SliceViewVisible()) return;
        if (checked)
            view->PublishCamera();
        else
            view->AdoptSharedCamera();
    });
    SetActionShortcuts(actions->SliceAction(), {QKeySequence(Qt::Key_Space)}, Qt::WindowShortcut,
                       true, this);
    SetActionShortcuts(actions->ExportAction(), {QKeySequence(tr("Ctrl+E"))}, Qt::WindowShortcut,
                       true, this);
}

// Load jobs only widen the range for new unsliced models, passing the current maximum as the slice
// count instead of rendering again; import, slicing and optimization jobs change the stack and get
// a full refresh.
void SliceTab::OnJobFinished(int jobType) {
    if (!SliceViewVisible()) return;
    switch (static_cast<Base::JobType>(jobType)) {
        case Base::JobType::LoadModel:
        case Base::JobType::LoadAssembly:
            updateSliceRange(static_cast<std::uint64_t>(layerSlider->Maximum()));
            break;
        case Base::JobType::ImportSlices:
        case Base::JobType::Slicing:
        case Base::JobType::Optimization:
            FullRefresh();
            break;
        default:
            break;
    }
}

void SliceTab::UpdateOnSceneGraphChange() {
    if (SliceViewVisible()) FullRefresh();
}

void SliceTab::FullRefresh() {
    // updateSliceRange blocks the slider's signals, so the layer, kept and clamped to the new
    // maximum, is sent to the view explicitly here.
    updateSliceRange(view->StartSliceRendering());
    view->SetSliceNumber(static_cast<std::size_t>(layerSlider->Value()));
    sidePanel->UpdateMaterialConsumption(view->VoxelHistogram());
}

void SliceTab::ResetRefresh() {
    updateSliceRange(view->StartSliceRendering());
    // Unlike in FullRefresh this setValue is not blocked, so the slider's valueChanged sends layer
    // 0 to the view.
    layerSlider->setValue(0);
    sidePanel->UpdateMaterialConsumption(view->VoxelHistogram());
}

void SliceTab::updateSliceRange(std::uint64_t sliceCount) {
    // Counts only printable direct children of the root: voxelized ones count as sliced, and each
    // unsliced one with a bounding box offers its height for the tallest height.
    std::uint64_t total = 0;
    std::uint64_t sliced = 0;
    float tallest = 0.0f;
    try {
        const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
        if (const SceneGraph::Node* root = snapshot.NodeById(snapshot.RootId())) {
            for (SceneGraph::NodeId id : root->Children()) {
                const SceneGraph::Node* node = snapshot.NodeById(id);
                if (node == nullptr || !Component::IsPrintable(*node)) continue;
                ++total;
                if (Component::IsVoxelized(*node)) {
                    ++sliced;
                } else if (const auto* box = node->GetComponent<Component::BBoxComponent>()) {
                    tallest = std::max(tallest, box->box.max.z() - box->box.min.z());
                }
            }
        }
    } catch (const std::exception&) {
    }
    const float voxelZ = PrinterVoxelEdges().z();
    // A non-positive voxel height gives 0 layers instead of dividing by it. Example: a tallest
    // height of 12.02 with a voxel height of 0.05 gives ceil(240.4) = 241 layers.
    const auto layers = voxelZ > 0.0f ? static_cast<std::uint64_t>(std::ceil(tallest / voxelZ)) : 0u;
    // When every printable object is sliced, including in an empty scene, the rendered slice count
    // is the maximum; otherwise the larger of it and the unsliced layers, so 200 slices and 241
    // layers give 241.
    const std::uint64_t maximum = sliced == total ? sliceCount : std::max(sliceCount, layers);
    // Clamped to INT_MAX because the slider holds an int.
    const int clampedMaximum = static_cast<int>(std::min<std::uint64_t>(maximum, INT_MAX));
    const int value = std::min(clampedMaximum, layerSlider->Value());
    {
        const QSignalBlocker blocker(layerSlider);
        layerSlider->setMaximum(clampedMaximum);
        layerSlider->setValue(value);
    }
    sidePanel->SetSlicedObjectsCount(sliced, total);
}

void SliceTab::SaveUiState(QSettings& settings) {
    settings.setValue(QStringLiteral("sliceTabGeometry"), saveGeometry());
    // State version 0 here must match the version given to restoreState.
    settings.setValue(QStringLiteral("sliceTabWindowState"), saveState(0));
}

void SliceTab::RestoreUiState(QSettings& settings) {
    const QVariant geometry = settings.value(QStringLiteral("sliceTabGeometry"));
    // Missing or empty entries leave the default layout in place.
    if (geometry.isValid() && !geometry.toByteArray().isEmpty()) restoreGeometry(geometry.toByteArray());
    const QVariant state = settings.value(QStringLiteral("sliceTabWindowState"));
    if (state.isValid() && !state.toByteArray().isEmpty()) restoreState(state.toByteArray(), 0);
}

}  // namespace Gui
