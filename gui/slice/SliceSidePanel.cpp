/*
 * Builds the slice workspace's side panel: a fixed dock without title bar or dock features,
 * holding a scroll area with five sections (slicing, support and wrapping, exporting, slice view,
 * material consumption), of which the first is hidden. After construction, ConnectSignals wires
 * the rules between fields and the application's signals, and SetTexts fills every label, tooltip
 * and format name; the format entries stay blank until it runs. The rules allow extrusion depth
 * only with "Extrusion" initialization and additional support layers only with support below
 * geometry, keep the two wraps together within TotalWrapLimit, and lock the voxel size while
 * imported models exist or a job runs. SaveUiState and RestoreUiState keep the values in QSettings
 * under fixed keys, the export format by its id.
 */
#include "gui/slice/SliceSidePanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include "controller/Controller.h"
#include "gui/design/SceneExplorer.h"
#include "gui/jobs/ProgressTracker.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/kit/ApplicationWindowBase.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/WidgetKit.h"
#include "gui/slice/MaterialConsumption.h"
#include "gui/slice/SliceLinks.h"

namespace Gui {

namespace {

// The text is wrapped only when ToolTipNeedsJustifying asks for it for this widget; otherwise it
// is set unchanged.
void SetLabelToolTip(QWidget* widget, const QString& text) {
    widget->setToolTip(ToolTipNeedsJustifying(widget, text) ? WrapToolTipText(text, true) : text);
}

// grid is an output: the caller receives the new section's grid layout through it and fills it
// before handing the section to MakeSidePanelDock.
QWidget* MakeSection(QGridLayout*& grid) {
    auto* section = new QWidget();
    section->setContentsMargins(12, 12, 10, 12);
    grid = new QGridLayout(section);
    return section;
}

// A fixed size policy keeps each label at its size hint, leaving the remaining width to the field
// beside it.
QLabel* FixedLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

// Right-to-left layout puts the check indicator after the box's text.
QCheckBox* RightToLeftCheckBox(QWidget* parent) {
    auto* box = new QCheckBox(parent);
    box->setLayoutDirection(Qt::RightToLeft);
    return box;
}

// Restores a value only when the stored one is there and converts.
template <typename Apply>
void RestoreDouble(QSettings& settings, const QString& key, Apply apply) {
    // A missing key gives an invalid value, so nothing is applied and the widget keeps its
    // constructor default.
    const QVariant value = settings.value(key);
    bool ok = false;
    // A stored text that is not a number gives ok false and is ignored.
    const double number = value.toDouble(&ok);
    if (value.isValid() && ok) apply(number);
}

template <typename Apply>
void RestoreInt(QSettings& settings, const QString& key, Apply apply) {
    const QVariant value = settings.value(key);
    bool ok = false;
    const int number = value.toInt(&ok);
    if (value.isValid() && ok) apply(number);
}

template <typename Apply>
void RestoreBool(QSettings& settings, const QString& key, Apply apply) {
    const QVariant value = settings.value(key);
    if (!value.isValid()) return;
    // Settings read back as text are accepted when they read "true", "1", "false" or "0" in any
    // case and with surrounding spaces; any other text leaves the widget unchanged.
    const QString text = value.toString().trimmed().toLower();
    if (value.type() == QVariant::Bool) {
        apply(value.toBool());
    } else if (text == QLatin1String("true") || text == QLatin1String("1")) {
        apply(true);
    } else if (text == QLatin1String("false") || text == QLatin1String("0")) {
        apply(false);
    }
}

// Each key lies in the "Settings" group and is named after its widget's object name; SaveUiState
// and RestoreUiState rely on the same constants.
const QString VoxelSizeKey = QStringLiteral("Settings/slicingVoxelSizeSpinBox");
const QString VolumeInitKey = QStringLiteral("Settings/slicingVolumeInitComboBox");
const QString ExtrusionDepthKey = QStringLiteral("Settings/slicingExtrusionDepthSpinBox");
const QString TransparentWrapKey = QStringLiteral("Settings/slicingTransparentWrapSpinBox");
const QString SupportWrapKey = QStringLiteral("Settings/slicingSupportWrapSpinBox");
const QString GenerateSupportKey = QStringLiteral("Settings/slicingGenerateSupportCheckbox");
const QString AdditionalLayersKey = QStringLiteral("Settings/slicingAdditionalSupportLayersSpinBox");
const QString AboveKey = QStringLiteral("Settings/sliceViewShowGeometryAboveSliceCheckbox");
const QString BelowKey = QStringLiteral("Settings/sliceViewShowGeometryBelowSliceCheckbox");
const QString StandaloneKey = QStringLiteral("Settings/sliceViewUseStandaloneCameraCheckbox");
const QString FileFormatKey = QStringLiteral("Settings/exportingFileFormatComboBox");

}  // namespace

SliceSidePanel::SliceSidePanel(QWidget* parent) : QDockWidget(parent) {
    setObjectName(QStringLiteral("SliceSidePanel"));
    // Without dock features the panel can be neither closed, moved nor floated.
    setFeatures(QDockWidget::NoDockWidgetFeatures);
    setFloating(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    // An empty widget used as the title bar hides the dock's own title.
    setTitleBarWidget(new QWidget(this));

    contentScrollArea = new QScrollArea(this);
    contentScrollArea->setObjectName(QStringLiteral("SliceSidePanelContentScrollArea"));
    // With click focus, the scroll area takes focus only when clicked, not by tabbing.
    contentScrollArea->setFocusPolicy(Qt::ClickFocus);
    // A resizable widget makes the content follow the area's size, which, with the horizontal bar
    // switched off, keeps the sections within the panel's width.
    contentScrollArea->setWidgetResizable(true);
    contentScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(contentScrollArea);
    contentWidget = new QWidget();
    contentWidget->setObjectName(QStringLiteral("SliceSidePanelContentWidget"));
    contentScrollArea->setWidget(contentWidget);
    contentLayout = new QVBoxLayout(contentWidget);
    contentLayout->setObjectName(QStringLiteral("SliceSidePanelContentLayout"));
    // Without spacing, the sections and their separators sit directly against each other.
    contentLayout->setSpacing(0);

    QGridLayout* grid = nullptr;
    QWidget* section = MakeSection(grid);
    voxelSizeLabel = FixedLabel(section);
    voxelSizeField = DoubleSpinBoxSettings{1, 10000, 300, 50, 2, true}.Create(section);
    voxelSizeField->setObjectName(QStringLiteral("slicingVoxelSizeSpinBox"));
    volumeInitLabel = FixedLabel(section);
    volumeInitSelector = CreateComboBox(section);
    volumeInitSelector->setObjectName(QStringLiteral("slicingVolumeInitComboBox"));
    volumeInitSelector->addItem(QStringLiteral("White"));
    volumeInitSelector->addItem(QStringLiteral("Extrusion"));
    // Index 1, "Extrusion", is the default initialization, so the extrusion depth field starts
    // enabled once its rule runs.
    volumeInitSelector->setCurrentIndex(1);
    extrusionDepthLabel = FixedLabel(section);
    extrusionDepthField = DoubleSpinBoxSettings{0, 1, 0.5, 0.1, 2, true}.Create(section);
    extrusionDepthField->setObjectName(QStringLiteral("slicingExtrusionDepthSpinBox"));
    grid->addWidget(voxelSizeLabel, 0, 0);
    grid->addWidget(voxelSizeField, 0, 1);
    grid->addWidget(volumeInitLabel, 1, 0);
    grid->addWidget(volumeInitSelector, 1, 1);
    grid->addWidget(extrusionDepthLabel, 2, 0);
    grid->addWidget(extrusionDepthField, 2, 1);
    // MakeSidePanelDock wraps the filled section under the given object name; its title comes
    // later from SetTexts through setWindowTitle.
    slicingSection = MakeSidePanelDock(section, QStringLiteral("SliceSidePanelSlicingGroup"));

    section = MakeSection(grid);
    transparentWrapLabel = FixedLabel(section);
    transparentWrapField = DoubleSpinBoxSettings{0, 2, 0, 0.1, 2, true}.Create(section);
    transparentWrapField->setObjectName(QStringLiteral("slicingTransparentWrapSpinBox"));
    supportWrapLabel = FixedLabel(section);
    supportWrapField = DoubleSpinBoxSettings{0, 2, 0, 0.1, 2, true}.Create(section);
    supportWrapField->setObjectName(QStringLiteral("slicingSupportWrapSpinBox"));
    supportBelowLabel = FixedLabel(section);
    supportBelowCheckBox = RightToLeftCheckBox(section);
    supportBelowCheckBox->setObjectName(QStringLiteral("slicingGenerateSupportCheckbox"));
    supportBelowCheckBox->setProperty("Padding", true);
    additionalLayersLabel = FixedLabel(section);
    additionalLayersField = SpinBoxSettings{0, 10, 0, 1, true}.Create(section);
    additionalLayersField->setObjectName(QStringLiteral("slicingAdditionalSupportLayersSpinBox"));
    grid->addWidget(transparentWrapLabel, 0, 0);
    grid->addWidget(transparentWrapField, 0, 1);
    grid->addWidget(supportWrapLabel, 1, 0);
    grid->addWidget(supportWrapField, 1, 1);
    grid->addWidget(supportBelowLabel, 2, 0);
    grid->addWidget(supportBelowCheckBox, 2, 1);
    grid->addWidget(additionalLayersLabel, 3, 0);
    grid->addWidget(additionalLayersField, 3, 1);
    supportSection = MakeSidePanelDock(section, QStringLiteral("SliceSidePanelSupportWrappingGroup"));

    section = MakeSection(grid);
    fileFormatLabel = FixedLabel(section);
    fileFormatSelector = CreateComboBox(section);
    fileFormatSelector->setObjectName(QStringLiteral("exportingFileFormatComboBox"));
    // The entry is added with empty text and its id as data, and its position is recorded in
    // formatIndexes.
    addFormat(ExportFormat::PrusaSl1);
    // The first preferred format that has an entry is selected, in the order gcvf, hdf5, sl1; if
    // none has one, the selector keeps its first item. With the sl1 entry added above, the loop
    // selects it.
    for (unsigned preferred : {ExportFormat::StratasysGcvf, ExportFormat::QuanticaHdf5,
                               ExportFormat::PrusaSl1}) {
        if (formatIndexes.contains(preferred)) {
            fileFormatSelector->setCurrentIndex(formatIndexes.value(preferred));
            break;
        }
    }
    grid->addWidget(fileFormatLabel, 0, 0);
    grid->addWidget(fileFormatSelector, 0, 1);
    exportingSection = MakeSidePanelDock(section, QStringLiteral("SliceSidePanelExportingGroup"));

    section = MakeSection(grid);
    slicedObjectsLabel = new QLabel(section);
    slicedCountLabel = new QLabel(section);
    slicedCountLabel->setObjectName(QStringLiteral("SliceSidePanelSlicedObjectsCountLabel"));
    showGeometryLabel = new QLabel(section);
    aboveCheckBox = RightToLeftCheckBox(section);
    aboveCheckBox->setObjectName(QStringLiteral("sliceViewShowGeometryAboveSliceCheckbox"));
    belowCheckBox = RightToLeftCheckBox(section);
    belowCheckBox->setObjectName(QStringLiteral("sliceViewShowGeometryBelowSliceCheckbox"));
    // The default shows geometry below the slice but not above it.
    belowCheckBox->setChecked(true);
    standaloneCameraLabel = new QLabel(section);
    standaloneCameraCheckBox = RightToLeftCheckBox(section);
    standaloneCameraCheckBox->setObjectName(QStringLiteral("sliceViewUseStandaloneCameraCheckbox"));
    grid->addWidget(slicedObjectsLabel, 0, 0, 1, 2);
    // The count sits right-aligned in the third column while its caption spans the first two.
    grid->addWidget(slicedCountLabel, 0, 2, Qt::AlignRight);
    grid->addWidget(showGeometryLabel, 1, 0);
    grid->addWidget(aboveCheckBox, 1, 1, Qt::AlignLeft);
    grid->addWidget(belowCheckBox, 1, 2, Qt::AlignLeft);
    grid->addWidget(standaloneCameraLabel, 2, 0, 1, 2);
    grid->addWidget(standaloneCameraCheckBox, 2, 2, Qt::AlignLeft);
    sliceViewSection = MakeSidePanelDock(section, QStringLiteral("SliceSidePanelSliceViewGroup"));

    consumption = new MaterialConsumption();
    consumption->setContentsMargins(12, 12, 10, 12);
    consumptionSection =
        MakeSidePanelDock(consumption, QStringLiteral("SliceSidePanelMaterialConsumptionGroup"));

    // Wheel focus lets the two selectors take focus from the mouse wheel as well as from clicks
    // and tabbing.
    for (QComboBox* box : {volumeInitSelector, fileFormatSelector}) box->setFocusPolicy(Qt::WheelFocus);

    contentLayout->addWidget(slicingSection);
    QWidget* firstSeparator = MakeSidePanelSeparator();
    contentLayout->addWidget(firstSeparator);
    // The slicing section and its separator are laid out but hidden; its fields still exist, are
    // saved and restored, and go to the settings manager.
    slicingSection->hide();
    firstSeparator->hide();
    contentLayout->addWidget(supportSection);
    contentLayout->addWidget(MakeSidePanelSeparator());
    contentLayout->addWidget(exportingSection);
    contentLayout->addWidget(MakeSidePanelSeparator());
    contentLayout->addWidget(sliceViewSection);
    contentLayout->addWidget(MakeSidePanelSeparator());
    contentLayout->addWidget(consumptionSection);
    // The trailing stretch keeps the sections at the top when the panel is taller than its
    // content.
    contentLayout->addStretch();

    // Both rules run once so that the dependent fields match the defaults before any signal is
    // connected.
    applyExtrusionDepthRule();
    applyAdditionalLayersRule();

    // The settings manager receives the slicing fields and the format selector in this order; the
    // slice view check boxes are not handed over. Without a manager nothing is handed over.
    if (SettingsManagerInstance != nullptr) {
        SettingsManagerInstance->SetSliceSettingsWidgets(
            {voxelSizeField, volumeInitSelector, extrusionDepthField, transparentWrapField,
             supportWrapField, supportBelowCheckBox, additionalLayersField, fileFormatSelector});
    }
}

SliceSidePanel::~SliceSidePanel() = default;

void SliceSidePanel::addFormat(unsigned id) {
    // The index is taken before addItem, so it equals the new item's position: the first format
    // gets 0, the next 1.
    formatIndexes.insert(id, fileFormatSelector->count());
    fileFormatSelector->addItem(QString(), QVariant::fromValue(id));
}

QString SliceSidePanel::formatText(unsigned id) const {
    switch (id) {
        case ExportFormat::PrusaSl1: return tr("Prusa (.sl1)");
        case ExportFormat::QuanticaHdf5: return tr("Quantica (.hdf5)");
        case ExportFormat::StratasysGcvf: return tr("Stratasys (.gcvf)");
        // An unknown id yields empty text for its entry.
        default: return QString();
    }
}

unsigned SliceSidePanel::ExportFileFormat() const {
    const QVariant data = fileFormatSelector->currentData(Qt::UserRole);
    // Without a current item the data is invalid and 0 is answered.
    return data.isValid() ? data.toUInt() : 0u;
}

void SliceSidePanel::ConnectSignals() {
    if (ApplicationWindowInstance != nullptr) {
        // Whenever the window enables or disables its long-running actions, the slicing fields
        // follow.
        connect(ApplicationWindowInstance, &ApplicationWindowBase::LongRunningActionsEnabledChanged,
                this, &SliceSidePanel::enableSlicingSettings);
    }
    // The lambdas drop the signal's argument, since each rule reads the widget states itself.
    connect(volumeInitSelector, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int) { applyExtrusionDepthRule(); });
    connect(supportBelowCheckBox, &QCheckBox::stateChanged, this,
            [this](int) { applyAdditionalLayersRule(); });
    // A change to either wrap field may lower the other one, so their sum stays within the limit.
    connect(transparentWrapField, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            [this](double value) { limitWrap(transparentWrapField, supportWrapField, value); });
    connect(supportWrapField, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            [this](double value) { limitWrap(supportWrapField, transparentWrapField, value); });
    // The voxel size lock is checked again when the imported status changes, when the first job
    // starts and when all jobs have ended.
    const auto voxelLock = [this] { updateVoxelSizeAvailability(); };
    if (SceneExplorerInstance != nullptr)
        connect(SceneExplorerInstance, &SceneExplorer::ImportedStatusUpdated, this, voxelLock);
    if (ProgressTrackerInstance != nullptr) {
        connect(ProgressTrackerInstance, &ProgressTracker::FirstJobStart, this, voxelLock);
        connect(ProgressTrackerInstance, &ProgressTracker::AllJobsEnded, this, voxelLock);
    }
    if (SettingsManagerInstance != nullptr) {
        connect(SettingsManagerInstance, &SettingsManager::ActivePrinterProfileChanged, this,
                &SliceSidePanel::onActivePrinterProfileChanged);
    }
}

void SliceSidePanel::SetTexts() {
    slicingSection->setWindowTitle(tr("Slicing"));
    supportSection->setWindowTitle(tr("Support and wrapping"));
    exportingSection->setWindowTitle(tr("Exporting"));
    sliceViewSection->setWindowTitle(tr("Slice view"));
    consumptionSection->setWindowTitle(tr("Material consumption"));

    voxelSizeLabel->setText(tr("Voxel size (dpi):"));
    volumeInitLabel->setText(tr("Volume initialization:"));
    volumeInitSelector->setItemText(0, tr("White"));
    volumeInitSelector->setItemText(1, tr("Extrusion"));
    extrusionDepthLabel->setText(tr("Extrusion depth (mm):"));
    transparentWrapLabel->setText(tr("Transparent wrap (mm):"));
    supportWrapLabel->setText(tr("Support wrap (mm):"));
    supportBelowLabel->setText(tr("Support below geometry:"));
    additionalLayersLabel->setText(tr("Additional support layers:"));
    fileFormatLabel->setText(tr("File format:"));
    slicedObjectsLabel->setText(tr("Sliced/All objects:"));
    showGeometryLabel->setText(tr("Show geometry:"));
    aboveCheckBox->setText(tr("Above"));
    belowCheckBox->setText(tr("Below"));
    standaloneCameraLabel->setText(tr("Use standalone camera:"));

    // The limit is shown with one decimal; a limit of 2 would read "2.0".
    const QString limit = QString::number(TotalWrapLimit, 'f', 1);
    SetLabelToolTip(volumeInitLabel,
        tr("Procedure used to initialize inside of a model volume.<br><br>White - the texture is "
           "copied only to the surface layer of the volume. The inside is white.<br><br>Extrusion "
           "- the texture is extruded through multiple surface layers of the volume. This gives a "
           "head start to the optimization, so less iterations are necessary to achieve a desired "
           "result. Currently this feature is in an experimental state, it works for simple "
           "geometry, but in more complex geometry there might appear unexpected black spots."));
    SetLabelToolTip(extrusionDepthLabel,
                    tr("Depth of the extrusion of surface texture color into the volume."));
    SetLabelToolTip(transparentWrapLabel,
        tr("Add this amount of transparent material to the outside of the model. Useful for "
           "preserving the appearance when you want to sand the models after printing. Total size "
           "of wrapping can not exceed ") + limit + tr(" mm."));
    SetLabelToolTip(supportWrapLabel,
        tr("Add this amount of support material to the outside (excluding below) of the model. "
           "Total size of wrapping can not exceed ") + limit + tr(" mm."));
    SetLabelToolTip(supportBelowLabel,
        tr("Generate support material below geometry to prevent it from collapsing during "
           "printing."));
    SetLabelToolTip(additionalLayersLabel,
        tr("Number of additional support layers placed between any object and the print tray."));
    // Each format entry is named from the id stored as its data, so the order of entries does not
    // matter.
    for (int i = 0; i < fileFormatSelector->count(); ++i)
        fileFormatSelector->setItemText(i, formatText(fileFormatSelector->itemData(i).toUInt()));
    // Running this here rebuilds the voxel size tooltip in the current language.
    updateVoxelSizeAvailability();
}

void SliceSidePanel::enableSlicingSettings(bool enable) {
    // The flag is stored first because applyAdditionalLayersRule below reads it.
    slicingSettingsEnabled = enable;
    updateVoxelSizeAvailability();
    // The selector is enabled before applyExtrusionDepthRule runs, because that rule reads the
    // selector's enabled state; in the other order the depth field would lag one change behind.
    volumeInitSelector->setEnabled(enable);
    applyExtrusionDepthRule();
    transparentWrapField->setEnabled(enable);
    supportWrapField->setEnabled(enable);
    supportBelowCheckBox->setEnabled(enable);
    applyAdditionalLayersRule();
}

void SliceSidePanel::updateVoxelSizeAvailability() {
    // The lock depends only on imported models and running jobs, not on the enable flag.
    const bool locked = HasImportedModels() || HasRunningJobs();
    voxelSizeField->setEnabled(!locked);
    QString tip = tr("Voxel size used by the application internally. Smaller voxels lead to finer "
                     "resolution, at the cost of more memory and slower processing.");
    if (locked) tip += QStringLiteral(" ") + tr("Not modifiable with imported models in the scene.");
    SetLabelToolTip(voxelSizeLabel, tip);
}

void SliceSidePanel::onActivePrinterProfileChanged() {
    // With no entries there is nothing to select.
    if (fileFormatSelector->count() == 0) return;
    unsigned id = ExportFileFormat();
    try {
        const std::string& manufacturer = ControllerSingleton.ActivePrinterProfile().Manufacturer();
        // Manufacturer names must match exactly; any other manufacturer keeps the current format
        // id, which is then selected again below.
        if (manufacturer == "Prusa")
            id = ExportFormat::PrusaSl1;
        else if (manufacturer == "Quantica")
            id = ExportFormat::QuanticaHdf5;
        else if (manufacturer == "Stratasys")
            id = ExportFormat::StratasysGcvf;
    } catch (const std::exception&) {
        // When the profile cannot be read, the selection is left as it is.
        return;
    }
    fileFormatSelector->setCurrentIndex(fileFormatSelector->findData(QVariant::fromValue(id)));
}

void SliceSidePanel::applyExtrusionDepthRule() {
    // The depth field is disabled together with the selector and whenever another initialization
    // is chosen.
    extrusionDepthField->setEnabled(volumeInitSelector->isEnabled() &&
                                    volumeInitSelector->currentText() == QLatin1String("Extrusion"));
}

void SliceSidePanel::applyAdditionalLayersRule() {
    // The field needs both the panel-wide flag and a checked support box.
    additionalLayersField->setEnabled(slicingSettingsEnabled && supportBelowCheckBox->isChecked());
}

void SliceSidePanel::limitWrap(QDoubleSpinBox* changed, QDoubleSpinBox* other, double value) {
    (void)changed;
    // Nothing changes while the sum stays within the limit. With a limit of 2.0, for example, a
    // transparent wrap of 1.5 and a support wrap set to 0.8 sum to 2.3, so the transparent wrap is
    // lowered to 1.2.
    if (other->value() + value <= TotalWrapLimit) return;
    // The blocker keeps the lowered field from emitting valueChanged, which would otherwise call
    // limitWrap again in the opposite direction.
    const QSignalBlocker blocker(other);
    other->setValue(TotalWrapLimit - value);
}

void SliceSidePanel::SetSlicedObjectsCount(std::uint64_t sliced, std::uint64_t total) {
    // For example, 3 of 5 objects sliced reads "3/5".
    slicedCountLabel->setText(QString::number(sliced) + QStringLiteral("/") + QString::number(total));
    // Red while any object is still unsliced; green when all are, including 0/0.
    slicedCountLabel->setStyleSheet(sliced < total ? QStringLiteral("color: red;")
                                                   : QStringLiteral("color: green;"));
}

void SliceSidePanel::UpdateMaterialConsumption(const std::vector<std::uint64_t>& histogram) {
    consumption->UpdateEstimates(histogram);
}

void SliceSidePanel::SaveUiState(QSettings& settings) {
    settings.setValue(VoxelSizeKey, voxelSizeField->value());
    // The initialization is stored as its index, the dependent values as plain numbers and flags.
    settings.setValue(VolumeInitKey, volumeInitSelector->currentIndex());
    settings.setValue(ExtrusionDepthKey, extrusionDepthField->value());
    settings.setValue(TransparentWrapKey, transparentWrapField->value());
    settings.setValue(SupportWrapKey, supportWrapField->value());
    settings.setValue(GenerateSupportKey, supportBelowCheckBox->isChecked());
    settings.setValue(AdditionalLayersKey, additionalLayersField->value());
    settings.setValue(AboveKey, aboveCheckBox->isChecked());
    settings.setValue(BelowKey, belowCheckBox->isChecked());
    settings.setValue(StandaloneKey, standaloneCameraCheckBox->isChecked());
    // The format is stored as its id rather than its index, so a restore finds the entry even when
    // the entry order differs.
    settings.setValue(FileFormatKey, ExportFileFormat());
}

void SliceSidePanel::RestoreUiState(QSettings& settings) {
    RestoreDouble(settings, VoxelSizeKey, [this](double v) { voxelSizeField->setValue(v); });
    // An index the selector does not have would leave it without a current item.
    RestoreInt(settings, VolumeInitKey, [this](int index) {
        if (index >= 0 && index < volumeInitSelector->count()) volumeInitSelector->setCurrentIndex(index);
    });
    RestoreDouble(settings, ExtrusionDepthKey, [this](double v) { extrusionDepthField->setValue(v); });
    RestoreDouble(settings, TransparentWrapKey, [this](double v) { transparentWrapField->setValue(v); });
    RestoreDouble(settings, SupportWrapKey, [this](double v) { supportWrapField->setValue(v); });
    RestoreBool(settings, GenerateSupportKey, [this](bool v) { supportBelowCheckBox->setChecked(v); });
    // Restored values go through setValue and setChecked, so once ConnectSignals has run they
    // trigger the same rules as user edits; restoring the support wrap after the transparent one
    // can lower the transparent wrap.
    RestoreInt(settings, AdditionalLayersKey, [this](int v) { additionalLayersField->setValue(v); });
    RestoreBool(settings, AboveKey, [this](bool v) { aboveCheckBox->setChecked(v); });
    RestoreBool(settings, BelowKey, [this](bool v) { belowCheckBox->setChecked(v); });
    RestoreBool(settings, StandaloneKey, [this](bool v) { standaloneCameraCheckBox->setChecked(v); });
    const QVariant format = settings.value(FileFormatKey);
    bool ok = false;
    const unsigned id = format.toUInt(&ok);
    if (format.isValid() && ok) {
        const int index = fileFormatSelector->findData(QVariant::fromValue(id));
        // An id without an entry falls back to the first entry.
        fileFormatSelector->setCurrentIndex(index >= 0 ? index : 0);
    }
}

}  // namespace Gui
