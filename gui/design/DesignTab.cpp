/*
 * Hosts the design workspace as a main window, with the 3D views in the centre and the scene
 * explorer and model properties docked on the right, plus the command and tool bar objects. The
 * constructor publishes the tab through DesignTabInstance and installs the hook tables that views,
 * the gizmo and other callers call back through; the destructor clears them again. ConnectSignals
 * runs after construction and wires edits from the explorer, the property editors, the gizmo and
 * the arrange command to viewport redraws, editor reloads, gizmo updates and explorer repaints,
 * then sets the keyboard shortcuts. Dropped model files are passed to the load command on a later
 * turn of the event loop.
 */
#include "gui/design/DesignTab.h"

#include <QAction>
#include <QActionGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>

#include "gui/design/Compass.h"
#include "gui/design/DesignActions.h"
#include "gui/design/DesignViews.h"
#include "gui/design/ModelProperties.h"
#include "gui/design/SceneExplorer.h"
#include "gui/design/SceneExplorerTreeWidget.h"
#include "gui/design/SurfaceAppearance.h"
#include "gui/design/TransformComponentWidget.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/jobs/WorkspaceHooks.h"
#include "gui/kit/ApplicationWindowBase.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/views/TransformationGizmo.h"
#include "gui/views/ViewLinks.h"

namespace Gui {

// Set by the constructor and cleared by the destructor only if it still points to that tab; code
// that reads it gets null outside the tab's lifetime.
DesignTab* DesignTabInstance = nullptr;

namespace {

QStringList LocalFiles(const QMimeData* mime) {
    QStringList files;
    // QUrl::toLocalFile gives an empty string for a URL that is not a local file, and such an
    // entry then fails the extension test.
    for (const QUrl& url : mime->urls()) files.append(url.toLocalFile());
    return files;
}

DesignActions* DesignTabActions() {
    return DesignTabInstance != nullptr ? DesignTabInstance->Actions() : nullptr;
}

// What the 3D views and the gizmo ask of the workspace around them. Each hook reads the instance
// pointers when it runs, so it answers "nothing" while a part is not built yet or already gone.
void InstallDesignViewLinks() {
    ViewLinks& links = Links();
    links.defaultCamera = [] { return DefaultTrayCamera(); };
    // Each view gets its own compass, which drives the camera the view passes in.
    links.createCompass = [](std::shared_ptr<Core::TrackballCamera> camera) -> QWidget* {
        return new Compass(std::move(camera), nullptr);
    };
    links.setCompassCamera = [](QWidget* widget, std::shared_ptr<Core::TrackballCamera> camera) {
        // qobject_cast returns null for a widget that is not a Compass, so other widgets are
        // ignored.
        if (auto* compass = qobject_cast<Compass*>(widget)) compass->SetCamera(std::move(camera));
    };
    links.objectClickedOn = [](std::uint32_t id, Qt::KeyboardModifiers modifiers) {
        if (SceneExplorerInstance != nullptr) SceneExplorerInstance->OnObjectClickedOn(id, modifiers);
    };
    links.selectedNodes = [] {
        std::vector<std::uint32_t> ids;
        if (SceneExplorerInstance != nullptr) {
            const QVector<std::uint32_t>& selected = SceneExplorerInstance->SelectedNodeIds();
            ids.assign(selected.begin(), selected.end());
        }
        return ids;
    };
    // Returns 0 when the explorer is gone.
    links.focusedNode = [] { return SceneExplorerInstance != nullptr ? SceneExplorerInstance->FocusedNodeId() : 0u; };
    links.selectionHasFrozenItems = [] {
        return SceneExplorerInstance != nullptr && SceneExplorerInstance->SelectionHasFrozenItems();
    };
    links.selectionHasImportedNodes = [] {
        return SceneExplorerInstance != nullptr && SceneExplorerInstance->SelectionHasImportedItems();
    };
    links.settingsManager = []() -> QObject* { return SettingsManagerInstance; };
    links.voxelSize = [] { return SettingsManager::Current().GetVoxelSize(); };
    links.gizmo = []() -> TransformationGizmo* {
        if (DesignTabInstance == nullptr || DesignTabInstance->CentralWidget() == nullptr) return nullptr;
        return DesignTabInstance->CentralWidget()->Gizmo();
    };
    // Returns false until the properties dock exists; after that, the tab chooses between the
    // gradient stop's editor and the model's editor.
    links.isUniformScaling = [](const QVector<std::uint32_t>& nodes) {
        return DesignTabInstance != nullptr && DesignTabInstance->Properties() != nullptr &&
               DesignTabInstance->IsUniformScaling(nodes);
    };
    links.toolActionGroup = []() -> QActionGroup* {
        DesignActions* actions = DesignTabActions();
        return actions != nullptr ? actions->ToolGroup() : nullptr;
    };
    // Maps a gizmo mode to its tool action; any other value, or a missing actions object, gives
    // null.
    links.toolAction = [](int type) -> QAction* {
        DesignActions* actions = DesignTabActions();
        if (actions == nullptr) return nullptr;
        switch (type) {
        case TransformationGizmo::Translate: return actions->MoveAction();
        case TransformationGizmo::Rotate: return actions->RotateAction();
        case TransformationGizmo::Scale: return actions->ScaleAction();
        default: return nullptr;
        }
    };
    links.updateTrayPlacement = [](SceneGraph::Node& node, const SceneGraph::ImmutableSceneGraph& snapshot,
                                   SceneGraph::MutableSceneGraph& edit) { UpdateTrayPlacement(node, snapshot, edit); };
}

}  // namespace

DesignTab::DesignTab(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("DesignTab"));
    // Set before any child is built, because the DesignActions constructor reads it to parent its
    // actions to this tab.
    DesignTabInstance = this;
    setAcceptDrops(true);
    setContextMenuPolicy(Qt::NoContextMenu);
    setFocusPolicy(Qt::ClickFocus);
    // Before the views: they build their compass through these hooks.
    InstallDesignViewLinks();
    actions = new DesignActions(this);
    toolBars = new DesignToolBars(this);
    central = new DesignCentralWidget(this);
    explorer = new SceneExplorer(this);
    properties = new ModelProperties(this);
    setCentralWidget(central);
    // Both docks share the right area and are stacked vertically; ResizeDocks divides their
    // height.
    addDockWidget(Qt::RightDockWidgetArea, explorer);
    addDockWidget(Qt::RightDockWidgetArea, properties);

