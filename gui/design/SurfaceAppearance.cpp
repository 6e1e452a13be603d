/*
 * Builds and drives the material composition panel. The constructor lays out the mode buttons
 * above the texture editor and the material ratios editor. ConnectSignals forwards both editors'
 * Edited signals and the scene explorer's focus changes. LoadFromNode reads the node's stored
 * material source to pick which editor is attached and shown; the other editor is given node 0, so
 * at most one of them tracks the node. A mode button click goes through changeMode, which swaps
 * the editors, drops the subtree's voxel grids and stores the new source in a single commit of the
 * master scene graph.
 */
#include "gui/design/SurfaceAppearance.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMetaMethod>
#include <QVBoxLayout>

#include "components/ModelComponent.h"
#include "components/NodeQueries.h"
#include "components/VoxelGridStatus.h"
#include "controller/Controller.h"
#include "gui/design/SceneExplorer.h"
#include "gui/design/TextureWidget.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/printer/MaterialMixtureConfig.h"
#include "gui/slice/MaterialRatiosComponentWidget.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Gui {

namespace {

// Mode buttons are checkable and stretch horizontally, so the two share their row equally.
SpectrumActionButton* MakeModeButton(QWidget* parent, const QString& objectName, const QString& icon) {
    auto* button = new SpectrumActionButton(parent);
    button->setObjectName(objectName);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(GetIcon(icon));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCheckable(true);
    return button;
}

}  // namespace

SurfaceAppearance::SurfaceAppearance(QWidget* parent)
    : AbstractComponentWidget(parent), contentWidget(new QWidget(this)) {
    setObjectName(QStringLiteral("SurfaceAppearance"));
    configureButton = MakeActionButton(QStringLiteral("SurfaceAppearanceConfigure"), QStringLiteral("colorFill"),
                                       TitleBar());
    TitleBar()->InsertWidget(configureButton);
    textureButton = MakeModeButton(contentWidget, QStringLiteral("SurfaceAppearanceTextureButton"), QStringLiteral("image"));
    textureButton->setFocusPolicy(Qt::NoFocus);
    manualButton = MakeModeButton(contentWidget, QStringLiteral("SurfaceAppearanceManualButton"), QStringLiteral("edit"));
    // Both buttons sit in one button group, whose clicks reach changeMode; id -1 lets the group
    // number them itself.
    modeButtonGroup = new QButtonGroup(this);
    modeButtonGroup->addButton(textureButton, -1);
    modeButtonGroup->addButton(manualButton, -1);
    buttonsLayout = new QHBoxLayout;
    buttonsLayout->setObjectName(QStringLiteral("SurfaceAppearanceButtonsLayout"));
    buttonsLayout->setSpacing(0);
    buttonsLayout->addWidget(textureButton);
    buttonsLayout->addWidget(manualButton);
    // The mode buttons start hidden, and LoadFromNode decides whether "Manual" appears.
    textureButton->hide();
    manualButton->hide();
    textureEditor = new TextureWidget(contentWidget);
    textureEditor->setObjectName(QStringLiteral("SurfaceAppearanceTextureWidget"));
    materialRatiosEditor = new MaterialRatiosComponentWidget(contentWidget);
    materialRatiosEditor->setObjectName(QStringLiteral("SurfaceAppearanceMaterialRatiosComponentWidget"));
    // An empty widget replaces the embedded ratios editor's title bar, so it shows without a
    // header of its own inside this panel.
    materialRatiosEditor->setTitleBarWidget(new QWidget(materialRatiosEditor));
    contentWidget->setObjectName(QStringLiteral("SurfaceAppearanceContentWidget"));
    contentLayout = new QVBoxLayout(contentWidget);
    contentLayout->setObjectName(QStringLiteral("SurfaceAppearanceContentLayout"));
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addLayout(buttonsLayout);
    contentLayout->addWidget(textureEditor);
    contentLayout->addWidget(materialRatiosEditor);
    // The expanding spacer keeps the buttons and editors packed at the top when the panel is
    // taller than its content.
    contentLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    setWidget(contentWidget);
}

