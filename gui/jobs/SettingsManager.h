// The one place where the user interface turns its widgets and the active printer profile into
// the settings records of the controller's jobs (slicing, export, import, preview camera and
// renderer), read fresh at every call. Also the hub of four notification signals: the active
// printer changed, the current materials changed, slicing results were invalidated by a settings
// change, the 3D views must repaint.
//
// The panels that own the widgets (slice side panel, printer profile settings, preview side
// panel) hand them over with the Set...Widgets calls when they are built; until a panel has done
// so, its values are the panel's initial ones (and the active profile's voxel size).
#pragma once

#include <Eigen/Core>
#include <QObject>
#include <memory>

#include "gui/kit/InterfaceUiClass.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

namespace Core {
class Camera;
}
namespace Rendering {
struct GeneralSettings;
struct PerspectiveCameraSettings;
}  // namespace Rendering
namespace Voxelization {
struct VoxelizerSettings;
struct SlicingSettings;
}  // namespace Voxelization
namespace Controller {
struct SliceSettings;
struct ExportSlicesSettings;
struct ImportSlicesSettings;
}  // namespace Controller

namespace Gui {

// The slice side panel's fields the records are built from.
struct SliceSettingsWidgets {
    QDoubleSpinBox* voxelSize = nullptr;        // "Voxel size (dpi):"
    QComboBox* volumeInitialization = nullptr;  // "White" / "Extrusion"
    QDoubleSpinBox* extrusionDepth = nullptr;
    QDoubleSpinBox* transparentWrap = nullptr;
    QDoubleSpinBox* supportWrap = nullptr;
    QCheckBox* supportBelow = nullptr;
    QSpinBox* additionalSupportLayers = nullptr;
    QComboBox* fileFormat = nullptr;  // item data: the export format id
};

// The printer profile settings: the object that signals ActiveProfileChanged() and
// ActiveProfileVoxelSizeChanged(), and its three dots-per-inch fields.
struct PrinterSettingsWidgets {
    QObject* profileSettings = nullptr;
    QDoubleSpinBox* voxelSizeX = nullptr;
    QDoubleSpinBox* voxelSizeY = nullptr;
    QDoubleSpinBox* voxelSizeZ = nullptr;
};

// The preview side panel's fields.
struct PreviewSettingsWidgets {
    QSpinBox* width = nullptr;
    QSpinBox* height = nullptr;
    QSpinBox* sampleCount = nullptr;
    QDoubleSpinBox* fieldOfView = nullptr;
    QComboBox* rendererBackend = nullptr;  // item data: the renderer variant name
};

class SettingsManager : public QObject, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit SettingsManager(QObject* parent = nullptr);
    ~SettingsManager() override;

    // The window's settings manager, or (before a window exists) one reading no widgets.
    static SettingsManager& Current();

    // Connected at once when ConnectSignals already ran.
    void SetSliceSettingsWidgets(const SliceSettingsWidgets& widgets);
    void SetPrinterSettingsWidgets(const PrinterSettingsWidgets& widgets);
    void SetPreviewSettingsWidgets(const PreviewSettingsWidgets& widgets);

    void ConnectSignals() override;

    Eigen::Vector3f GetVoxelSize() const;
    unsigned GetExportFileFormat() const;
    Voxelization::VoxelizerSettings GetVoxelizerSettings() const;
    Voxelization::SlicingSettings GetSlicingSettings() const;
    Controller::SliceSettings GetSliceSettings() const;
    Controller::ExportSlicesSettings GetExportSlicesSettings() const;
    // The voxelizer settings; the caller sets the stack's path.
    Controller::ImportSlicesSettings GetImportSlicesSettings() const;
    Rendering::PerspectiveCameraSettings GetPerspectiveCameraSettings(const Core::Camera& camera) const;
    Rendering::GeneralSettings GetGeneralSettings() const;

signals:
    void ActivePrinterProfileChanged();
    void CurrentMaterialsChanged();
    void SlicingSettingsChanged();
    void ViewportUpdateRequired();

public slots:
    void onSlicingSettingsChanged();

private:
    void connectSliceWidgets();
    void connectPrinterWidgets();

    // Not owned; cleared when a widget goes.
    struct Fields;
    std::unique_ptr<Fields> fields;
    bool connected = false;
};

// The controller's checks of the current slice settings: true when slicing may start; with
// showMessage a failure opens the error box.
bool CheckSliceSettings(bool showMessage);

// The window's settings manager; null while no window exists.
extern SettingsManager* SettingsManagerInstance;

}  // namespace Gui
