/*
 * Builds and runs the design workspace's commands. The constructor creates every action and its
 * two exclusive groups. ConnectSignals links the actions to their handlers and to each selection,
 * visibility, appearance and settings change that can alter what is allowed. UpdateActionStates
 * and UpdateToolActionStates then recompute the enabled flags after each such change. Handlers
 * pass long work to LongRunningJobs and start the returned tracking card; optimize also freezes
 * the selection and disables long-running actions until its job ends. The load command takes its
 * file list either from a file dialog or from data stored on the action.
 */
#include "gui/design/DesignActions.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <algorithm>

#include "components/NodeQueries.h"
#include "components/VoxelGridStatus.h"
#include "controller/Controller.h"
#include "gui/design/DesignTab.h"
#include "gui/design/DesignViews.h"
#include "gui/design/LoadDialog.h"
#include "gui/design/ModelProperties.h"
#include "gui/design/SceneExplorer.h"
#include "gui/design/SceneExplorerTreeWidget.h"
#include "gui/design/SurfaceAppearance.h"
#include "gui/jobs/LongRunningJobs.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/jobs/TrackingWidget.h"
#include "gui/kit/ApplicationWindowBase.h"
#include "gui/kit/FileDialogs.h"
#include "gui/kit/Globals.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/views/TransformationGizmo.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Gui {

namespace {

// Creates an action owned by parent, so it is deleted with it, named so it can be found by object
// name, and given the icon registered under the icon key; text and tool tip are set later by
// SetTexts.
QAction* MakeAction(QObject* parent, const char* name, const char* icon) {
    auto* action = new QAction(parent);
    action->setObjectName(QString::fromLatin1(name));
    action->setIcon(GetIcon(QString::fromLatin1(icon)));
    return action;
}

}  // namespace

// The formats the model loader reads, by their extension in any case.
bool IsModelFile(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("obj") || suffix == QLatin1String("stl") ||
           suffix == QLatin1String("3mf");
}

// Each global is checked for null, so the handler does nothing for a part that is already gone.
void EndLongRunningAction() {
    if (SceneExplorerInstance != nullptr) SceneExplorerInstance->UnfreezeItems();
    if (ApplicationWindowInstance != nullptr) ApplicationWindowInstance->SetLongRunningActionsEnabled(true);
}

// The model file dialog first opens in the process's current directory; the slices folder starts
// empty.
DesignActions::DesignActions(QObject* parent) : QObject(parent), modelsFolder(QDir::currentPath()) {
    setObjectName(QStringLiteral("DesignActions"));
    // Actions are parented to the design tab when it exists, so they live as long as the tab
    // rather than this object; DesignTab sets its instance pointer before it constructs this
    // class.
    QObject* owner = DesignTabInstance != nullptr ? static_cast<QObject*>(DesignTabInstance) : this;
    loadModels = MakeAction(owner, "ActionLoadModels", "actionLoadModelsMenu");
    importSlices = MakeAction(owner, "ActionImportSlices", "actionImportSlicesMenu");
    optimize = MakeAction(owner, "ActionOptimize", "actionOptimizeMenu");
    layoutGroup = new QActionGroup(owner);
    single = MakeAction(owner, "ActionLayoutSingle", "layoutSingleMenu");
    columns = MakeAction(owner, "ActionLayoutColumns", "layoutColumnsMenu");
    three = MakeAction(owner, "ActionLayoutThree", "layoutThreeMenu");
    grid = MakeAction(owner, "ActionLayoutGrid", "layoutGridMenu");
    // The four layout actions are checkable members of one exclusive group, so checking one
    // unchecks the others; none is checked at start.
    for (QAction* action : {single, columns, three, grid}) {
        action->setCheckable(true);
        layoutGroup->addAction(action);
    }
    toolGroup = new QActionGroup(owner);
    select = MakeAction(owner, "ActionCursor", "cursorMenu");
    move = MakeAction(owner, "ActionMove", "translateMenu");
    rotate = MakeAction(owner, "ActionRotate", "rotateMenu");
    scale = MakeAction(owner, "ActionScale", "scaleMenu");
    for (QAction* action : {select, move, rotate, scale}) {
        action->setCheckable(true);
        toolGroup->addAction(action);
    }
    // Select is the starting tool; the exclusive group unchecks it as soon as another tool is
    // checked.
    select->setChecked(true);
    arrange = MakeAction(owner, "ActionArrange", "arrangeMenu");
}