    // Callers report each new top-level node through this hook, which adds it to the explorer when
    // the explorer exists.
    Hooks().addTopLevelNode = [](std::uint32_t nodeId) {
        if (SceneExplorerInstance != nullptr) SceneExplorerInstance->AddTopLevelNode(nodeId);
    };
    // Returns a copy of this tab's central camera only when the question is about this tab; any
    // other workspace, or null, gives nullopt.
    Hooks().viewCamera = [](QWidget* workspace) -> std::optional<Core::TrackballCamera> {
        if (workspace == nullptr || workspace != DesignTabInstance) return std::nullopt;
        return *DesignTabInstance->CentralWidget()->Camera();
    };
}

DesignTab::~DesignTab() {
    // Assigning a default ViewLinks replaces every hook this tab installed.
    Links() = ViewLinks{};
    Hooks().addTopLevelNode = nullptr;
    Hooks().viewCamera = nullptr;
    if (DesignTabInstance == this) DesignTabInstance = nullptr;
}

void DesignTab::ResizeDocks() {
    // The properties dock gets its preferred height and the explorer gets the rest of their
    // current combined height; for example, heights of 500 and 300 with a hint of 220 give 580 and
    // 220.
    const int hint = properties->sizeHint().height();
    const int total = explorer->height() + properties->height();
    resizeDocks({explorer, properties}, {total - hint, hint}, Qt::Vertical);
}

bool DesignTab::IsUniformScaling(const QVector<std::uint32_t>& selection) const {
    // When a single node is selected and it is the node the gradient stop editor shows, the stop's
    // own scaling mode decides; otherwise the model's transform editor decides.
    if (selection.size() == 1) {
        const auto* gradient = findChild<TransformComponentWidget*>(
            QStringLiteral("MaterialRatiosComponentWidgetGradientTransformComponentWidget"));
        if (gradient != nullptr && gradient->NodeId() == selection.first()) return gradient->IsUniformScaling();
    }
    return properties->TransformEditor()->IsUniformScaling();
}

