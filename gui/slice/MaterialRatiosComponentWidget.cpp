/*
 * Edits a model's material composition in one of two modes: fixed ratios on the model itself, or a
 * gradient between two child stop planes, each with its own ratios and transform. The free
 * functions do the scene-graph work of creating and collapsing a gradient and storing picked
 * colour ratios. The widget routes the ratio list and the stop transform editor to the model or to
 * the focused stop. Every change is made as Read, Edit, then Commit on the master scene graph.
 * Each user action ends in finalizeEdit, which can invalidate the model subtree's voxel grids and
 * then emits Edited.
 */
#include "gui/slice/MaterialRatiosComponentWidget.h"

#include <QColor>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "base/LengthUnits.h"
#include "base/Logger.h"
#include "base/StringUtils.h"
#include "components/GradientComponent.h"
#include "components/GuiComponent.h"
#include "components/MeshComponent.h"
#include "components/ModelComponent.h"
#include "components/NodeQueries.h"
#include "components/ParametricGeometryComponent.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "components/VisibilityComponent.h"
#include "components/VoxelGridStatus.h"
#include "controller/Controller.h"
#include "geometry/Mesh.h"
#include "geometry/ParametricGeometry.h"
#include "gui/design/DesignTab.h"
#include "gui/design/DesignViews.h"
#include "gui/design/TransformComponentWidget.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/kit/WidgetKit.h"
#include "gui/slice/MaterialMixtureList.h"
#include "gui/slice/SliceLinks.h"
#include "gui/views/TransformationGizmo.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Gui {

namespace {

using Component::MaterialGradientComponent;
using Component::MaterialRatiosComponent;


// The text is wrapped only when ToolTipNeedsJustifying says this widget needs it; otherwise it is
// set as given.
void SetWidgetToolTip(QWidget* widget, const QString& text) {
    widget->setToolTip(ToolTipNeedsJustifying(widget, text) ? WrapToolTipText(text, true) : text);
}


// The button is built without text; SetTexts gives each one its label and tooltip, so texts can be
// set again without rebuilding.
SpectrumActionButton* MakeTextButton(const QString& objectName, const QString& icon, QWidget* parent) {
    auto* button = new SpectrumActionButton(parent);
    button->setObjectName(objectName);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(GetIcon(icon));
    button->SetQuiet(true);
    return button;
}

// The nodes of the stop selector's items 1 and 2.
std::vector<std::uint32_t> SelectorStops(const QComboBox* selector) {
    std::vector<std::uint32_t> stops;
    // Item 0 is the "---" placeholder holding node 0, so only items 1 and 2 can be stops; a
    // selector with zero or one items yields an empty list.
    for (int i = 1; i <= 2 && i < selector->count(); ++i) stops.push_back(selector->itemData(i).toUInt());
    return stops;
}

}  // namespace

// A function-local static, built on first use and shared by every widget; it stays empty until
// something assigns it, and the constructor checks it before falling back to the numeric editor.
std::function<AbstractComponentWidget*(QWidget* parent)>& StopTransformEditorFactory() {
    static std::function<AbstractComponentWidget*(QWidget*)> factory;
    return factory;
}