DesignActions::~DesignActions() = default;

void DesignActions::ConnectSignals() {
    connect(loadModels, &QAction::triggered, this, &DesignActions::onLoadModels);
    connect(importSlices, &QAction::triggered, this, &DesignActions::onImportSlices);
    connect(optimize, &QAction::triggered, this, &DesignActions::onOptimize);
    connect(layoutGroup, &QActionGroup::triggered, this, &DesignActions::onLayoutTriggered);
    // The gizmo is only connected when the central widget exists; without these connections the
    // tools are never locked during a drag.
    if (DesignTabInstance != nullptr && DesignTabInstance->CentralWidget() != nullptr) {
        TransformationGizmo* gizmo = DesignTabInstance->CentralWidget()->Gizmo();
        connect(gizmo, &TransformationGizmo::GizmoInteractionStarted, this, &DesignActions::onGizmoInteractionStarted);
        connect(gizmo, &TransformationGizmo::GizmoReleased, this, &DesignActions::onGizmoReleased);
    }
    connect(arrange, &QAction::triggered, this, &DesignActions::onArrange);
    // Each of these signals reruns the enable rules, because long actions, selection, visibility,
    // freezing, new items, duplicates, appearance edits and slicing settings can all change which
    // commands are allowed.
    if (ApplicationWindowInstance != nullptr)
        connect(ApplicationWindowInstance, &ApplicationWindowBase::LongRunningActionsEnabledChanged,
                this, [this] { UpdateActionStates(); });
    if (SceneExplorerInstance != nullptr) {
        auto update = [this] { UpdateActionStates(); };
        connect(SceneExplorerInstance, &SceneExplorer::SelectionChanged, this, update);
        connect(SceneExplorerInstance, &SceneExplorer::VisibilityChanged, this, update);
        connect(SceneExplorerInstance, &SceneExplorer::FrozenStatusUpdated, this, update);
        connect(SceneExplorerInstance, &SceneExplorer::TopLevelItemAdded, this, update);
        connect(SceneExplorerInstance, &SceneExplorer::SelectionDuplicated, this, update);
    }
    if (DesignTabInstance != nullptr && DesignTabInstance->Properties() != nullptr)
        connect(DesignTabInstance->Properties()->SurfaceAppearanceEditor(), &SurfaceAppearance::Edited, this,
                [this] { UpdateActionStates(); });
    if (SettingsManagerInstance != nullptr)
        connect(SettingsManagerInstance, &SettingsManager::SlicingSettingsChanged, this,
                [this] { UpdateActionStates(); });
    // Sets the first enabled flags before any of those signals fires.
    UpdateActionStates();
}

void DesignActions::SetTexts() {
    loadModels->setText(tr("&Load models..."));
    SetActionToolTip(loadModels, tr("Load one or multiple models in .STL or .OBJ format"));
    importSlices->setText(tr("&Import slices..."));
    SetActionToolTip(importSlices, tr("Import slices in GCVF (GrabCAD Voxel File) format"));
    optimize->setText(tr("&Optimize"));
    SetActionToolTip(optimize,
                     tr("Optimize: Optimizes voxel color distribution of the currently selected model (single "
                        "model and 'Texture' halftoning method must be selected). To preview results of the "
                        "optimization, see Preview tab of Optimization settings or use ") +
                         QStringLiteral("\"") + tr("Render preview") + QStringLiteral("\"") +
                         tr(" tool after the end of the optimization."));
    single->setText(tr("&Single"));
    SetActionToolTip(single, tr("Layout - Single"));
    columns->setText(tr("&Columns"));
    SetActionToolTip(columns, tr("Layout - Columns"));
    three->setText(tr("&Three"));
    SetActionToolTip(three, tr("Layout - Three"));
    grid->setText(tr("&Grid"));
    SetActionToolTip(grid, tr("Layout - Grid"));
    // Tool texts are set in a separate method because their tool tips depend on the selection and
    // are set again on every tool state update.
    SetToolTexts();
}

