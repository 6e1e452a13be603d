/*
 * Builds the controller's job settings records (slice, export, import, preview camera, renderer)
 * from widgets that panels hand over, reading their values at every call. Widgets are held through
 * QPointer, so a widget that was never handed over or has been destroyed reads as null and the
 * getters fall back to a constant, the active profile or the record's own default. Set...Widgets
 * and ConnectSignals may come in either order: the connected flag makes a late handover connect at
 * once, and Qt::UniqueConnection keeps a repeated connect from firing a slot twice. Any connected
 * change invalidates every voxel grid in the scene graph before SlicingSettingsChanged goes out.
 */
#include "gui/jobs/SettingsManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPointer>
#include <QSpinBox>

#include "components/VoxelGridStatus.h"
#include "controller/Controller.h"
#include "core/Camera.h"
#include "core/LookAt.h"
#include "gui/kit/ApplicationWindowBase.h"
#include "gui/kit/GuiUtilities.h"
#include "rendering/Settings.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/MasterSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"
#include "voxelization/SlicingSettings.h"

namespace Gui {

// Set to the window's manager; Current() prefers it over the standalone one.
SettingsManager* SettingsManagerInstance = nullptr;

namespace {

// The slice side panel's initial values, used while no panel has handed its widgets over.
constexpr double DefaultVoxelSizeDpi = 300.0;
constexpr float DefaultExtrusionDepthMM = 0.5f;

// Wraps the scene graph's current read in a shared pointer so slice and export records carry the
// scene as read when the record was built.
std::shared_ptr<SceneGraph::ImmutableSceneGraph> SceneSnapshot() {
    return std::make_shared<SceneGraph::ImmutableSceneGraph>(ControllerSingleton.SceneGraph().Read());
}

}  // namespace

// QPointer clears itself when its widget is destroyed, so every getter tests for null before
// reading a value.
struct SettingsManager::Fields {
    QPointer<QDoubleSpinBox> voxelSize;
    QPointer<QComboBox> volumeInitialization;
    QPointer<QDoubleSpinBox> extrusionDepth;
    QPointer<QDoubleSpinBox> transparentWrap;
    QPointer<QDoubleSpinBox> supportWrap;
    QPointer<QCheckBox> supportBelow;
    QPointer<QSpinBox> additionalSupportLayers;
    QPointer<QComboBox> fileFormat;

    QPointer<QObject> profileSettings;
    QPointer<QDoubleSpinBox> voxelSizeX;
    QPointer<QDoubleSpinBox> voxelSizeY;
    QPointer<QDoubleSpinBox> voxelSizeZ;

    QPointer<QSpinBox> width;
    QPointer<QSpinBox> height;
    QPointer<QSpinBox> sampleCount;
    QPointer<QDoubleSpinBox> fieldOfView;
    QPointer<QComboBox> rendererBackend;
};

SettingsManager::SettingsManager(QObject* parent) : QObject(parent), fields(std::make_unique<Fields>()) {}

SettingsManager::~SettingsManager() = default;

// The standalone manager is created once, has no parent and no widgets, so its getters return only
// fallbacks. Once SettingsManagerInstance is set, calls go to the window's manager instead.
SettingsManager& SettingsManager::Current() {
    if (SettingsManagerInstance != nullptr) return *SettingsManagerInstance;
    static SettingsManager* const standalone = new SettingsManager(nullptr);
    return *standalone;
}

// Replaces all eight pointers, null ones included. Handing over the same widgets again does not
// double their connections, thanks to Qt::UniqueConnection.
void SettingsManager::SetSliceSettingsWidgets(const SliceSettingsWidgets& widgets) {
    fields->voxelSize = widgets.voxelSize;
    fields->volumeInitialization = widgets.volumeInitialization;
    fields->extrusionDepth = widgets.extrusionDepth;
    fields->transparentWrap = widgets.transparentWrap;
    fields->supportWrap = widgets.supportWrap;
    fields->supportBelow = widgets.supportBelow;
    fields->additionalSupportLayers = widgets.additionalSupportLayers;
    fields->fileFormat = widgets.fileFormat;
    if (connected) connectSliceWidgets();
}

void SettingsManager::SetPrinterSettingsWidgets(const PrinterSettingsWidgets& widgets) {
    fields->profileSettings = widgets.profileSettings;
    fields->voxelSizeX = widgets.voxelSizeX;
    fields->voxelSizeY = widgets.voxelSizeY;
    fields->voxelSizeZ = widgets.voxelSizeZ;
    if (connected) connectPrinterWidgets();
}

// The preview widgets get no connections; only GetPerspectiveCameraSettings and GetGeneralSettings
// read them.
void SettingsManager::SetPreviewSettingsWidgets(const PreviewSettingsWidgets& widgets) {
    fields->width = widgets.width;
    fields->height = widgets.height;
    fields->sampleCount = widgets.sampleCount;
    fields->fieldOfView = widgets.fieldOfView;
    fields->rendererBackend = widgets.rendererBackend;
}

// The flag is set first so that every later Set...Widgets call connects its widgets straight away.
void SettingsManager::ConnectSignals() {
    connected = true;
    connectSliceWidgets();
    connectPrinterWidgets();
}

void SettingsManager::connectSliceWidgets() {
    // qOverload picks the numeric valueChanged signal. Null boxes are skipped, so a panel may hand
    // over only some fields.
    for (QDoubleSpinBox* box : {fields->voxelSize.data(), fields->extrusionDepth.data(),
                                fields->transparentWrap.data(), fields->supportWrap.data()}) {
        if (box != nullptr) {
            connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
                    &SettingsManager::onSlicingSettingsChanged, Qt::UniqueConnection);
        }
    }
    if (fields->additionalSupportLayers != nullptr) {
        connect(fields->additionalSupportLayers, qOverload<int>(&QSpinBox::valueChanged), this,
                &SettingsManager::onSlicingSettingsChanged, Qt::UniqueConnection);
    }
    if (fields->volumeInitialization != nullptr) {
        connect(fields->volumeInitialization, qOverload<int>(&QComboBox::currentIndexChanged), this,
                &SettingsManager::onSlicingSettingsChanged, Qt::UniqueConnection);
    }
    if (fields->supportBelow != nullptr) {
        connect(fields->supportBelow, &QCheckBox::stateChanged, this,
                &SettingsManager::onSlicingSettingsChanged, Qt::UniqueConnection);
    }
}