MaterialGradientNodes CreateMaterialGradient(SceneGraph::Node& model,
                                             const SceneGraph::ImmutableSceneGraph& snapshot,
                                             SceneGraph::MutableSceneGraph& edit) {
    // Each child's box is merged into one box: a BBoxComponent wins over the mesh's own box.
    // Children missing from the snapshot, or with neither component, add nothing.
    Base::BoundingBox<float, 3> box;
    for (SceneGraph::NodeId id : model.Children()) {
        const SceneGraph::Node* child = snapshot.NodeById(id);
        if (child == nullptr) continue;
        if (const auto* bbox = child->GetComponent<Component::BBoxComponent>()) {
            box.min = box.min.cwiseMin(bbox->box.min);
            box.max = box.max.cwiseMax(bbox->box.max);
        } else if (const auto* mesh = child->GetComponent<Component::MeshComponent>(); mesh && mesh->mesh) {
            box.min = box.min.cwiseMin(mesh->mesh->boundingBox.min);
            box.max = box.max.cwiseMax(mesh->mesh->boundingBox.max);
        }
    }
    // An inverted or non-finite box is refused before anything is added, so the edit holds no new
    // nodes and the caller sees null pointers.
    if (!(box.min.array() <= box.max.array()).all() || !box.min.allFinite() || !box.max.allFinite()) {
        BaseLogger.Log(Base::Logger::Severity::Warning,
                       Base::Format("No gradient created: the parts of model %u give no bounding box.",
                                    model.Id()),
                       "", 0);
        return {};
    }
    const auto* modelComponent = model.GetComponent<Component::ModelComponent>();
    // Without a ModelComponent the planes are sized and tagged in millimetres.
    const Base::LengthUnitType unit =
        modelComponent != nullptr ? modelComponent->unit : Base::LengthUnitType::MM;

    auto& gradient = model.EditComponent<MaterialGradientComponent>();
    // Both stops become children of the model, and their ids go into the gradient in creation
    // order, so stops[0] is "Plane 1" and stops[1] is "Plane 2".
    MaterialGradientNodes nodes{&model, &edit.AddNode(SceneGraph::Node(), model.Id()),
                                &edit.AddNode(SceneGraph::Node(), model.Id())};
    gradient.stops.push_back(nodes.first->Id());
    gradient.stops.push_back(nodes.second->Id());
    Component::SetName(*nodes.first, "Plane 1");
    Component::SetName(*nodes.second, "Plane 2");

    // The stops move by minus and plus half the x width and turn by opposite 90 degree rotations
    // about local y. Example: x from 0 to 40 gives half = 20, so the stops move by -20 and +20.
    const float half = (box.max.x() - box.min.x()) * 0.5f;
    {
        Component::TransformHandler handler(*nodes.first);
        handler.Translate(Eigen::Vector3f(-half, 0, 0));
        handler.RotateLocal(Eigen::Vector3f(0, 1, 0), 90.0f);
    }
    {
        Component::TransformHandler handler(*nodes.second);
        handler.Translate(Eigen::Vector3f(half, 0, 0));
        handler.RotateLocal(Eigen::Vector3f(0, 1, 0), -90.0f);
    }
    const Eigen::Vector3f extent = box.max - box.min;
    // The square plane's side is the y-z diagonal of the box, for example 3 and 4 giving 5,
    // divided by the unit's conversion factor to millimetres.
    const float side = std::sqrt(extent.y() * extent.y() + extent.z() * extent.z()) /
                       Base::LengthUnitConverter::GetConversionFactor(unit, Base::LengthUnitType::MM);
    const auto* fixed = model.GetComponent<MaterialRatiosComponent>();
    // A copy is taken because the component is removed below. Without fixed ratios, both stops get
    // an empty vector.
    const Eigen::VectorXd former = fixed != nullptr ? fixed->value : Eigen::VectorXd();
    for (SceneGraph::Node* stop : {nodes.first, nodes.second}) {
        auto plane = std::make_shared<Geometry::ParametricPlane>(side, side);
        plane->SetLengthUnit(unit);
        stop->EditComponent<Component::ParametricGeometryComponent>().geometry = std::move(plane);
        stop->EditComponent<MaterialRatiosComponent>().value = former;
    }
    // Once the stops hold the copied ratios, the model keeps only the gradient, so the two modes
    // never coexist on it.
    if (fixed != nullptr) model.RemoveComponent<MaterialRatiosComponent>();
    return nodes;
}

void CollapseMaterialGradient(SceneGraph::Node& model, const SceneGraph::ImmutableSceneGraph& snapshot,
                              SceneGraph::MutableSceneGraph& edit) {
    // A missing or empty gradient leaves the model untouched.
    const auto* gradient = model.GetComponent<MaterialGradientComponent>();
    if (gradient == nullptr || gradient->stops.empty()) return;
    const std::uint32_t remaining = gradient->stops.front();
    // The ratio component is created on the model even when the stop is absent from the snapshot;
    // in that case nothing is copied or deleted.
    auto& ratios = model.EditComponent<MaterialRatiosComponent>();
    if (const SceneGraph::Node* stop = snapshot.NodeById(remaining)) {
        if (const auto* stopRatios = stop->GetComponent<MaterialRatiosComponent>()) ratios.value = stopRatios->value;
        edit.DeleteNode(remaining);
    }
    // The gradient is dropped in every case that gets past the early return, leaving the model in
    // fixed mode.
    model.RemoveComponent<MaterialGradientComponent>();
}