void DesignActions::SetToolTexts() {
    // With imported items selected, the rotate and scale tool tips say why those tools are off;
    // UpdateToolActionStates disables the two tools in the same case.
    const bool imported = SceneExplorerInstance != nullptr && SceneExplorerInstance->SelectionHasImportedItems();
    select->setText(tr("S&elect"));
    SetActionToolTip(select, tr("Select"));
    move->setText(tr("&Move"));
    SetActionToolTip(move, tr("Move"));
    rotate->setText(tr("&Rotate"));
    SetActionToolTip(rotate, imported ? tr("Rotation is impossible for already voxelized, imported models.")
                                      : tr("Rotate"));
    scale->setText(tr("&Scale"));
    SetActionToolTip(scale, imported ? tr("Scaling is impossible for already voxelized, imported models.")
                                     : tr("Scale"));
    arrange->setText(tr("&Arrange"));
    SetActionToolTip(arrange, tr("Arrange"));
}

void DesignActions::SaveUiState(QSettings& settings) {
    // Both values are static members of LoadDialog, so every dialog shares them and they carry
    // over from one load to the next.
    settings.setValue(QStringLiteral("Actions/loadDialogLengthUnitIndex"), LoadDialog::lengthUnitIndex_);
    settings.setValue(QStringLiteral("Actions/loadDialogLoadAsAssembly"), LoadDialog::loadAsAssembly_);
}

void DesignActions::RestoreUiState(QSettings& settings) {
    const QVariant index = settings.value(QStringLiteral("Actions/loadDialogLengthUnitIndex"));
    if (index.isValid()) {
        const int value = index.toInt();
        // Only an edited file holds an index outside the list; it counts as "mm".
        LoadDialog::lengthUnitIndex_ = value >= 0 && value < LengthUnitNames.size() ? value : 1;
    }
    const QVariant assembly = settings.value(QStringLiteral("Actions/loadDialogLoadAsAssembly"));
    // A missing key leaves the current value as it is.
    if (assembly.isValid()) LoadDialog::loadAsAssembly_ = assembly.toBool();
}

// Switches to the tool that matches a transformation type by triggering its action, so its checked
// state and triggered handlers follow as they would for a user click; any other type does nothing.
void DesignActions::TryTriggerTransformAction(Base::TransformationType transformType) {
    switch (transformType) {
    case Base::TransformationType::Translation: move->activate(QAction::Trigger); break;
    case Base::TransformationType::Rotation: rotate->activate(QAction::Trigger); break;
    case Base::TransformationType::Scaling: scale->activate(QAction::Trigger); break;
    default: break;
    }
}

// ---- Commands ------------------------------------------------------------------------------