void DesignTab::ConnectSignals() {
    if (ApplicationTabWidgetInstance != nullptr) {
        // The camera is shared between tabs: it is stored when this tab is left and restored when
        // the tab is shown again, so switching tabs keeps the view.
        connect(ApplicationTabWidgetInstance, &ApplicationTabWidgetBase::aboutToChange, this,
                [this](QWidget* previous) {
                    if (previous == this)
                        ApplicationTabWidgetInstance->StoreSharedCamera(*central->Camera());
                });
        connect(ApplicationTabWidgetInstance, &ApplicationTabWidgetBase::currentChanged, this,
                [this](QWidget* next) {
                    if (next == this) {
                        const Core::TrackballCamera camera =
                            ApplicationTabWidgetInstance->SharedCamera();
                        central->SetCamera(&camera);
                    }
                });
    }
    if (SettingsManagerInstance != nullptr) {
        SettingsManager* settings = SettingsManagerInstance;
        // Arrange, gizmo rendering, transform and appearance edits, and explorer changes all
        // request a viewport redraw through the settings manager's ViewportUpdateRequired.
        connect(actions, &DesignActions::ArrangeExecuted, settings, &SettingsManager::ViewportUpdateRequired);
        connect(central->Gizmo(), &TransformationGizmo::GizmoRenderRequired, settings,
                &SettingsManager::ViewportUpdateRequired);
        connect(properties->TransformEditor(), &TransformComponentWidget::Edited, settings,
                &SettingsManager::ViewportUpdateRequired);
        connect(properties->SurfaceAppearanceEditor(), &SurfaceAppearance::Edited, settings,
                &SettingsManager::ViewportUpdateRequired);
        for (auto signal : {&SceneExplorer::SelectionChanged, &SceneExplorer::VisibilityChanged,
                            &SceneExplorer::SelectionDuplicated, &SceneExplorer::SelectionUnitTypeChanged})
            connect(explorer, signal, settings, &SettingsManager::ViewportUpdateRequired);
        connect(explorer, &SceneExplorer::TopLevelItemAdded, settings,
                &SettingsManager::ViewportUpdateRequired);
    }
    // Focusing any transform editor makes its node the explorer's focused node and switches to the
    // matching move, rotate or scale tool.
    for (TransformComponentWidget* editor : findChildren<TransformComponentWidget*>()) {
        connect(editor, &TransformComponentWidget::Focused, this, [this, editor](Base::TransformationType type) {
            explorer->SetFocusedNode(editor->NodeId());
            actions->TryTriggerTransformAction(type);
        });
    }
    // The material ratios editor (once built) moves the focus to the gradient stop it shows.
    AbstractComponentWidget* ratios = properties->SurfaceAppearanceEditor()->MaterialRatiosEditor();
    // The editor is known only as an AbstractComponentWidget, so the signal is looked up by name
    // and the string-based connect is made only if the signal exists.
    if (ratios->metaObject()->indexOfSignal("FocusedNodeChanged(std::uint32_t)") >= 0)
        connect(ratios, SIGNAL(FocusedNodeChanged(std::uint32_t)), explorer, SLOT(SetFocusedNode(std::uint32_t)));
    // The transform editors (the model's and the gradient stop's) re-read their node after
    // changes made elsewhere.
    TransformComponentWidget* transform = properties->TransformEditor();
    TransformationGizmo* gizmo = central->Gizmo();
    // The gradient stop's transform editor may not exist; the loop below skips a null entry.
    auto* stopTransform = ratios->findChild<AbstractComponentWidget*>(
        QStringLiteral("MaterialRatiosComponentWidgetGradientTransformComponentWidget"));
    for (AbstractComponentWidget* editor :
         {static_cast<AbstractComponentWidget*>(transform), stopTransform}) {
        if (editor == nullptr) continue;
        connect(actions, &DesignActions::ArrangeExecuted, editor, &AbstractComponentWidget::Reload);
        connect(explorer, &SceneExplorer::VisibilityChanged, editor,
                &AbstractComponentWidget::Reload);
        connect(explorer, &SceneExplorer::SelectionUnitTypeChanged, editor,
                &AbstractComponentWidget::Reload);
        connect(gizmo, &TransformationGizmo::GizmoManipulated, editor,
                &AbstractComponentWidget::Reload);
        connect(gizmo, &TransformationGizmo::GizmoReleased, editor,
                &AbstractComponentWidget::Reload);
    }
    // The gizmo follows the selection and stands at the nodes' origins after edits elsewhere.
    for (auto signal : {&SceneExplorer::SelectionChanged, &SceneExplorer::FrozenStatusUpdated,
                        &SceneExplorer::VisibilityChanged})
        connect(explorer, signal, gizmo, &TransformationGizmo::onSelectionChanged);
    connect(explorer, &SceneExplorer::FocusedNodeChanged, gizmo, &TransformationGizmo::onSelectionChanged);
    connect(actions, &DesignActions::ArrangeExecuted, gizmo, &TransformationGizmo::onGizmoUpdateNeeded);
    connect(explorer, &SceneExplorer::SelectionUnitTypeChanged, gizmo, &TransformationGizmo::onGizmoUpdateNeeded);
    for (TransformComponentWidget* editor : findChildren<TransformComponentWidget*>())
        connect(editor, &TransformComponentWidget::Edited, gizmo, &TransformationGizmo::onGizmoUpdateNeeded);
    // The scene explorer repaints its state icons after edits elsewhere.
    auto repaint = [this] { explorer->Tree()->viewport()->update(); };
    connect(gizmo, &TransformationGizmo::GizmoManipulated, explorer, repaint);
    connect(gizmo, &TransformationGizmo::GizmoReleased, explorer, repaint);
    connect(actions, &DesignActions::ArrangeExecuted, explorer, repaint);
    connect(transform, &TransformComponentWidget::Edited, explorer, repaint);
    connect(properties->SurfaceAppearanceEditor(), &SurfaceAppearance::Edited, explorer, repaint);
    if (SettingsManagerInstance != nullptr)
        connect(SettingsManagerInstance, &SettingsManager::SlicingSettingsChanged, explorer, repaint);
    SetUpShortcuts();
}