Eigen::VectorXd PickedRatiosToStored(const Eigen::VectorXd& ratios) {
    Eigen::VectorXd stored(ratios.size());
    // Example: 0.1234 becomes 123.4, which rounds to 123, and 0.0005 becomes 0.5, which rounds to
    // 1.
    for (Eigen::Index i = 0; i < ratios.size(); ++i) stored[i] = std::round(1000.0 * ratios[i]);
    return stored;
}

void ApplyPickedMaterialRatios(std::uint32_t nodeId, const Eigen::VectorXd& ratios) {
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    // Node 0 (nothing focused) or a node missing from the current graph makes this a no-op with no
    // commit.
    if (nodeId == 0 || master.Read().NodeById(nodeId) == nullptr) return;
    SceneGraph::MutableSceneGraph edit = master.Edit();
    edit.EditNode(nodeId).EditComponent<MaterialRatiosComponent>().value = PickedRatiosToStored(ratios);
    master.Commit(edit);
}

// The initialisers follow the header's declaration order, and each child is given a parent created
// earlier in that order. The stop editor comes from the factory when one is set.
MaterialRatiosComponentWidget::MaterialRatiosComponentWidget(QWidget* parent)
    : AbstractComponentWidget(parent),
      contentWidget(new QWidget(this)),
      contentLayout(new QVBoxLayout(contentWidget)),
      gradientPanel(new QWidget(contentWidget)),
      gradientLayout(new QVBoxLayout(gradientPanel)),
      stopsLabel(new QLabel(gradientPanel)),
      stopSelector(CreateComboBox(gradientPanel)),
      stopTransformEditor(StopTransformEditorFactory() ? StopTransformEditorFactory()(gradientPanel)
                                                       : new TransformComponentWidget(gradientPanel)),
      ratioList(new MaterialMixtureList(contentWidget)),
      buttonsLayout(new QHBoxLayout()) {
    setObjectName(QStringLiteral("MaterialRatiosComponentWidget"));
    contentWidget->setObjectName(QStringLiteral("MaterialRatiosComponentWidgetContentWidget"));
    contentLayout->setObjectName(QStringLiteral("MaterialRatiosComponentWidgetContentLayout"));
    gradientPanel->setObjectName(QStringLiteral("MaterialRatiosComponentWidgetGradientWidget"));
    gradientLayout->setObjectName(QStringLiteral("MaterialRatiosComponentWidgetGradientLayout"));
    stopsLabel->setObjectName(QStringLiteral("MaterialRatiosComponentWidgetGradientStopsLabel"));
    stopSelector->setObjectName(QStringLiteral("MaterialRatiosComponentWidgetGradientStopsComboBox"));
    stopTransformEditor->setObjectName(
        QStringLiteral("MaterialRatiosComponentWidgetGradientTransformComponentWidget"));
    // An empty title bar widget keeps the embedded editor from showing its own title bar inside
    // this panel.
    stopTransformEditor->setTitleBarWidget(new QWidget(stopTransformEditor));
    if (stopTransformEditor->widget() != nullptr) stopTransformEditor->widget()->setContentsMargins(0, 0, 0, 0);
    ratioList->setObjectName(QStringLiteral("MaterialRatiosComponentWidgetMaterialList"));
    buttonsLayout->setObjectName(QStringLiteral("MaterialRatiosComponentWidgetButtonsLayout"));
    pickColorButton = MakeTextButton(QStringLiteral("MaterialRatiosComponentWidgetPickColorButton"),
                                     QStringLiteral("colorPalette"), contentWidget);
    resetButton = MakeTextButton(QStringLiteral("MaterialRatiosComponentWidgetResetRatiosButton"),
                                 QStringLiteral("refresh"), contentWidget);
    gradientButton = MakeTextButton(QStringLiteral("MaterialRatiosComponentWidgetGradientButton"),
                                    QStringLiteral("gradient"), contentWidget);
    fixedButton = MakeTextButton(QStringLiteral("MaterialRatiosComponentWidgetFixedButton"),
                                 QStringLiteral("fixed"), contentWidget);
    gradientLayout->addWidget(stopsLabel);
    gradientLayout->addWidget(stopSelector);
    gradientLayout->addWidget(stopTransformEditor);
    // The left-to-right order of the button row is set by this list.
    for (SpectrumActionButton* button : {pickColorButton, resetButton, gradientButton, fixedButton})
        buttonsLayout->addWidget(button);
    contentLayout->addWidget(gradientPanel);
    contentLayout->addWidget(ratioList);
    contentLayout->addLayout(buttonsLayout);
    setWidget(contentWidget);
    gradientPanel->hide();
    gradientButton->hide();
    fixedButton->hide();
}