void DesignActions::onLoadModels() {
    QWidget* parent = DesignTabInstance;
    QStringList files;
    // A string list stored on the action takes the place of the file dialog; clearing it at once
    // means the next trigger from a menu opens the dialog again.
    if (loadModels->data().canConvert(QMetaType::QStringList)) {
        files = loadModels->data().toStringList();
        loadModels->setData(QVariant());
    } else {
        files = GetOpenFileNames(parent, tr("Load models from:"), modelsFolder,
                                 tr("Model files (*.stl *.obj *.3mf)"));
    }
    if (files.isEmpty()) return;
    // The next file dialog opens in the folder of the last chosen file, even if that file is
    // refused below.
    modelsFolder = QFileInfo(files.last()).canonicalPath();
    // Files the loader does not read are refused before anything is asked about the others.
    QStringList refused;
    for (const QString& file : std::as_const(files))
        if (!IsModelFile(file)) refused.append(QDir::toNativeSeparators(file));
    if (!refused.isEmpty()) {
        // Example: with a.stl, notes.txt and b.OBJ, only notes.txt is refused; the list keeps
        // a.stl and b.OBJ, the error names notes.txt, and the dialog is then shown for two files.
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [](const QString& file) { return !IsModelFile(file); }),
                    files.end());
        ShowErrorMessage(
            parent, tr("Unsupported file type"),
            tr("Only OBJ (*.obj), STL (*.stl) or 3MF (*.3mf) files can be loaded as models!"),
            tr("Not loaded:") + QLatin1Char('\n') + refused.join(QLatin1Char('\n')));
        // When every file was refused, the command ends after the error without showing the
        // dialog.
        if (files.isEmpty()) return;
    }
    // The dialog stores its choices in LoadDialog's static members, which the next lines read.
    LoadDialog dialog(files.size(), parent);
    if (dialog.exec() != QDialog::Accepted) return;
    // An index outside LengthUnitTypes falls back to millimetres; the unit is passed on as its
    // integer value.
    const int unit = int(LengthUnitTypes.value(LoadDialog::lengthUnitIndex_, Base::LengthUnitType::MM));
    ShowStatus(tr("Loading models..."));
    // As an assembly, all files go to one job; otherwise each file gets its own job and card. When
    // a launcher returns null, nothing is started for that file.
    if (LoadDialog::loadAsAssembly_) {
        if (TrackingWidget* card = LongRunningJobs::LoadAssembly(files, unit)) card->Start();
        return;
    }
    for (const QString& file : std::as_const(files))
        if (TrackingWidget* card = LongRunningJobs::LoadModels(file, unit)) card->Start();
}

void DesignActions::onImportSlices() {
    // The filter allows only files named ConfigFile.xml; each chosen file is imported as its own
    // job.
    const QStringList files = GetOpenFileNames(DesignTabInstance, tr("Import GCVF slices from:"), slicesFolder,
                                               QStringLiteral("ConfigFile.xml"));
    if (files.isEmpty()) return;
    slicesFolder = QFileInfo(files.last()).canonicalPath();
    ShowStatus(tr("Importing slices..."));
    for (const QString& file : files)
        if (TrackingWidget* card = LongRunningJobs::ImportSlices(file)) card->Start();
}

void DesignActions::onOptimize() {
    // Does nothing while the action is disabled.
    if (!optimize->isEnabled()) return;
    ShowStatus(tr("Optimizing..."));
    if (ApplicationWindowInstance != nullptr) ApplicationWindowInstance->SetLongRunningActionsEnabled(false);
    if (SceneExplorerInstance != nullptr) SceneExplorerInstance->FreezeSelection();
    // The first selected node is optimized; with no explorer or an empty selection, the node id is
    // 0.
    const unsigned node = SceneExplorerInstance != nullptr && !SceneExplorerInstance->SelectedNodeIds().isEmpty()
                              ? SceneExplorerInstance->SelectedNodeIds().first()
                              : 0;
    if (TrackingWidget* card = LongRunningJobs::Optimize(node)) {
        // The freeze and the disabled actions last until the job reports JobFinished.
        connect(card, &TrackingWidget::JobFinished, this, [] { EndLongRunningAction(); });
        card->Start();
        return;
    }
    // No job took over: give back what the command took.
    EndLongRunningAction();
    if (ApplicationWindowInstance != nullptr) ApplicationWindowInstance->statusBar()->clearMessage();
}

