/*
 * Builds the preview side panel and keeps it in step with the preview rigs in the document. The
 * panel has three groups: render settings (resolution preset, width, height, field of view, sample
 * count, back-end, roughness), a preview scene selector and an environment emitter group. Every
 * document change follows one pattern: read an immutable snapshot from the controller's master
 * scene graph, make a mutable edit from it, change nodes, then commit. The scene combo box holds
 * rig ids as item data, and the emitter combo box holds emitter node ids, constants first and then
 * maps, each group sorted by name. ConnectSignals adds the first scene, which reloads the maps and
 * fills the emitter list; without a running controller the document steps return early.
 */
#include "gui/preview/PreviewSidePanel.h"

#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPixmap>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <variant>

#include "base/PathManager.h"
#include "base/RegularFile.h"
#include "controller/Controller.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/preview/EnvironmentMaps.h"
#include "gui/preview/PreviewTab.h"
#include "rendering/PreviewRigHandler.h"
#include "rendering/RendererBackend.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Gui {

// Row order here is the row order of the back-end combo box, and SaveUiState stores that row
// index, so reordering entries changes what a saved setting selects.
const std::array<RendererBackendEntry, 3> RENDERER_BACKENDS = {{
    {"CPU", "scalar_rgb", int32_t(Rendering::RendererBackend::Scalar)},
    {"CPU (Wavefront)", "llvm_rgb", int32_t(Rendering::RendererBackend::LLVM)},
    {"GPU (NVIDIA CUDA)", "cuda_rgb", int32_t(Rendering::RendererBackend::CUDA)},
}};

// Returns an empty string when no entry has that variant name.
QString RendererBackendDisplayName(const std::string& variantName) {
    for (const RendererBackendEntry& entry : RENDERER_BACKENDS)
        if (variantName == entry.variantName) return entry.displayName;
    return {};
}