// profileSettings is only a QObject here, so the string-based SIGNAL/SLOT syntax is used. The
// has() check skips a signal the object lacks, instead of leaving Qt to fail the connect at run
// time.
void SettingsManager::connectPrinterWidgets() {
    QObject* profileSettings = fields->profileSettings;
    if (profileSettings == nullptr) return;
    // By name: the profile settings panel declares these signals.
    const auto has = [profileSettings](const char* signature) {
        return profileSettings->metaObject()->indexOfSignal(signature) >= 0;
    };
    // A profile switch fans out three ways: the two notification signals are re-emitted, and
    // slicing results are invalidated.
    if (has("ActiveProfileChanged()")) {
        connect(profileSettings, SIGNAL(ActiveProfileChanged()), this, SIGNAL(ActivePrinterProfileChanged()),
                Qt::UniqueConnection);
        connect(profileSettings, SIGNAL(ActiveProfileChanged()), this, SIGNAL(CurrentMaterialsChanged()),
                Qt::UniqueConnection);
        connect(profileSettings, SIGNAL(ActiveProfileChanged()), this, SLOT(onSlicingSettingsChanged()),
                Qt::UniqueConnection);
    }
    if (has("ActiveProfileVoxelSizeChanged()")) {
        connect(profileSettings, SIGNAL(ActiveProfileVoxelSizeChanged()), this,
                SLOT(onSlicingSettingsChanged()), Qt::UniqueConnection);
    }
}

// Reads the scene, marks every voxel grid invalid in an edit and commits it. The block ends the
// snapshot's and the edit's lifetime before the signal, so receivers run after the commit.
void SettingsManager::onSlicingSettingsChanged() {
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    {
        const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        Component::InvalidateAllVoxelGrids(snapshot, edit);
        master.Commit(edit);
    }
    emit SlicingSettingsChanged();
}

// All three per-axis fields are needed. If any one is missing, the whole size comes from the
// active printer profile. Otherwise each axis is converted from its own resolution field, so the
// voxels may be anisotropic.
Eigen::Vector3f SettingsManager::GetVoxelSize() const {
    if (fields->voxelSizeX == nullptr || fields->voxelSizeY == nullptr || fields->voxelSizeZ == nullptr) {
        return ControllerSingleton.ActivePrinterProfile().VoxelSize();
    }
    return Eigen::Vector3f(Voxelization::VoxelSizeFromResolution(fields->voxelSizeX->value()),
                           Voxelization::VoxelSizeFromResolution(fields->voxelSizeY->value()),
                           Voxelization::VoxelSizeFromResolution(fields->voxelSizeZ->value()));
}

// Returns 0 with no combo box. toUInt also gives 0 when the item's data cannot be converted.
unsigned SettingsManager::GetExportFileFormat() const {
    if (fields->fileFormat == nullptr) return 0;
    return fields->fileFormat->currentData(Qt::UserRole).toUInt();
}

// Two sizes are built here. The SDF voxel size is isotropic, from the slice panel's dpi field (300
// when absent). The voxel size comes from the printer fields through GetVoxelSize.
Voxelization::VoxelizerSettings SettingsManager::GetVoxelizerSettings() const {
    Voxelization::VoxelizerSettings settings;
    const double dpi = fields->voxelSize != nullptr ? fields->voxelSize->value() : DefaultVoxelSizeDpi;
    settings.sdfVoxelSize = Eigen::Vector3f::Constant(Voxelization::VoxelSizeFromResolution(dpi));
    settings.voxelSize = GetVoxelSize();
    return settings;
}

