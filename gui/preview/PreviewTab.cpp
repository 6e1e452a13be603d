// The preview workspace: the preview view in the middle, the preview side panel on the right,
// the preview tool bars on the left; the camera handed over with the other workspaces, the window
// layout kept in the settings, a fresh preview scene after a project was opened.
#include "gui/preview/PreviewTab.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QSettings>

#include "base/Logger.h"
#include "controller/Controller.h"
#include "core/Camera.h"
#include "gui/design/DesignTab.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/jobs/WorkspaceHooks.h"
#include "gui/kit/ApplicationWindowBase.h"
#include "gui/preview/PreviewActions.h"
#include "gui/preview/PreviewSidePanel.h"
#include "gui/preview/TrackingWidgetPreview.h"
#include "gui/views/VulkanPreviewViewWidget.h"

namespace Gui {

PreviewTab* PreviewTabInstance = nullptr;

namespace {

// Width of the right-hand panels when the design workspace has not set one.
constexpr int DefaultPanelWidth = 300;

}  // namespace

PreviewTab::PreviewTab(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("PreviewTab"));
    PreviewTabInstance = this;
    setContextMenuPolicy(Qt::NoContextMenu);
    setFocusPolicy(Qt::ClickFocus);

    actions = new PreviewActions(this);
    toolBars = new PreviewToolBars(this);

    auto* central = new QWidget(this);
    central->setObjectName("PreviewTabCentralWidget");
    // The centre takes the room the docks leave, with or without its view.
    central->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QHBoxLayout(central);
    layout->setObjectName("PreviewTabCentralLayout");
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    // The view draws the document of the running controller; a window built without one (some
    // tests) gets a workspace without a view.
    try {
        ControllerSingleton.SceneGraph();
        view = new VulkanPreviewViewWidget(central);
        layout->addWidget(view, 0);
    } catch (const std::exception& error) {
        BaseLogger.Log(Base::Logger::Severity::Warning,
                       std::string("The preview workspace has no view: ") + error.what(), "", 0);
    }
    setCentralWidget(central);

    sidePanel = new PreviewSidePanel();
    const QWidget* designPanel =
        DesignTabInstance != nullptr
            ? DesignTabInstance->findChild<QWidget*>("ModelPropertiesContentScrollArea")
            : nullptr;
    sidePanel->SetPanelWidth(designPanel != nullptr && designPanel->minimumWidth() > 0
                                 ? designPanel->minimumWidth()
                                 : DefaultPanelWidth);
    addDockWidget(Qt::RightDockWidgetArea, sidePanel);

    // What the preview launcher needs of this workspace.
    WorkspaceHooks& hooks = Hooks();
    hooks.surfaceRoughness = [this] { return sidePanel->SurfaceRoughness(); };
    hooks.selectedRigId = [this] { return unsigned(sidePanel->CurrentPreviewRig()); };
    hooks.makePreviewCard = [](const Core::TrackballCamera& camera, float roughness,
                               unsigned rig) -> TrackingWidget* {
        return new TrackingWidgetPreview(camera, roughness, rig);
    };
    auto otherViews = hooks.viewCamera;
    hooks.viewCamera = [this,
                        otherViews](QWidget* workspace) -> std::optional<Core::TrackballCamera> {
        if (workspace == this && view != nullptr) return view->Camera();
        return otherViews ? otherViews(workspace) : std::nullopt;
    };
}

PreviewTab::~PreviewTab() {
    WorkspaceHooks& hooks = Hooks();
    hooks.surfaceRoughness = {};
    hooks.selectedRigId = {};
    hooks.makePreviewCard = {};
}

void PreviewTab::ConnectSignals() {
    SettingsManager::Current().SetPreviewSettingsWidgets(
        {sidePanel->WidthSpinBox(), sidePanel->HeightSpinBox(), sidePanel->SampleCountSpinBox(),
         sidePanel->FieldOfViewSpinBox(), sidePanel->BackendComboBox()});
    ApplicationTabWidgetBase* tabs = ApplicationTabWidgetInstance;
    if (tabs == nullptr) return;
    connect(tabs, &ApplicationTabWidgetBase::aboutToChange, this, [this, tabs](QWidget* previous) {
        if (previous == this && view != nullptr) tabs->SetSharedCamera(view->Camera());
    });
    connect(tabs, &ApplicationTabWidgetBase::currentChanged, this, [this, tabs](QWidget* entered) {
        if (entered == this && view != nullptr) view->SetCamera(tabs->SharedCamera());
    });
}

void PreviewTab::SaveUiState(QSettings& settings) {
    settings.setValue("previewTabGeometry", saveGeometry());
    settings.setValue("previewTabWindowState", saveState(0));
}

void PreviewTab::RestoreUiState(QSettings& settings) {
    const QVariant geometry = settings.value("previewTabGeometry");
    if (geometry.isValid()) restoreGeometry(geometry.toByteArray());
    const QVariant state = settings.value("previewTabWindowState");
    if (state.isValid()) restoreState(state.toByteArray(), 0);
}

void PreviewTab::UpdateOnSceneGraphChange() {
    sidePanel->SceneComboBox()->clear();
    sidePanel->NewSceneAction()->trigger();
}

}  // namespace Gui