MaterialRatiosComponentWidget::~MaterialRatiosComponentWidget() = default;

void MaterialRatiosComponentWidget::ConnectSignals() {
    connect(stopSelector, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &MaterialRatiosComponentWidget::onGradientStopsCurrentIndexChanged);
    // Transform edits reach onStopTransformEdited only when the editor is a
    // TransformComponentWidget; a factory-made editor of another type is not wired here.
    if (auto* transform = qobject_cast<TransformComponentWidget*>(stopTransformEditor)) {
        connect(transform, &TransformComponentWidget::Edited, this,
                [this](Base::TransformationType type) { onStopTransformEdited(static_cast<int>(type)); });
    }
    if (DesignTabInstance != nullptr && DesignTabInstance->CentralWidget() != nullptr) {
        if (auto* gizmo = qobject_cast<TransformationGizmo*>(DesignTabInstance->CentralWidget()->Gizmo())) {
            // Gizmo drags count only while this widget is enabled and a stop is focused. A drag in
            // scale mode keeps the grids, matching onStopTransformEdited.
            connect(gizmo, &TransformationGizmo::GizmoManipulated, this, [this, gizmo] {
                if (IsEnabled() && stopTransformEditor->HasNode())
                    finalizeEdit(gizmo->Mode() != TransformationGizmo::Scale);
            });
        }
    }
    // Any ratio change in the list invalidates grids, whether it belongs to the model or to a
    // stop.
    connect(ratioList, &MaterialMixtureList::MaterialRatiosChanged, this, [this] { finalizeEdit(true); });
    connect(pickColorButton, &QToolButton::clicked, this, [this] { onPickColorButtonClicked(); });
    // With the list as context, the connection ends when the list is destroyed.
    connect(resetButton, &QToolButton::clicked, ratioList, [this] { ratioList->ResetRatios(); });
    connect(gradientButton, &QToolButton::clicked, this, [this] { onGradientButtonClicked(); });
    connect(fixedButton, &QToolButton::clicked, this, [this] { onFixedButtonClicked(); });
}

void MaterialRatiosComponentWidget::SetTexts() {
    setWindowTitle(tr("Material composition"));
    stopsLabel->setText(tr("Gradient stops"));
    pickColorButton->SetText(tr("Color (Experimental)"));
    SetWidgetToolTip(pickColorButton, tr("Open a color picker dialog to select a target color. "
                                         "<b>Experimental feature, currently in development.</b>"));
    resetButton->SetText(tr("Reset"));
    SetWidgetToolTip(resetButton, tr("Reset ratios to zero"));
    gradientButton->SetText(tr("Gradient"));
    SetWidgetToolTip(gradientButton, tr("Allows to specify mixture ratios using a gradient"));
    fixedButton->SetText(tr("Fixed"));
    SetWidgetToolTip(fixedButton, tr("Allows to specify mixture ratios using fixed values (currently "
                                     "selected gradient stop will be retained)"));
}

void MaterialRatiosComponentWidget::updateButtonStates(bool enable) {
    gradientButton->setEnabled(enable);
    // In gradient mode with "---" selected, no node is focused, so pick, reset and fixed are
    // disabled. The gradient button still follows enable alone.
    const bool e = enable && !(gradientMode && stopSelector->currentIndex() == 0);
    pickColorButton->setEnabled(e);
    resetButton->setEnabled(e);
    fixedButton->setEnabled(e);
}

void MaterialRatiosComponentWidget::clearGradientStops() {
    // An empty selector means there is nothing to hide, so no commit happens.
    if (stopSelector->count() == 0) return;
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    for (std::uint32_t stop : SelectorStops(stopSelector)) {
        if (snapshot.NodeById(stop) == nullptr) continue;
        SceneGraph::Node& node = edit.EditNode(stop);
        // Stops from the previous load are hidden and deselected before their items go away, so
        // they do not stay visible for another model.
        node.EditComponent<Component::VisibilityComponent>().visible = false;
        node.EditComponent<GuiComponent>().selected = false;
    }
    master.Commit(edit);
    // The blocker keeps clear() from firing onGradientStopsCurrentIndexChanged, which would commit
    // a selection change and refocus the editors.
    const QSignalBlocker blocker(stopSelector);
    stopSelector->clear();
}

