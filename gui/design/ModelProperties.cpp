/*
 * Fills the dock with a scroll area holding the transform editor, a separator and the surface
 * appearance editor. On each selection change from the scene explorer, it picks the node each
 * editor shows, or 0 when none fits. On selection changes and frozen-status changes, it enables or
 * disables the editors.
 */
#include "gui/design/ModelProperties.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "components/NodeQueries.h"
#include "components/TransformComponent.h"
#include "controller/Controller.h"
#include "gui/design/SceneExplorer.h"
#include "gui/design/SurfaceAppearance.h"
#include "gui/design/TransformComponentWidget.h"
#include "gui/kit/GuiUtilities.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Gui {

ModelProperties::ModelProperties(QWidget* parent)
    : QDockWidget(parent),
      scrollArea(new QScrollArea(this)),
      contentWidget(new QWidget),
      contentLayout(new QVBoxLayout(contentWidget)),
      transformEditor(new TransformComponentWidget),
      surfaceAppearance(new SurfaceAppearance) {
    setObjectName(QStringLiteral("ModelProperties"));
    // No dock features and an empty title-bar widget leave a dock that cannot be closed, moved or
    // floated and shows no title.
    setFeatures(QDockWidget::NoDockWidgetFeatures);
    setFloating(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    setTitleBarWidget(new QWidget(this));
    transformEditor->setObjectName(QStringLiteral("ModelPropertiesContentWidgetTransformComponentWidget"));
    transformEditor->widget()->setContentsMargins(12, 12, 10, 12);
    surfaceAppearance->setObjectName(QStringLiteral("ModelPropertiesContentWidgetSurfaceAppearance"));
    surfaceAppearance->widget()->setContentsMargins(12, 12, 10, 12);
    contentWidget->setObjectName(QStringLiteral("ModelPropertiesContentWidget"));
    contentLayout->setObjectName(QStringLiteral("ModelPropertiesContentLayout"));
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(transformEditor);
    contentLayout->addWidget(MakeSidePanelSeparator());
    contentLayout->addWidget(surfaceAppearance);
    contentLayout->addStretch(0);
    scrollArea->setObjectName(QStringLiteral("ModelPropertiesContentScrollArea"));
    scrollArea->setFocusPolicy(Qt::ClickFocus);
    scrollArea->setWidgetResizable(true);
    scrollArea->setWidget(contentWidget);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The minimum width leaves room for the content, a vertical scroll bar and 22 more pixels,
    // with horizontal scrolling off. It is computed after the editors are added, so their widths
    // count.
    scrollArea->setMinimumWidth(contentLayout->sizeHint().width() +
                                scrollArea->verticalScrollBar()->sizeHint().width() + 22);
    setWidget(scrollArea);
    // Both editors start on node id 0, the id onSelectionChanged passes when no node fits.
    transformEditor->SetNode(0);
    surfaceAppearance->SetNode(0);
}

ModelProperties::~ModelProperties() = default;

QSize ModelProperties::sizeHint() const {
    // This is the content's hint, not the scroll area's, so the dock asks for the height of its
    // editors.
    return contentWidget != nullptr ? contentWidget->sizeHint() : QWidget::sizeHint();
}

void ModelProperties::ConnectSignals() {
    // Without the scene explorer nothing is connected, so the explorer must exist before this
    // runs.
    if (SceneExplorerInstance == nullptr) return;
    connect(SceneExplorerInstance, &SceneExplorer::SelectionChanged, this, &ModelProperties::onSelectionChanged);
    connect(SceneExplorerInstance, &SceneExplorer::FrozenStatusUpdated, this, [this] { updateEditorsEnabled(); });
}

void ModelProperties::SetTexts() { setWindowTitle(tr("Model Properties")); }

void ModelProperties::onSelectionChanged() {
    std::uint32_t transformNode = 0;
    std::uint32_t appearanceNode = 0;
    // Only a selection of exactly one node fills the editors; an empty or multiple selection
    // leaves both on 0.
    if (SceneExplorerInstance != nullptr && SceneExplorerInstance->SelectedNodeIds().size() == 1) {
        const std::uint32_t id = SceneExplorerInstance->SelectedNodeIds().first();
        const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
        // A selected id missing from the snapshot (deleted meanwhile) shows no node.
        if (const SceneGraph::Node* node = snapshot.NodeById(id)) {
            // Any node with a transform component gets the transform editor, but only models get
            // the appearance editor, so one node can fill one editor and not the other.
            if (node->GetComponent<Component::TransformComponent>() != nullptr) transformNode = id;
            if (Component::IsModel(*node)) appearanceNode = id;
        }
    }
    transformEditor->SetNode(transformNode);
    surfaceAppearance->SetNode(appearanceNode);
    // The enabled state depends on the selection too, so it is refreshed after every change.
    updateEditorsEnabled();
}

void ModelProperties::updateEditorsEnabled() {
    const bool frozen = SceneExplorerInstance != nullptr && SceneExplorerInstance->SelectionHasFrozenItems();
    const bool imported = SceneExplorerInstance != nullptr && SceneExplorerInstance->SelectionHasImportedItems();
    // Frozen outranks imported: frozen disables both editors, imported disables only the
    // appearance editor, and otherwise both take input.
    if (frozen) {
        transformEditor->Disable();
        surfaceAppearance->Disable();
    } else if (imported) {
        transformEditor->Enable();
        surfaceAppearance->Disable();
    } else {
        transformEditor->Enable();
        surfaceAppearance->Enable();
    }
}

}  // namespace Gui