Voxelization::SlicingSettings SettingsManager::GetSlicingSettings() const {
    Voxelization::SlicingSettings settings;
    settings.voxelizer = GetVoxelizerSettings();
    // Method 1 only when the displayed text is exactly "White". Any other text, or no combo box,
    // gives 0.
    const bool white = fields->volumeInitialization != nullptr &&
                       fields->volumeInitialization->currentText() == QStringLiteral("White");
    settings.volumeFilling.method = white ? 1 : 0;
    settings.volumeFilling.extrusionDepthMM = fields->extrusionDepth != nullptr
                                                  ? static_cast<float>(fields->extrusionDepth->value())
                                                  : DefaultExtrusionDepthMM;
    settings.halftoning.mode = 0;
    settings.halftoning.voxelSize = settings.voxelizer.voxelSize;
    // A new seed on every call, so two records built one after the other may halftone differently.
    settings.halftoning.seed = Voxelization::SeedFromSystemClock();
    settings.halftoning.materialConfig = ControllerSingleton.ActivePrinterProfile().MaterialConfig();
    settings.colorTable = nullptr;
    return settings;
}

// Wrap and support values are written only when their widget exists; otherwise the SliceSettings
// defaults stay. Each call takes a new scene snapshot.
Controller::SliceSettings SettingsManager::GetSliceSettings() const {
    Controller::SliceSettings settings;
    settings.slicing = GetSlicingSettings();
    if (fields->transparentWrap != nullptr) {
        settings.wrapping.transparentWrapMM = static_cast<float>(fields->transparentWrap->value());
    }
    if (fields->supportWrap != nullptr) {
        settings.wrapping.supportWrapMM = static_cast<float>(fields->supportWrap->value());
    }
    if (fields->supportBelow != nullptr) settings.support.supportBelow = fields->supportBelow->isChecked() ? 1 : 0;
    if (fields->additionalSupportLayers != nullptr) {
        settings.support.additionalLayers = fields->additionalSupportLayers->value();
    }
    settings.scene = SceneSnapshot();
    return settings;
}

Controller::ExportSlicesSettings SettingsManager::GetExportSlicesSettings() const {
    Controller::ExportSlicesSettings settings;
    settings.exporter.useLatestIteration = true;
    settings.exporter.iteration = -1;
    settings.exporter.outputPath.clear();
    settings.exporter.marginVoxels = 0;
    settings.exporter.thumbnails.clear();
    settings.exporter.format = static_cast<std::int32_t>(GetExportFileFormat());
    // Stores the address of the controller's active profile, not a copy of it.
    settings.exporter.profile = &ControllerSingleton.ActivePrinterProfile();
    settings.scene = SceneSnapshot();
    return settings;
}

Controller::ImportSlicesSettings SettingsManager::GetImportSlicesSettings() const {
    Controller::ImportSlicesSettings settings;
    settings.voxelizer = GetVoxelizerSettings();
    // The path is left empty here.
    settings.path.clear();
    return settings;
}

// The camera pose, near and far planes always come from the camera. Image size, sample count and
// field of view are overwritten only when their preview widget exists.
Rendering::PerspectiveCameraSettings SettingsManager::GetPerspectiveCameraSettings(
    const Core::Camera& camera) const {
    Rendering::PerspectiveCameraSettings settings;
    if (fields->width != nullptr) settings.common.width = static_cast<std::uint64_t>(fields->width->value());
    if (fields->height != nullptr) settings.common.height = static_cast<std::uint64_t>(fields->height->value());
    if (fields->sampleCount != nullptr) {
        settings.common.sampleCount = static_cast<std::uint64_t>(fields->sampleCount->value());
    }
    settings.toWorld = Core::LookAt(camera.Eye(), camera.Target(), camera.Up());
    settings.nearClip = camera.NearPlane();
    settings.farClip = camera.FarPlane();
    if (fields->fieldOfView != nullptr) settings.fov = static_cast<float>(fields->fieldOfView->value());
    return settings;
}

Rendering::GeneralSettings SettingsManager::GetGeneralSettings() const {
    Rendering::GeneralSettings settings;
    if (fields->rendererBackend != nullptr) {
        // The variant name is the selected item's Qt::UserRole data, not its displayed text.
        settings.variant = fields->rendererBackend->currentData(Qt::UserRole).toString().toStdString();
    }
    return settings;
}

// Goes through Current(), so it also works before a window exists, checking fallback values. The
// error box opens only when the checks fail and showMessage is true.
bool CheckSliceSettings(bool showMessage) {
    const Controller::QueryResult result =
        ControllerSingleton.CheckSliceSettings(SettingsManager::Current().GetSliceSettings());
    if (!result.success && showMessage) {
        ShowErrorMessage(
            ApplicationWindowInstance, QObject::tr("Slicing error"),
            QObject::tr("The following checks failed:<br>") + FailedChecksToHtml(result),
            QString());
    }
    return result.success;
}

}  // namespace Gui