void MaterialRatiosComponentWidget::LoadFromNode() {
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    const SceneGraph::Node* model = snapshot.NodeById(NodeId());
    // For a missing node the previous stops and fields are left as they were.
    if (model == nullptr) return;
    clearGradientStops();
    if (const auto* gradient = model->GetComponent<MaterialGradientComponent>()) {
        gradientMode = true;
        // Blocked so that the first addItem, which makes index 0 current, does not run the
        // index-changed handler mid-build.
        const QSignalBlocker blocker(stopSelector);
        stopSelector->addItem(QStringLiteral("---"), QVariant(0));
        // The graph is read again because clearGradientStops committed after the earlier snapshot
        // was taken; editing that older snapshot would build on a stale state.
        const SceneGraph::ImmutableSceneGraph current = master.Read();
        SceneGraph::MutableSceneGraph edit = current.Edit();
        for (std::uint32_t stop : gradient->stops) {
            const SceneGraph::Node* stopNode = current.NodeById(stop);
            // Stops missing from the graph get no item, so fewer than two stop items can follow
            // "---".
            if (stopNode == nullptr) continue;
            stopSelector->addItem(ShownText(Component::Name(*stopNode)), QVariant::fromValue(stop));
            edit.EditNode(stop).EditComponent<Component::VisibilityComponent>().visible = true;
        }
        master.Commit(edit);
        // No stop is focused after a load, so both editors start detached until one is picked.
        stopTransformEditor->SetNode(0);
        ratioList->SetNode(0);
    } else {
        gradientMode = false;
        stopTransformEditor->SetNode(0);
        // In fixed mode the ratio list edits the model itself, and the transform editor stays
        // detached.
        ratioList->SetNode(NodeId());
    }
    // A disabled widget keeps its editors and buttons as they are; EnableFields brings them up
    // later.
    if (IsEnabled()) {
        updateButtonStates(true);
        stopTransformEditor->Enable();
        ratioList->Enable();
    }
}

void MaterialRatiosComponentWidget::ClearFields() {
    stopTransformEditor->SetNode(0);
    ratioList->SetNode(0);
    updateButtonStates(false);
    stopTransformEditor->Disable();
    ratioList->Disable();
}

void MaterialRatiosComponentWidget::EnableFields() {
    updateButtonStates(true);
    stopTransformEditor->Enable();
    ratioList->Enable();
}

void MaterialRatiosComponentWidget::DisableFields() {
    updateButtonStates(false);
    stopTransformEditor->Disable();
    ratioList->Disable();
}

void MaterialRatiosComponentWidget::onGradientStopsCurrentIndexChanged(int index) {
    // Index -1, as after clear(), maps to node 0, as does the "---" item.
    const std::uint32_t id = index >= 0 ? stopSelector->itemData(index).toUInt() : 0u;
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    for (std::uint32_t stop : SelectorStops(stopSelector)) {
        if (snapshot.NodeById(stop) == nullptr) continue;
        // Only the chosen stop is marked selected; id 0 deselects both.
        edit.EditNode(stop).EditComponent<GuiComponent>().selected = stop == id;
    }
    master.Commit(edit);
    stopTransformEditor->SetNode(id);
    ratioList->SetNode(id);
    updateButtonStates(IsEnabled());
    // Both signals are emitted even for id 0, so listeners learn that focus went back to the
    // model.
    emit Edited();
    emit FocusedNodeChanged(id);
}

void MaterialRatiosComponentWidget::TrySelectGradientStop(std::uint32_t stopNodeId) {
    int index = -1;
    for (int i = 0; i < stopSelector->count(); ++i) {
        if (stopSelector->itemData(i).toUInt() == stopNodeId) {
            index = i;
            break;
        }
    }
    // The check happens before the fallback. An empty selector gives -1 == -1 and returns. An
    // unknown id while "---" is current gives -1 != 0, then 0, and setCurrentIndex(0) changes
    // nothing.
    if (index == stopSelector->currentIndex()) return;
    // An id not in the list selects "---", which drops the stop focus.
    if (index == -1 && stopSelector->count() > 0) index = 0;
    stopSelector->setCurrentIndex(index);
}