void DesignActions::onLayoutTriggered(QAction* action) {
    if (DesignTabInstance == nullptr) return;
    DesignCentralWidget* central = DesignTabInstance->CentralWidget();
    QStackedWidget* stack = central->StackedWidget();
    QWidget* current = stack->currentWidget();
    // Triggering the layout that is already shown does nothing; when the stack has no current
    // page, the layout is always built.
    if (action == lastLayoutAction && current != nullptr) return;
    // Columns, Three and Grid are not built: every layout action shows the Single layout.
    QWidget* target = central->SingleLayout();
    // While the page is swapped, the stack is hidden and marked not to show on screen, so the
    // in-between state is not drawn; the final hide and show display it again with the new page.
    stack->setAttribute(Qt::WA_DontShowOnScreen, true);
    stack->hide();
    if (current != nullptr) {
        // removeWidget only takes the page out of the stack; the camera is then carried over to
        // the target layout so the view keeps its angle. When the current page is already the
        // Single layout, it is removed and added back, and its camera is passed to itself.
        stack->removeWidget(current);
        if (auto* from = dynamic_cast<InterfaceLayout*>(current))
            if (auto* to = dynamic_cast<InterfaceLayout*>(target)) to->SetCamera(from->Camera());
    }
    stack->show();
    stack->repaint();
    stack->addWidget(target);
    stack->setAttribute(Qt::WA_DontShowOnScreen, false);
    stack->hide();
    stack->show();
    lastLayoutAction = action;
}

void DesignActions::onGizmoInteractionStarted() {
    // During a gizmo drag, the unchecked tools are disabled and made non-checkable and the group's
    // signals are blocked, so the active tool cannot change in the middle of the drag.
    for (QAction* action : toolGroup->actions()) {
        if (action->isChecked()) continue;
        action->setEnabled(false);
        action->setCheckable(false);
    }
    arrange->setEnabled(false);
    toolGroup->blockSignals(true);
}

void DesignActions::onGizmoReleased() {
    // Undoes what onGizmoInteractionStarted did. Select is enabled here because
    // UpdateToolActionStates never changes its enabled flag, while move, rotate, scale and arrange
    // get theirs from those rules.
    for (QAction* action : toolGroup->actions()) action->setCheckable(true);
    toolGroup->blockSignals(false);
    select->setEnabled(true);
    UpdateToolActionStates();
}

void DesignActions::onArrange() {
    if (!arrange->isEnabled()) return;
    {
        // The tray reads the snapshot and writes its placement into the edit, which is committed
        // as one change; the inner scope ends both before the state update and before the
        // ArrangeExecuted listeners run.
        const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        ControllerSingleton.ActivePrinterProfile().Tray().DistributeForPrinting(snapshot, edit);
        ControllerSingleton.SceneGraph().Commit(edit);
    }
    UpdateActionStates();
    emit ArrangeExecuted();
}

// ---- Enable rules --------------------------------------------------------------------------

void DesignActions::UpdateActionStates() {
    // Optimization has no job behind it: the command stays off.
    optimize->setEnabled(false);
    UpdateToolActionStates();
}

void DesignActions::UpdateToolActionStates() {
    // Move, rotate, scale and arrange start disabled and are enabled only by the rules below; a
    // selection with frozen items leaves all four disabled.
    for (QAction* action : {move, rotate, scale, arrange}) action->setEnabled(false);
    SceneExplorer* explorer = SceneExplorerInstance;
    if (explorer != nullptr && explorer->SelectionHasFrozenItems()) return;
    // Arrange requires that no item in the whole scene is frozen, not only in the selection.
    if (explorer == nullptr || !explorer->HasFrozenItems()) arrange->setEnabled(true);
    move->setEnabled(true);
    // Imported items allow only moving. Example: with the rotate tool checked and an imported
    // model selected, rotate stays disabled and select becomes the checked tool; if move was
    // checked, it stays checked.
    if (explorer != nullptr && explorer->SelectionHasImportedItems()) {
        if (!move->isChecked()) select->setChecked(true);
    } else {
        rotate->setEnabled(true);
        scale->setEnabled(true);
    }
    // Tool tips are set last so they match the flags just set.
    SetToolTexts();
}

}  // namespace Gui