namespace {

// "Custom" must stay at index 0, because editing the width or height resets the preset to index 0.
// ApplyPreset reads the size from the text before the first space.
const char* const PresetNames[] = {"Custom",           "512x512 (1:1)",   "1024x768 (4:3)",
                                   "1024x1024 (1:1)",  "1280x720 (16:9)", "1280x960 (4:3)",
                                   "1920x1080 (16:9)", "1920x1440 (4:3)"};

// Each key ends with the object name of the widget it stores.
const QString PresetsKey = "Settings/previewResolutionPresetsComboBox";
const QString WidthKey = "Settings/previewResolutionWidthSpinBox";
const QString HeightKey = "Settings/previewResolutionHeightSpinBox";
const QString FieldOfViewKey = "Settings/previewFieldOfViewSpinBox";
const QString SampleCountKey = "Settings/previewSampleCountSpinBox";
const QString BackendKey = "Settings/previewComputationModeComboBox";
const QString RoughnessKey = "Settings/previewSurfaceRoughnessSpinBox";

// The document, or null while the controller is not running (a window built without it): the
// panel then keeps its lists empty.
SceneGraph::MasterSceneGraph* Document() {
    try {
        return &ControllerSingleton.SceneGraph();
    } catch (const std::logic_error&) {
        return nullptr;
    }
}

void SetToolTip(QWidget* widget, const QString& text) {
    // The text is wrapped only when ToolTipNeedsJustifying says so; otherwise it is set unchanged.
    widget->setToolTip(ToolTipNeedsJustifying(widget, text) ? WrapToolTipText(text, true) : text);
}

// Standard sRGB encoding of one linear channel. For example, 0.5 becomes 1.055 × 0.5^(1/2.4) −
// 0.055 ≈ 0.735, and 0.002 takes the linear branch and gives 0.0258.
double LinearToSrgb(double c) {
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// Inverse of LinearToSrgb: 0.735 maps back to about 0.5.
double SrgbToLinear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

SpectrumActionButton* IconButton(const QString& objectName, const QString& icon, QWidget* parent) {
    auto* button = new SpectrumActionButton(parent);
    button->setObjectName(objectName);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(GetIcon(icon));
    return button;
}

QLabel* FixedLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

// The stored name of a node; empty when it has none.
std::string NodeName(const SceneGraph::ImmutableSceneGraph& snapshot, uint32_t id) {
    // A missing node and a node without a NameComponent both give an empty name.
    const SceneGraph::Node* node = snapshot.NodeById(id);
    const auto* name = node ? node->GetComponent<Component::NameComponent>() : nullptr;
    return name ? name->name : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

QValidator::State NonEmptyNameValidator::validateImpl(QString& input, int& /*pos*/) const {
    // Acceptable only when the text is non-empty and has no leading or trailing whitespace: "Hall"
    // passes, while " Hall" and "" are Intermediate. QLineEdit then calls fixup instead of
    // accepting the text as it stands.
    const QString trimmed = input.trimmed();
    return !trimmed.isEmpty() && trimmed.size() == input.size() ? Acceptable : Intermediate;
}

// Leading and trailing whitespace is trimmed. If nothing is left, the current rig's stored name is
// put back: for example, "   " becomes "Preview Scene".
void NonEmptyNameValidator::fixup(QString& input) const {
    const QString trimmed = input.trimmed();
    if (!trimmed.isEmpty()) {
        input = trimmed;
        return;
    }
    // The parent is the scene combo box given in BuildSceneGroup; with any other parent an
    // all-blank input is left as it is.
    const auto* box = qobject_cast<const QComboBox*>(parent());
    if (box == nullptr) return;
    const uint32_t id = box->currentData().toUInt();
    SceneGraph::MasterSceneGraph* master = Document();
    // Without a document the input keeps its blank text.
    if (master != nullptr) input = QString::fromStdString(NodeName(master->Read(), id));
}

// ---------------------------------------------------------------------------------------------

PreviewSidePanelEnvGroup::PreviewSidePanelEnvGroup(QWidget* parent) : DockWidgetWithInfo(parent) {
    setObjectName("PreviewSidePanelEnvGroup");
    setFeatures(QDockWidget::NoDockWidgetFeatures);
    setFloating(false);
    setFocusPolicy(Qt::ClickFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

QString PreviewSidePanelEnvGroup::InfoText() const {
    // The four icons are indexed 0 to 3 below in this order: constant, map, open folder, reload.
    const QStringList icons = IconsToHtmlImages({"colorPalette", "image", "add", "refresh"}, 12);
    const QString site = "<a href=\"https://polyhaven.com/hdris\">Poly Haven</a>";
    return "<h2>" + TitleBar()->Title() + "</h2>" +
           tr("Environment emitters provide background lighting for the scene. Either constant "
              "color or image-based (HDRI) environment emitters can be used. ") +
           "<h3>" + icons[0] + " " + tr("Constant") + "</h3>" +
           tr("A constant environment emitter lights the scene with a uniform color. Click the "
              "color rectangle button to select the desired color.") +
           "<h3>" + icons[1] + " " + tr("Environment map") + "</h3>" +
           tr("An environment map emitter uses an image to light the scene.") + "<br><br>" +
           tr("Few environment maps are included with the application, but you can also provide "
              "your own: ") +
           "<ol><li>" + tr("Click the") + "<span style='vertical-align:middle'> " + icons[2] +
           " </span>" +
           tr("button to open folder which will be searched by the application for environment "
              "maps.") +
           "</li><li>" +
           tr("Add latitude-longitude .exr images (environmental maps) to this folder. ") +
           tr("For example %1 offers many HDRI environment maps in public domain for free.")
               .arg(site) +
           "</li><li>" + tr("Click the") + "<span style='vertical-align:middle'> " + icons[3] +
           " </span>" + tr("button to refresh the list of available environment maps.") +
           "</li></ol>" +
           tr("To display a preview image for a selected environment map, place a .png file with "
              "the same name as the .exr file, but with \"_preview\" appended before the "
              "extension in the same folder.") +
           "<br><br>" + tr("For example: for \"studio.exr\", add \"studio_preview.png\".");
}

void PreviewSidePanelEnvGroup::SetTexts() {
    DockWidgetWithInfo::SetTexts();
    TitleBar()->SetTitle(tr("Environment emitter"));
}

// ---------------------------------------------------------------------------------------------

PreviewSidePanel::PreviewSidePanel(QWidget* parent)
    : QDockWidget(parent),
      contentScrollArea(new QScrollArea),
      contentWidget(new QWidget),
      contentLayout(new QVBoxLayout) {
    setObjectName("PreviewSidePanel");
    setFeatures(QDockWidget::NoDockWidgetFeatures);
    setFloating(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    // An empty widget replaces the dock's default title bar, so the panel shows no title.
    setTitleBarWidget(new QWidget(this));

    // The groups must exist before the layout below adds them, so these build calls come first.
    BuildSettingsGroup();
    BuildSceneGroup();
    BuildEnvironmentGroup();

    contentWidget->setObjectName("PreviewSidePanelContentWidget");
    contentLayout->setObjectName("PreviewSidePanelContentLayout");
    contentLayout->setSpacing(0);
    contentLayout->addWidget(settingsGroup);
    contentLayout->addWidget(MakeSidePanelSeparator());
    contentLayout->addWidget(sceneGroup);
    contentLayout->addWidget(environmentGroup);
    // The trailing stretch keeps the groups packed at the top when the panel is taller than its
    // contents.
    contentLayout->addStretch();
    contentWidget->setLayout(contentLayout);

    contentScrollArea->setObjectName("PreviewSidePanelContentScrollArea");
    contentScrollArea->setFocusPolicy(Qt::ClickFocus);
    contentScrollArea->setWidgetResizable(true);
    // Horizontal scrolling is off because the width comes from SetPanelWidth, not from the
    // contents.
    contentScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contentScrollArea->setWidget(contentWidget);
    setWidget(contentScrollArea);
}

PreviewSidePanel::~PreviewSidePanel() = default;

void PreviewSidePanel::BuildSettingsGroup() {
    auto* grid = new QWidget;
    resolutionLabel = FixedLabel(grid);
    presetsLabel = FixedLabel(grid);
    widthLabel = FixedLabel(grid);
    heightLabel = FixedLabel(grid);
    fieldOfViewLabel = FixedLabel(grid);
    sampleCountLabel = FixedLabel(grid);
    backendLabel = FixedLabel(grid);
    roughnessLabel = FixedLabel(grid);

    presetsComboBox = CreateComboBox(grid);
    presetsComboBox->setObjectName("previewResolutionPresetsComboBox");
    for (const char* preset : PresetNames) presetsComboBox->addItem(preset);
    widthSpinBox = SpinBoxSettings{1, 10000, 512, 10, true}.Create(grid);
    widthSpinBox->setObjectName("previewResolutionWidthSpinBox");
    heightSpinBox = SpinBoxSettings{1, 10000, 512, 10, true}.Create(grid);
    heightSpinBox->setObjectName("previewResolutionHeightSpinBox");
    fieldOfViewSpinBox = DoubleSpinBoxSettings{1.0, 160.0, 45.0, 5.0, 2, true}.Create(grid);
    fieldOfViewSpinBox->setObjectName("previewFieldOfViewSpinBox");
    sampleCountSpinBox = SpinBoxSettings{1, 10000, 64, 16, true}.Create(grid);
    sampleCountSpinBox->setObjectName("previewSampleCountSpinBox");

    backendComboBox = CreateComboBox(grid);
    backendComboBox->setObjectName("previewComputationModeComboBox");
    auto* model = new QStandardItemModel(backendComboBox);
    for (const RendererBackendEntry& entry : RENDERER_BACKENDS) {
        auto* item = new QStandardItem(entry.displayName);
        // The variant name is kept in UserRole next to the display name.
        item->setData(QString(entry.variantName), Qt::UserRole);
        // The standard CPU back-end is always there, even before the controller has started.
        const bool available =
            entry.backend == int32_t(Rendering::RendererBackend::Scalar) ||
            ControllerSingleton.HasBackend(Rendering::RendererBackend(entry.backend));
        // A disabled row cannot be picked, and RestoreUiState falls back to row 0 instead of
        // restoring it.
        if (!available) item->setEnabled(false);
        model->appendRow(item);
    }
    backendComboBox->setModel(model);
    backendComboBox->setCurrentIndex(0);

    roughnessSpinBox = DoubleSpinBoxSettings{0.0, 1.0, 0.25, 0.1, 2, true}.Create(grid);
    roughnessSpinBox->setObjectName("previewSurfaceRoughnessSpinBox");

    renderButton = new SpectrumActionButton(grid);
    renderButton->setObjectName("PreviewSidePanelRenderButton");
    renderButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    grid->setContentsMargins(12, 12, 10, 12);
    auto* layout = new QGridLayout(grid);
    layout->addWidget(resolutionLabel, 0, 0);
    layout->addWidget(presetsLabel, 0, 1);
    layout->addWidget(presetsComboBox, 0, 2, 1, 3);
    layout->addWidget(widthLabel, 1, 1);
    layout->addWidget(widthSpinBox, 1, 2);
    layout->addWidget(heightLabel, 1, 3);
    layout->addWidget(heightSpinBox, 1, 4);
    layout->addWidget(fieldOfViewLabel, 2, 0);
    layout->addWidget(fieldOfViewSpinBox, 2, 1, 1, 4);
    layout->addWidget(sampleCountLabel, 3, 0);
    layout->addWidget(sampleCountSpinBox, 3, 1, 1, 4);
    layout->addWidget(backendLabel, 4, 0);
    layout->addWidget(backendComboBox, 4, 1, 1, 4);
    layout->addWidget(roughnessLabel, 5, 0);
    layout->addWidget(roughnessSpinBox, 5, 1, 1, 4);
    // The render button sits right-aligned under columns 3 and 4; ConnectSignals later gives it
    // the render action.
    layout->addWidget(renderButton, 6, 3, 1, 2, Qt::AlignRight);

    settingsGroup = MakeSidePanelDock(grid, "PreviewSidePanelPreviewGroup");
}

void PreviewSidePanel::BuildSceneGroup() {
    auto* row = new QWidget;
    sceneComboBox = CreateComboBox(row);
    sceneComboBox->setObjectName("PreviewSidePanelSceneComboBox");
    // Editable so the current scene can be renamed in place. InsertAtCurrent makes the entered
    // text replace the current item instead of adding a new one. Duplicates are allowed because a
    // copy starts with the same name as its source.
    sceneComboBox->setEditable(true);
    sceneComboBox->setDuplicatesEnabled(true);
    sceneComboBox->setInsertPolicy(QComboBox::InsertAtCurrent);
    sceneComboBox->setView(new QListView(sceneComboBox));
    sceneComboBox->setContextMenuPolicy(Qt::NoContextMenu);
    // No completer, so typing cannot auto-complete to another scene's name.
    sceneComboBox->lineEdit()->setCompleter(nullptr);
    sceneComboBox->lineEdit()->setValidator(new NonEmptyNameValidator(sceneComboBox));
    addSceneButton = IconButton("PreviewSidePanelAddSceneButton", "add", row);
    deleteSceneButton = IconButton("PreviewSidePanelDeleteSceneButton", "delete", row);
    sceneMenu = new SpectrumMenu(this);
    newSceneAction = new QAction(GetIcon("newMenu"), QString(), this);
    newSceneAction->setObjectName("PreviewSidePanelNewSceneAction");
    duplicateSceneAction = new QAction(GetIcon("duplicateMenu"), QString(), this);
    duplicateSceneAction->setObjectName("PreviewSidePanelDuplicateSceneAction");
    sceneMenu->addAction(newSceneAction);
    sceneMenu->addAction(duplicateSceneAction);

    row->setContentsMargins(12, 12, 10, 12);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sceneComboBox);
    layout->addWidget(addSceneButton);
    layout->addWidget(deleteSceneButton);
    sceneGroup = MakeSidePanelDock(row, "PreviewSidePanelRigGroup");
    // The scene group is built and connected, but it starts hidden.
    sceneGroup->hide();
}

void PreviewSidePanel::BuildEnvironmentGroup() {
    environmentGroup = new PreviewSidePanelEnvGroup;
    auto* content = new QWidget;
    auto* topRow = new QWidget(content);
    emitterComboBox = CreateComboBox(topRow);
    emitterComboBox->setObjectName("PreviewSidePanelEmitterComboBox");
    emitterComboBox->setEditable(false);
    // Duplicate names are allowed, since constants and maps can share a name.
    emitterComboBox->setDuplicatesEnabled(true);
    emitterComboBox->setContextMenuPolicy(Qt::NoContextMenu);
    openFolderButton = IconButton("PreviewSidePanelOpenFolderButton", "add", topRow);
    reloadButton = IconButton("PreviewSidePanelReloadButton", "refresh", topRow);
    auto* topLayout = new QHBoxLayout(topRow);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addWidget(emitterComboBox);
    topLayout->addWidget(openFolderButton);
    topLayout->addWidget(reloadButton);

    colorRow = new QWidget(content);
    colorLabel = new QLabel(colorRow);
    colorLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    colorButton = new SelectColorPushButton(colorRow);
    colorButton->setObjectName("PreviewSidePanelColorButton");
    colorButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* colorLayout = new QHBoxLayout(colorRow);
    colorLayout->setContentsMargins(0, 0, 0, 0);
    colorLayout->addWidget(colorLabel);
    colorLayout->addWidget(colorButton);

    thumbnailRow = new QWidget(content);
    thumbnailLabel = new QLabel(thumbnailRow);
    thumbnailLabel->setObjectName("PreviewSidePanelThumbnailLabel");
    thumbnailLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    thumbnailLabel->setScaledContents(true);
    auto* thumbnailLayout = new QHBoxLayout(thumbnailRow);
    thumbnailLayout->setContentsMargins(0, 0, 0, 0);
    thumbnailLayout->addWidget(thumbnailLabel);

    content->setContentsMargins(12, 12, 10, 12);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(topRow);
    layout->addWidget(colorRow);
    layout->addWidget(thumbnailRow);
    environmentGroup->setWidget(content);
}

QDockWidget* PreviewSidePanel::EnvironmentGroup() const { return environmentGroup; }

void PreviewSidePanel::SetPanelWidth(int width) {
    setMinimumWidth(width);
    // The thumbnail keeps a 2:1 shape and tracks the panel width. For example, at width 300 it may
    // grow to 278×139 and shrink to 270×135.
    thumbnailLabel->setMaximumSize(width - 22, (width - 22) / 2);
    thumbnailLabel->setMinimumSize(width - 30, (width - 30) / 2);
}

uint32_t PreviewSidePanel::CurrentPreviewRig() const {
    // With no current item the result is 0, which stands for "no scene" here; RenameScene tests
    // for it explicitly.
    if (sceneComboBox->currentIndex() < 0) return 0;
    return sceneComboBox->currentData(Qt::UserRole).toUInt();
}

float PreviewSidePanel::SurfaceRoughness() const { return float(roughnessSpinBox->value()); }

void PreviewSidePanel::ConnectSignals() {
    if (PreviewTabInstance != nullptr) {
        // The button shares the tab's render action, so it follows that action's enabled state and
        // text.
        if (auto* render = PreviewTabInstance->findChild<QAction*>("ActionRender"))
            renderButton->setDefaultAction(render);
    }
    connect(presetsComboBox, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { ApplyPreset(text); });
    // Editing either size by hand switches the preset back to "Custom". ApplyPreset blocks these
    // signals so that its own changes do not do the same. Index 0 emits "Custom", which
    // ApplyPreset ignores.
    for (QSpinBox* box : {widthSpinBox, heightSpinBox})
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this,
                [this] { presetsComboBox->setCurrentIndex(0); });

    // Switching scenes refills and redraws the emitter group for the newly selected rig.
    connect(sceneComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { updateRigGroup(); });
    // editingFinished is emitted only for text the validator accepts, after fixup has had its
    // chance.
    connect(sceneComboBox->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { RenameScene(); });
    connect(addSceneButton, &QToolButton::clicked, this,
            [this] { sceneMenu->popup(QCursor::pos()); });
    connect(newSceneAction, &QAction::triggered, this, [this] { addPreviewScene(); });
    connect(duplicateSceneAction, &QAction::triggered, this, [this] { DuplicateScene(); });
    connect(deleteSceneButton, &QToolButton::clicked, this, [this] { DeleteScene(); });
    connect(emitterComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { SelectEmitter(); });
    connect(openFolderButton, &QToolButton::clicked, this, [] {
        // Opens the user's map folder; reloadEnvironmentMaps scans this same folder.
        const auto folder = PathManager.AbsolutePath("appdata/envmaps");
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    });
    connect(reloadButton, &QToolButton::clicked, this, [this] { reloadEnvironmentMaps(); });
    connect(colorButton, &SelectColorPushButton::ColorChanged, this,
            [this](const QColor& color) { SetEmitterColor(color); });

    // Creates the first scene only now, after every connection exists, so later scene changes are
    // handled.
    addPreviewScene();
}

void PreviewSidePanel::SetTexts() {
    settingsGroup->setWindowTitle(tr("Preview settings"));
    resolutionLabel->setText(tr("Resolution:"));
    SetToolTip(resolutionLabel, tr("Resolution of the rendered image in pixels."));
    presetsLabel->setText(tr("Presets:"));
    widthLabel->setText(tr("Width:"));
    heightLabel->setText(tr("Height:"));
    fieldOfViewLabel->setText(tr("Field of view (°):"));
    SetToolTip(fieldOfViewLabel, tr("Horizontal field of view of the preview camera in degrees."));
    sampleCountLabel->setText(tr("Sample count:"));
    SetToolTip(sampleCountLabel,
               tr("Number of rays traced to get color of a particular pixel.<br><br>Higher "
                  "numbers lead to a less noisy result, but at the price of longer rendering "
                  "time."));
    backendLabel->setText(tr("Renderer backend:"));
    SetToolTip(backendLabel,
               tr("<b>Renderer backend</b> used for preview rendering.<br><br><b>CPU:</b> "
                  "Standard mode, processes rays individually.<br><b>CPU (Wavefront):</b> "
                  "Processes rays in parallel CPU kernels. Depending on the system configuration "
                  "and scene content, this mode can be potentially faster than the standard CPU "
                  "mode. Requires LLVM 11.1 or higher.<br><b>GPU (NVIDIA CUDA):</b> "
                  "GPU-accelerated rendering using NVIDIA graphics cards. Requires a Pascal or "
                  "newer architecture NVIDIA GPU and driver version 535 or higher."));
    roughnessLabel->setText(tr("Surface roughness:"));
    SetToolTip(roughnessLabel,
               tr("<b>Surface roughness</b> applied to all sliced objects in the preview "
                  "scene.<br><br>Higher values produce a more matte, less glossy "
                  "appearance.<br><br>The roughness value is squared before being passed to a "
                  "Trowbridge-Reitz (GGX) microfacet model."));

    sceneGroup->setWindowTitle(tr("Preview scene"));
    SetToolTip(addSceneButton, tr("Add preview scene"));
    newSceneAction->setText(tr("New preview scene"));
    duplicateSceneAction->setText(tr("Duplicate current"));
    SetToolTip(deleteSceneButton, tr("Delete current"));
    SetToolTip(openFolderButton, tr("Add environment emitter"));
    SetToolTip(reloadButton, tr("Reload environment maps"));
    colorLabel->setText(tr("Color:"));
}

// Combo boxes are stored as indices, not as texts.
void PreviewSidePanel::SaveUiState(QSettings& settings) {
    settings.setValue(PresetsKey, presetsComboBox->currentIndex());
    settings.setValue(WidthKey, widthSpinBox->value());
    settings.setValue(HeightKey, heightSpinBox->value());
    settings.setValue(FieldOfViewKey, fieldOfViewSpinBox->value());
    settings.setValue(SampleCountKey, sampleCountSpinBox->value());
    settings.setValue(BackendKey, backendComboBox->currentIndex());
    settings.setValue(RoughnessKey, roughnessSpinBox->value());
}

void PreviewSidePanel::RestoreUiState(QSettings& settings) {
    // A value is taken only when it is stored and reads as a number; an index out of range (a
    // settings file from elsewhere) leaves the widget as it is.
    auto readInt = [&settings](const QString& key, int& value) {
        const QVariant stored = settings.value(key);
        bool ok = false;
        if (stored.isValid()) value = stored.toInt(&ok);
        return ok;
    };
    auto readDouble = [&settings](const QString& key, double& value) {
        const QVariant stored = settings.value(key);
        bool ok = false;
        if (stored.isValid()) value = stored.toDouble(&ok);
        return ok;
    };
    int number = 0;
    double real = 0.0;
    // The preset is restored first. Width and height follow it: if they equal what the preset just
    // applied, the spin boxes emit nothing and the preset stays. A different size switches the
    // preset back to "Custom".
    if (readInt(PresetsKey, number) && number >= 0 && number < presetsComboBox->count())
        presetsComboBox->setCurrentIndex(number);
    if (readInt(WidthKey, number)) widthSpinBox->setValue(number);
    if (readInt(HeightKey, number)) heightSpinBox->setValue(number);
    if (readDouble(FieldOfViewKey, real)) fieldOfViewSpinBox->setValue(real);
    if (readInt(SampleCountKey, number)) sampleCountSpinBox->setValue(number);
    if (readInt(BackendKey, number)) {
        auto* model = qobject_cast<QStandardItemModel*>(backendComboBox->model());
        const QStandardItem* item =
            model && number >= 0 && number < model->rowCount() ? model->item(number) : nullptr;
        // A stored back-end that is out of range or disabled on this machine falls back to row 0.
        // For example, a stored 2 whose back-end is missing gives 0.
        backendComboBox->setCurrentIndex(item && item->isEnabled() ? number : 0);
    }
    if (readDouble(RoughnessKey, real)) roughnessSpinBox->setValue(real);
}

void PreviewSidePanel::ApplyPreset(const QString& text) {
    if (text == "Custom") return;
    // "1280x720 (16:9)" gives "1280x720", which splits into "1280" and "720".
    const QStringList sizes = text.section(' ', 0, 0).split('x');
    bool widthOk = false, heightOk = false;
    const int width = sizes.value(0).toInt(&widthOk, 10);
    const int height = sizes.value(1).toInt(&heightOk, 10);
    // Text that does not parse as two whole numbers leaves the sizes unchanged.
    if (sizes.size() != 2 || !widthOk || !heightOk) return;
    // blockSignals returns the previous state, which is restored below. Blocking keeps the
    // valueChanged connections from resetting the preset to "Custom".
    const bool widthBlocked = widthSpinBox->blockSignals(true);
    const bool heightBlocked = heightSpinBox->blockSignals(true);
    widthSpinBox->setValue(width);
    heightSpinBox->setValue(height);
    widthSpinBox->blockSignals(widthBlocked);
    heightSpinBox->blockSignals(heightBlocked);
}

// ---------------------------------------------------------------------------------------------
// Preview scenes

void PreviewSidePanel::addPreviewScene() {
    SceneGraph::MasterSceneGraph* master = Document();
    // Without a document no item is added, so the scene list stays empty.
    if (master == nullptr) return;
    const SceneGraph::ImmutableSceneGraph snapshot = master->Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    // The rig is named "Preview Scene" in the document, while the combo box shows the translated
    // text, so the two can differ.
    SceneGraph::Node& rig = Rendering::PreviewRigHandler::CreatePreviewRig(edit, "Preview Scene");
    const uint32_t rigId = rig.Id();
    Rendering::PreviewRigHandler handler(rig, snapshot, edit);
    // Each new scene starts with one constant emitter named "Constant".
    handler.AddConstantEmitter(true).second.name.name = "Constant";
    master->Commit(edit);

    // Signals are blocked so that currentIndexChanged does not refresh the emitter group now;
    // reloadEnvironmentMaps below adds the maps and refreshes it for the new rig.
    const bool blocked = sceneComboBox->blockSignals(true);
    sceneComboBox->addItem(tr("Preview Scene"), rigId);
    sceneComboBox->setCurrentIndex(sceneComboBox->count() - 1);
    sceneComboBox->blockSignals(blocked);
    reloadEnvironmentMaps();
}

void PreviewSidePanel::RenameScene() {
    const std::string name = sceneComboBox->currentText().trimmed().toStdString();
    const uint32_t rigId = CurrentPreviewRig();
    SceneGraph::MasterSceneGraph* master = Document();
    if (master == nullptr) return;
    const SceneGraph::ImmutableSceneGraph snapshot = master->Read();
    // Commits only for an existing rig and a non-empty, changed name, so an unchanged name makes
    // no edit.
    if (rigId != 0 && snapshot.NodeById(rigId) != nullptr && !name.empty() &&
        NodeName(snapshot, rigId) != name) {
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        edit.EditNode(rigId).EditComponent<Component::NameComponent>().name = name;
        master->Commit(edit);
    }
    // QComboBox writes the line edit's text into the current item on returnPressed, so emitting it
    // here updates the item (InsertAtCurrent) even when editing ended by focus loss.
    emit sceneComboBox->lineEdit()->returnPressed();
}

void PreviewSidePanel::DuplicateScene() {
    const uint32_t rigId = CurrentPreviewRig();
    SceneGraph::MasterSceneGraph* master = Document();
    if (master == nullptr) return;
    const SceneGraph::ImmutableSceneGraph snapshot = master->Read();
    const SceneGraph::Node* source = snapshot.NodeById(rigId);
    // An unknown rig id adds nothing.
    if (source == nullptr) return;
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    const uint32_t copyId =
        Rendering::PreviewRigHandler::DuplicatePreviewRig(*source, snapshot, edit).Id();
    master->Commit(edit);
    // The copy is listed under the source's current text. Selecting it emits currentIndexChanged,
    // which refreshes the emitter group for the copy.
    sceneComboBox->addItem(sceneComboBox->currentText(), copyId);
    sceneComboBox->setCurrentIndex(sceneComboBox->count() - 1);
}

// Runs change inside one edit on the current rig. It returns false only when there is no document;
// when the rig is missing, nothing is committed but it still returns true, so callers go on to
// update the view.
bool PreviewSidePanel::editCurrentRig(
    const std::function<void(const SceneGraph::ImmutableSceneGraph&, SceneGraph::MutableSceneGraph&,
                             uint32_t)>& change) {
    const uint32_t rigId = CurrentPreviewRig();
    SceneGraph::MasterSceneGraph* master = Document();
    if (master == nullptr) return false;
    const SceneGraph::ImmutableSceneGraph snapshot = master->Read();
    if (snapshot.NodeById(rigId) != nullptr) {
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        change(snapshot, edit, rigId);
        master->Commit(edit);
    }
    return true;
}

void PreviewSidePanel::DeleteScene() {
    const bool edited = editCurrentRig([](const SceneGraph::ImmutableSceneGraph&,
                                          SceneGraph::MutableSceneGraph& edit,
                                          uint32_t rigId) { edit.DeleteNode(rigId); });
    if (!edited) return;
    // Removing the item moves the current index to another scene.
    sceneComboBox->removeItem(sceneComboBox->currentIndex());
    // When the last scene goes, the panel is updated explicitly: the scene controls are disabled
    // and the environment group is hidden.
    if (sceneComboBox->count() == 0) updateRigGroup();
}

void PreviewSidePanel::updateRigGroup() {
    fillEnvEmitterList();
    updateEnvEmitterView();
}

// ---------------------------------------------------------------------------------------------
// Environment emitters

void PreviewSidePanel::fillEnvEmitterList() {
    const bool haveScenes = sceneComboBox->count() > 0;
    sceneComboBox->setEnabled(haveScenes);
    deleteSceneButton->setEnabled(haveScenes);
    duplicateSceneAction->setEnabled(haveScenes);
    // With no scenes the emitter list is not refilled; updateEnvEmitterView hides the whole group.
    if (!haveScenes) return;

    struct Entry {
        uint32_t id;
        QString name;
        QString path;  // empty for a constant emitter
    };
    std::vector<Entry> constants, maps;
    uint32_t currentId = 0;
    SceneGraph::MasterSceneGraph* master = Document();
    // Without a document the combo box keeps its old contents.
    if (master == nullptr) return;
    const SceneGraph::ImmutableSceneGraph snapshot = master->Read();
    const SceneGraph::Node* rig = snapshot.NodeById(CurrentPreviewRig());
    const auto* rigComponent = rig ? rig->GetComponent<Rendering::PreviewRigComponent>() : nullptr;
    if (rigComponent != nullptr) {
        currentId = rigComponent->currentEnvEmitter;
        for (uint32_t id : *rigComponent->envEmitters) {
            const SceneGraph::Node* node = snapshot.NodeById(id);
            const auto* emitter =
                node ? node->GetComponent<Rendering::EnvEmitterComponent>() : nullptr;
            // Ids whose node is gone or has no EnvEmitterComponent are not listed.
            if (emitter == nullptr) continue;
            const QString name = QString::fromStdString(NodeName(snapshot, id));
            // Emitters with map settings go to the map list; every other kind is listed as a
            // constant.
            if (const auto* map = std::get_if<Rendering::EnvMapEmitterSettings>(&emitter->settings))
                maps.push_back({id, name, QString::fromStdString(map->filename.string())});
            else
                constants.push_back({id, name, {}});
        }
    }
    // Locale-aware ordering. std::sort is not stable, so entries with equal names may come out in
    // either order.
    auto byName = [](const Entry& a, const Entry& b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    };
    std::sort(constants.begin(), constants.end(), byName);
    std::sort(maps.begin(), maps.end(), byName);

    // Blocked so that filling the list does not trigger SelectEmitter, which would commit a change
    // to the document.
    const bool blocked = emitterComboBox->blockSignals(true);
    emitterComboBox->clear();
    for (const Entry& entry : constants) {
        emitterComboBox->addItem(GetIcon("colorPaletteComboBox"), ShownText(entry.name), entry.id);
        // If the rig's current emitter is not listed, the combo box stays on its first entry, the
        // one it took automatically when filled, and the document is not told.
        if (entry.id == currentId) emitterComboBox->setCurrentIndex(emitterComboBox->count() - 1);
    }
    for (const Entry& entry : maps) {
        emitterComboBox->addItem(GetIcon("imageComboBox"), ShownText(entry.name), entry.id);
        // A map entry shows its file path as its tool tip.
        emitterComboBox->setItemData(emitterComboBox->count() - 1, entry.path, Qt::ToolTipRole);
        if (entry.id == currentId) emitterComboBox->setCurrentIndex(emitterComboBox->count() - 1);
    }
    emitterComboBox->blockSignals(blocked);
}

void PreviewSidePanel::updateEnvEmitterView() {
    const bool haveScenes = sceneComboBox->count() > 0;
    environmentGroup->setVisible(haveScenes);
    if (!haveScenes) return;
    SceneGraph::MasterSceneGraph* master = Document();
    if (master == nullptr) return;
    const SceneGraph::ImmutableSceneGraph snapshot = master->Read();
    const SceneGraph::Node* node = snapshot.NodeById(emitterComboBox->currentData().toUInt());
    const auto* emitter = node ? node->GetComponent<Rendering::EnvEmitterComponent>() : nullptr;
    // A missing emitter hides both rows and leaves only the selector showing.
    if (emitter == nullptr) {
        colorRow->hide();
        thumbnailRow->hide();
        return;
    }
    if (const auto* constant =
            std::get_if<Rendering::ConstantEmitterSettings>(&emitter->settings)) {
        QColor color;
        // Linear radiance is shown as sRGB and clamped to 0–1, because radiance may exceed 1. For
        // example, 0.5 shows as about 0.735, and 2.0 shows as 1.0.
        color.setRgbF(std::clamp(LinearToSrgb(constant->radiance.x()), 0.0, 1.0),
                      std::clamp(LinearToSrgb(constant->radiance.y()), 0.0, 1.0),
                      std::clamp(LinearToSrgb(constant->radiance.z()), 0.0, 1.0), 1.0);
        // Without blocking, SetColor would emit ColorChanged and SetEmitterColor would write the
        // clamped colour back. A radiance of 2.0 would then become 1.0 just by being viewed.
        const bool blocked = colorButton->blockSignals(true);
        colorButton->SetColor(color);
        colorButton->blockSignals(blocked);
        colorRow->show();
        thumbnailRow->hide();
        return;
    }
    // Any emitter that is not constant is read as a map here.
    const auto& map = std::get<Rendering::EnvMapEmitterSettings>(emitter->settings);
    const std::filesystem::path thumbnail = EnvironmentMapThumbnail(map.filename);
    // A thumbnail that is a named pipe would block the window for good.
    thumbnailLabel->setPixmap(Base::IsSpecialFile(thumbnail)
                                  ? QPixmap()
                                  : QPixmap(QString::fromStdString(thumbnail.string())));
    colorRow->hide();
    thumbnailRow->show();
}

void PreviewSidePanel::reloadEnvironmentMaps() {
    // Bundled maps come first, then the user's folder; found keeps that order.
    const std::vector<std::filesystem::path> found = FindEnvironmentMaps(
        {PathManager.AbsolutePath("data/envmaps"), PathManager.AbsolutePath("appdata/envmaps")});
    // Paths are matched as exact strings.
    std::unordered_set<std::string> paths;
    for (const auto& path : found) paths.insert(path.string());

    const uint32_t rigId = CurrentPreviewRig();
    SceneGraph::MasterSceneGraph* master = Document();
    if (master == nullptr) return;
    const SceneGraph::ImmutableSceneGraph snapshot = master->Read();
    const SceneGraph::Node* rigNode = snapshot.NodeById(rigId);
    const auto* rigComponent =
        rigNode ? rigNode->GetComponent<Rendering::PreviewRigComponent>() : nullptr;
    if (rigComponent != nullptr) {
        std::vector<uint32_t> stale;
        for (uint32_t id : *rigComponent->envEmitters) {
            const SceneGraph::Node* node = snapshot.NodeById(id);
            const auto* emitter =
                node ? node->GetComponent<Rendering::EnvEmitterComponent>() : nullptr;
            const auto* map =
                emitter ? std::get_if<Rendering::EnvMapEmitterSettings>(&emitter->settings)
                        : nullptr;
            if (map == nullptr) continue;
            // Each path in the rig is taken off the set on its first match. A map whose file was
            // not found, or a second emitter with an already-matched path, returns 0 and is marked
            // stale. For example, two emitters for "a.exr" keep one and delete the other.
            if (paths.erase(map->filename.string()) == 0) stale.push_back(id);
        }
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        Rendering::PreviewRigHandler handler(edit.EditNode(rigId), snapshot, edit);
        for (uint32_t id : stale) handler.DeleteEnvEmitter(id);
        // Only paths still in the set are new. They are added in scan order, each named after its
        // file stem, so "studio.exr" becomes "studio".
        for (const auto& path : found) {
            if (paths.count(path.string()) == 0) continue;
            auto [node, config] = handler.AddEnvMapEmitter(false);
            config.name.name = path.stem().string();
            config.settings.filename = path;
        }
        // When the rig has no current emitter, the one with the smallest id is chosen.
        if (handler.CurrentEnvEmitter() == 0) {
            const auto& rig = edit.EditNode(rigId).EditComponent<Rendering::PreviewRigComponent>();
            if (!rig.envEmitters->empty())
                handler.SetCurrentEnvEmitter(
                    *std::min_element(rig.envEmitters->begin(), rig.envEmitters->end()));
        }
        // The edit is committed even when nothing was deleted or added.
        master->Commit(edit);
    }
    // The list and the view are refreshed even when there is no rig or no document.
    fillEnvEmitterList();
    updateEnvEmitterView();
}

void PreviewSidePanel::SelectEmitter() {
    const uint32_t emitter = emitterComboBox->currentData().toUInt();
    const bool edited = editCurrentRig([emitter](const SceneGraph::ImmutableSceneGraph& snapshot,
                                                 SceneGraph::MutableSceneGraph& edit, uint32_t rigId) {
        Rendering::PreviewRigHandler handler(edit.EditNode(rigId), snapshot, edit);
        handler.SetCurrentEnvEmitter(emitter);
    });
    // Without a document the view is left as it is.
    if (!edited) return;
    updateEnvEmitterView();
}

void PreviewSidePanel::SetEmitterColor(const QColor& color) {
    const uint32_t id = emitterComboBox->currentData().toUInt();
    SceneGraph::MasterSceneGraph* master = Document();
    if (master == nullptr) return;
    const SceneGraph::ImmutableSceneGraph snapshot = master->Read();
    const SceneGraph::Node* node = snapshot.NodeById(id);
    // An id that is not an emitter node changes nothing.
    if (node == nullptr || node->GetComponent<Rendering::EnvEmitterComponent>() == nullptr) return;
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    auto& emitter = edit.EditNode(id).EditComponent<Rendering::EnvEmitterComponent>();
    if (auto* constant = std::get_if<Rendering::ConstantEmitterSettings>(&emitter.settings)) {
        // The picked sRGB colour is stored as linear radiance, the inverse of the conversion in
        // updateEnvEmitterView. Map emitters are not changed, but the edit is still committed.
        constant->radiance =
            Rendering::Color(float(SrgbToLinear(color.redF())), float(SrgbToLinear(color.greenF())),
                             float(SrgbToLinear(color.blueF())));
    }
    master->Commit(edit);
}

}  // namespace Gui