SurfaceAppearance::~SurfaceAppearance() = default;

void SurfaceAppearance::ConnectSignals() {
    AbstractComponentWidget::ConnectSignals();
    // The configure button opens the materials configuration directly, and the lambda ignores the
    // clicked flag.
    connect(configureButton, &QAbstractButton::clicked, this, [] { OpenMaterialsConfiguration(); });
    connect(textureEditor, &TextureWidget::Edited, this, &SurfaceAppearance::Edited);
    // The ratios editor is held as an AbstractComponentWidget, so its Edited() signal is looked up
    // by signature at run time. It is forwarded to this widget's Edited() only when that class
    // declares such a signal.
    const int editedIndex = materialRatiosEditor->metaObject()->indexOfSignal("Edited()");
    if (editedIndex >= 0)
        connect(materialRatiosEditor, materialRatiosEditor->metaObject()->method(editedIndex), this,
                metaObject()->method(metaObject()->indexOfSignal("Edited()")));
    connect(modeButtonGroup, qOverload<QAbstractButton*>(&QButtonGroup::buttonClicked), this,
            &SurfaceAppearance::changeMode);
    // Gradient stop selection follows the explorer's focused node only if an explorer instance
    // exists when the signals are connected.
    if (SceneExplorerInstance != nullptr)
        connect(SceneExplorerInstance, &SceneExplorer::FocusedNodeChanged, this,
                &SurfaceAppearance::selectGradientStop);
}

void SurfaceAppearance::SetTexts() {
    AbstractComponentWidget::SetTexts();
    configureButton->setToolTip(tr("Configure available materials"));
    TitleBar()->SetTitle(tr("Material composition"));
    textureButton->SetText(tr("Texture"));
    manualButton->SetText(tr("Manual"));
}

void SurfaceAppearance::selectGradientStop(std::uint32_t stopNodeId) {
    // Only the material ratios editor has gradient stops; the placeholder has no such slot.
    if (materialRatiosEditor->metaObject()->indexOfSlot("TrySelectGradientStop(std::uint32_t)") >= 0)
        QMetaObject::invokeMethod(materialRatiosEditor, "TrySelectGradientStop", Q_ARG(std::uint32_t, stopNodeId));
}

// The editor being hidden is detached with node 0 before the shown one receives the current node,
// so only one editor holds it.
void SurfaceAppearance::showTextureEditor() {
    materialRatiosEditor->hide();
    materialRatiosEditor->SetNode(0);
    textureEditor->SetNode(NodeId());
    textureEditor->show();
}

void SurfaceAppearance::showMaterialRatiosEditor() {
    textureEditor->hide();
    textureEditor->SetNode(0);
    materialRatiosEditor->SetNode(NodeId());
    materialRatiosEditor->show();
}

// Mode 0 is the hand-given mixture and 1 the texture colouring. Any button other than the texture
// button counts as "Manual". Without a node the click changes nothing and commits nothing.
void SurfaceAppearance::changeMode(QAbstractButton* button) {
    if (!HasNode()) return;
    int mode = 0;
    if (button == textureButton) {
        materialRatiosEditor->hide();
        // The gradient stop selection is cleared with stop 0 while the ratios editor still holds
        // the node, before it is detached.
        selectGradientStop(0);
        materialRatiosEditor->SetNode(0);
        textureEditor->SetNode(NodeId());
        textureEditor->show();
        mode = 1;
    } else {
        showMaterialRatiosEditor();
    }
    // After the switch, "Manual" stays visible only in texture mode, where it is the way back to a
    // hand-given mixture.
    manualButton->setVisible(mode == 1);
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    SceneGraph::Node& node = edit.EditNode(NodeId());
    // The subtree's voxel grids are invalidated in the same edit as the source change, so one
    // commit both switches the colouring and drops results computed for the old one.
    Component::InvalidateSubtreeVoxelGrids(node, snapshot, edit);
    Component::SetMaterialSource(node, mode);
    Master().Commit(edit);
    emit Edited();
}