void MaterialRatiosComponentWidget::onGradientButtonClicked() {
    if (!HasNode()) return;
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    const SceneGraph::Node* current = snapshot.NodeById(NodeId());
    // The operations handle exactly the two stops of one creation.
    if (current == nullptr || current->HasComponent<MaterialGradientComponent>()) return;
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    const MaterialGradientNodes nodes = CreateMaterialGradient(edit.EditNode(NodeId()), snapshot, edit);
    // On failure the edit is dropped without a commit, so the graph is unchanged.
    if (nodes.first == nullptr) return;
    // Each new stop is given a GuiComponent now, which the selection code later edits.
    nodes.first->EditComponent<GuiComponent>();
    nodes.second->EditComponent<GuiComponent>();
    master.Commit(edit);
    // Reload switches the widget to gradient mode and fills the selector with the new stops.
    Reload();
    finalizeEdit(true);
}

void MaterialRatiosComponentWidget::onFixedButtonClicked() {
    if (!HasNode()) return;
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    const SceneGraph::Node* current = snapshot.NodeById(NodeId());
    if (current == nullptr || !current->HasComponent<MaterialGradientComponent>()) return;
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    // Item 1 gives 1, so stops[1] is dropped and the focused stops[0] is kept. Item 2 gives 0, so
    // stops[0] is dropped and stops[1] is kept. This holds while items 1 and 2 match stops[0] and
    // stops[1]. Index -1 gives -1 and is skipped.
    const int i = stopSelector->currentIndex() % 2;
    SceneGraph::Node& model = edit.EditNode(NodeId());
    auto& gradient = model.EditComponent<MaterialGradientComponent>();
    if (i >= 0 && static_cast<std::size_t>(i) < gradient.stops.size()) {
        const std::uint32_t dropped = gradient.stops[static_cast<std::size_t>(i)];
        if (snapshot.NodeById(dropped) != nullptr) edit.DeleteNode(dropped);
        gradient.stops.erase(gradient.stops.begin() + i);
    }
    // With one stop left, its ratios move to the model and that stop is deleted too. With more
    // than one left, the gradient stays.
    if (gradient.stops.size() == 1) CollapseMaterialGradient(model, snapshot, edit);
    master.Commit(edit);
    Reload();
    finalizeEdit(true);
    // Focus goes back to the model, since the stops being focused no longer exist.
    emit FocusedNodeChanged(0);
}

void MaterialRatiosComponentWidget::onPickColorButtonClicked() {
    const Controller::QueryResult available = ControllerSingleton.ColorTableAvailable();
    if (!available.success) {
        ShowErrorMessage(this, tr("Color picking not available"),
                         tr("The following checks failed:<br>") + FailedChecksToHtml(available), QString());
        return;
    }
    const QColor colour = AskColour(this);
    // An invalid colour, as from a cancelled dialog, ends the action silently.
    if (!colour.isValid()) return;
    const Eigen::VectorXd ratios = MaterialRatiosFromColour(colour);
    if (ratios.size() == 0) {
        ShowErrorMessage(this, tr("Color picking failed"),
                         tr("Could not find a suitable material ratio combination for the selected color."),
                         QString());
        return;
    }
    // Written to whatever the list is attached to: the model in fixed mode, or the focused stop in
    // gradient mode. Node 0 writes nothing.
    ApplyPickedMaterialRatios(ratioList->NodeId(), ratios);
    // The list reloads after the commit so its spin boxes show the stored weights.
    ratioList->Reload();
    finalizeEdit(true);
}

void MaterialRatiosComponentWidget::onStopTransformEdited(int transformationType) {
    finalizeEdit(transformationType != 2);  // location 0, rotation 1 and mirroring 3 invalidate
}

void MaterialRatiosComponentWidget::finalizeEdit(bool invalidateGrids) {
    // The model's subtree, which holds the stops, is invalidated in a single commit; no node, or a
    // node missing from the graph, skips this. Edited is emitted either way.
    if (invalidateGrids && HasNode()) {
        SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
        const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
        if (const SceneGraph::Node* model = snapshot.NodeById(NodeId())) {
            SceneGraph::MutableSceneGraph edit = snapshot.Edit();
            Component::InvalidateSubtreeVoxelGrids(*model, snapshot, edit);
            master.Commit(edit);
        }
    }
    emit Edited();
}

}  // namespace Gui