void DesignTab::SetUpShortcuts() {
    // Key texts go through tr so a translation can change them, and are parsed in native text
    // form.
    auto keys = [this](const char* text) { return QKeySequence(tr(text), QKeySequence::NativeText); };
    struct Entry {
        QAction* action;
        QList<QKeySequence> shortcuts;
        Qt::ShortcutContext context;
        QWidget* widget;
    };
    auto explorerAction = [this](const char* name) { return explorer->findChild<QAction*>(QString::fromLatin1(name)); };
    // Tool keys work only while focus is inside this tab; explorer commands work anywhere in the
    // window. Delete is bound to both the platform delete key and Ctrl+R.
    const Entry entries[] = {
        {actions->SelectAction(), {keys("Q")}, Qt::WidgetWithChildrenShortcut, this},
        {actions->MoveAction(), {keys("W")}, Qt::WidgetWithChildrenShortcut, this},
        {actions->RotateAction(), {keys("E")}, Qt::WidgetWithChildrenShortcut, this},
        {actions->ScaleAction(), {keys("R")}, Qt::WidgetWithChildrenShortcut, this},
        {explorerAction("SceneExplorerActionAssembleSelection"), {keys("Ctrl+G")}, Qt::WindowShortcut, explorer},
        {explorerAction("SceneExplorerActionDisassembleSelection"), {keys("Ctrl+Shift+G")}, Qt::WindowShortcut, explorer},
        {explorerAction("SceneExplorerActionDuplicateSelection"), {keys("Ctrl+D")}, Qt::WindowShortcut, explorer},
        {explorerAction("SceneExplorerActionDeleteSelection"), {QKeySequence(QKeySequence::Delete), keys("Ctrl+R")},
         Qt::WindowShortcut, explorer},
        {explorerAction("SceneExplorerActionChangeUnitsSelection"), {keys("Ctrl+U")}, Qt::WindowShortcut, explorer},
    };
    for (const Entry& entry : entries)
        if (entry.action != nullptr) SetActionShortcuts(entry.action, entry.shortcuts, entry.context, true, entry.widget);
}

void DesignTab::SaveUiState(QSettings& settings) {
    settings.setValue(QStringLiteral("designTabGeometry"), saveGeometry());
    // The version 0 written here must match the one passed to restoreState, or restoring the state
    // fails.
    settings.setValue(QStringLiteral("designTabWindowState"), saveState(0));
}

void DesignTab::RestoreUiState(QSettings& settings) {
    const QVariant geometry = settings.value(QStringLiteral("designTabGeometry"));
    // A missing key leaves the current geometry or dock layout as it is.
    if (geometry.isValid()) restoreGeometry(geometry.toByteArray());
    const QVariant state = settings.value(QStringLiteral("designTabWindowState"));
    if (state.isValid()) restoreState(state.toByteArray(), 0);
}

bool DesignTab::AcceptsModelFiles(const QStringList& paths) {
    // The test is case-sensitive, so only lower-case extensions pass; for example, part.STL is
    // refused. An empty list passes.
    for (const QString& path : paths) {
        if (!path.endsWith(QStringLiteral(".obj"), Qt::CaseSensitive) &&
            !path.endsWith(QStringLiteral(".stl"), Qt::CaseSensitive) &&
            !path.endsWith(QStringLiteral(".3mf"), Qt::CaseSensitive))
            return false;
    }
    return true;
}

void DesignTab::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls()) return;
    // An accepted drag takes the proposed action; a refused drag gets a status bar message and is
    // left unaccepted, so no drop follows.
    if (AcceptsModelFiles(LocalFiles(event->mimeData()))) {
        event->acceptProposedAction();
        return;
    }
    if (ApplicationWindowInstance != nullptr)
        ApplicationWindowInstance->statusBar()->showMessage(
            tr("Only OBJ (*.obj), STL (*.stl) or 3MF (*.3mf) files can be loaded as models!"));
}

void DesignTab::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasUrls()) return;
    const QStringList files = LocalFiles(event->mimeData());
    // The load dialog is modal; it must not run inside the drop, which the drag source waits for.
    if (!AcceptsModelFiles(files)) return;
    event->acceptProposedAction();
    // The file list is passed on the load action's data; onLoadModels reads and clears it instead
    // of opening the file dialog.
    QTimer::singleShot(0, this, [this, files] {
        actions->LoadModelsAction()->setData(QVariant(files));
        actions->LoadModelsAction()->activate(QAction::Trigger);
    });
}

}  // namespace Gui