void SurfaceAppearance::LoadFromNode() {
    {
        const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
        const SceneGraph::Node* node = snapshot.NodeById(NodeId());
        // An imported model gets the cleared, disabled panel instead of either editor.
        if (Component::IsImported(*node)) {
            ClearFields();
            return;
        }
        // Exclusivity is restored here because ClearFields turns it off to uncheck both buttons. A
        // source other than 0 or 1 leaves the editors and buttons as they were.
        modeButtonGroup->setExclusive(true);
        switch (Component::MaterialSource(*node)) {
        case 0:
            showMaterialRatiosEditor();
            manualButton->setChecked(true);
            // In manual mode "Manual" is checked but hidden, so no mode button shows at all.
            manualButton->hide();
            break;
        case 1:
            showTextureEditor();
            textureButton->setChecked(true);
            // A model coloured by its textures cannot be sliced; the slice check's refusal tells
            // the user to choose "Manual" here, so that choice is shown.
            manualButton->show();
            break;
        default: break;
        }
    }
    // Fields are enabled only while the widget itself is enabled; otherwise they keep whatever
    // state they had.
    if (IsEnabled()) EnableFields();
}

void SurfaceAppearance::EnableFields() {
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    const SceneGraph::Node* node = snapshot.NodeById(NodeId());
    const auto* model = node != nullptr ? node->GetComponent<Component::ModelComponent>() : nullptr;
    // Texture mode can be chosen only for a model whose ModelComponent reports a texture. A
    // missing node or component disables it, while "Manual" is always enabled here.
    textureButton->setEnabled(model != nullptr && model->hasTexture);
    manualButton->setEnabled(true);
    textureEditor->Enable();
    materialRatiosEditor->Enable();
}

void SurfaceAppearance::DisableFields() {
    textureButton->setEnabled(false);
    manualButton->setEnabled(false);
    textureEditor->Disable();
    materialRatiosEditor->Disable();
}

void SurfaceAppearance::ClearFields() {
    textureEditor->hide();
    textureEditor->SetNode(0);
    materialRatiosEditor->SetNode(0);
    materialRatiosEditor->show();
    // An exclusive group keeps one button checked, so exclusivity is turned off before both
    // buttons are unchecked.
    modeButtonGroup->setExclusive(false);
    textureButton->setChecked(false);
    manualButton->setChecked(false);
    manualButton->hide();
    textureButton->setEnabled(false);
    manualButton->setEnabled(false);
    textureEditor->Disable();
    materialRatiosEditor->Disable();
}

// The icons come back in the requested order: img[0] is the configure icon of the title bar,
// img[1] the colour picker entry and img[2] the reset entry.
QString SurfaceAppearance::InfoText() const {
    const QStringList img = IconsToHtmlImages(
        {QStringLiteral("colorFill"), QStringLiteral("colorPalette"), QStringLiteral("refresh")}, 12);
    const QString picker =
        tr("Open a color picker dialog to select a target color. The material ratios will be automatically "
           "adjusted to best match the selected color. These ratios are tied to a specific thickness and may "
           "require fine-tuning. Preview rendering before use is highly recommended.<br><br>Integration of the "
           "color picker into the slicer is <b>experimental and currently in development</b>.");
    return "<h2>" + TitleBar()->Title() + "</h2>" +
           tr("Defines how printer materials are distributed within the model's volume.") + "<br><br>" +
           tr("To configure available materials, click ") + img[0] + tr(" in the title bar, or visit the Print tab.") +
           tr(" A list of all materials for the current printer profile is displayed.") + "<dl><dt>" + img[1] +
           " <b>" + tr("Color (Experimental)") + "</b></dt><dd>" + picker + "</dd><dt>" + img[2] + " <b>" +
           tr("Reset") + "</b></dt><dd>" + tr("Reset all ratios to zero, invalidating the mixture.") +
           "</dd></dl><h4>" + tr("Mixture") + "</h4>" +
           tr("Specify the materials contributing to the mixture using ratios. Percentages are automatically "
              "calculated by dividing by the sum of all ratios. To input percentages directly, multiply by "
              "100/1000 (i.e., drop the decimal point).");
}

}  // namespace Gui
