// The dock on the right of the slice workspace: slicing, support and wrapping, export format and
// slice view settings, the sliced-objects count and the material consumption table. It only
// offers values (the settings manager reads them) and keeps the rules between its fields.
#pragma once

#include <QDockWidget>
#include <QHash>
#include <cstdint>
#include <vector>

#include "gui/kit/InterfaceUiClass.h"

// Forward declarations suffice because the panel holds every widget by pointer.
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QScrollArea;
class QSpinBox;
class QVBoxLayout;

namespace Gui {

class MaterialConsumption;

// Export format ids of the file format selector.
namespace ExportFormat {
// Ids for the file format selector; ExportFileFormat returns one of them, or 0, which equals
// PrusaSl1, when the selector has no current item.
enum : unsigned { PrusaSl1 = 0, QuanticaHdf5 = 1, StratasysGcvf = 2 };
}

// Dock widget that also takes part in the InterfaceUiClass hooks for wiring, texts and saving and
// restoring UI state. The slice tab places it in the right dock area and connects its view check
// boxes to the slice view.
class SliceSidePanel : public QDockWidget, public InterfaceUiClass {
    Q_OBJECT

public:
    // The most transparent plus support wrap, in millimetres.
    static constexpr double TotalWrapLimit = 2.0;

    explicit SliceSidePanel(QWidget* parent = nullptr);
    ~SliceSidePanel() override;

    void ConnectSignals() override;
    void SetTexts() override;
    void SaveUiState(QSettings& settings) override;
    void RestoreUiState(QSettings& settings) override;

    // The slice tab calls this from its range update with the count of voxelized printable
    // top-level scene nodes and the count of all printable top-level nodes; both are 0 for an
    // empty scene.
    void SetSlicedObjectsCount(std::uint64_t sliced, std::uint64_t total);
    // Receives the slice view's voxel histogram, copied into a vector, after every full or reset
    // refresh of the slice tab.
    void UpdateMaterialConsumption(const std::vector<std::uint64_t>& histogram);

    QDoubleSpinBox* VoxelSizeSpinBox() const { return voxelSizeField; }
    QComboBox* VolumeInitComboBox() const { return volumeInitSelector; }
    QDoubleSpinBox* ExtrusionDepthSpinBox() const { return extrusionDepthField; }
    QDoubleSpinBox* TransparentWrapSpinBox() const { return transparentWrapField; }
    QDoubleSpinBox* SupportWrapSpinBox() const { return supportWrapField; }
    QCheckBox* GenerateSupportCheckBox() const { return supportBelowCheckBox; }
    QSpinBox* AdditionalSupportLayersSpinBox() const { return additionalLayersField; }
    QComboBox* FileFormatComboBox() const { return fileFormatSelector; }
    // The slice tab forwards this box's toggles to the slice view as showing geometry above the
    // current slice; the next box does the same for below.
    QCheckBox* ShowGeometryAboveCheckBox() const { return aboveCheckBox; }
    QCheckBox* ShowGeometryBelowCheckBox() const { return belowCheckBox; }
    // While checked, the slice tab neither publishes its camera when left nor adopts the shared
    // camera when entered; toggling it while the view is shown publishes (checked) or adopts
    // (unchecked) at once.
    QCheckBox* UseStandaloneCameraCheckBox() const { return standaloneCameraCheckBox; }
    QLabel* SlicedObjectsCountLabel() const { return slicedCountLabel; }
    QLabel* VoxelSizeLabel() const { return voxelSizeLabel; }
    MaterialConsumption* Consumption() const { return consumption; }
    // The current item's format id; 0 without a current item.
    unsigned ExportFileFormat() const;

public slots:
    void enableSlicingSettings(bool enable);
    void updateVoxelSizeAvailability();
    void onActivePrinterProfileChanged();

private:
    void applyExtrusionDepthRule();
    void applyAdditionalLayersRule();
    void limitWrap(QDoubleSpinBox* changed, QDoubleSpinBox* other, double value);
    void addFormat(unsigned id);
    QString formatText(unsigned id) const;

    QScrollArea* contentScrollArea;
    QWidget* contentWidget;
    QVBoxLayout* contentLayout;
    QDockWidget* slicingSection;
    QLabel* voxelSizeLabel;
    QDoubleSpinBox* voxelSizeField;
    QLabel* volumeInitLabel;
    QComboBox* volumeInitSelector;
    QLabel* extrusionDepthLabel;
    QDoubleSpinBox* extrusionDepthField;
    QDockWidget* supportSection;
    QLabel* transparentWrapLabel;
    QDoubleSpinBox* transparentWrapField;
    QLabel* supportWrapLabel;
    QDoubleSpinBox* supportWrapField;
    QLabel* supportBelowLabel;
    QCheckBox* supportBelowCheckBox;
    QLabel* additionalLayersLabel;
    QSpinBox* additionalLayersField;
    QDockWidget* exportingSection;
    QLabel* fileFormatLabel;
    QComboBox* fileFormatSelector;
    QDockWidget* sliceViewSection;
    QLabel* slicedObjectsLabel;
    QLabel* slicedCountLabel;
    QLabel* showGeometryLabel;
    QCheckBox* aboveCheckBox;
    QCheckBox* belowCheckBox;
    QLabel* standaloneCameraLabel;
    QCheckBox* standaloneCameraCheckBox;
    QDockWidget* consumptionSection;
    MaterialConsumption* consumption;

    bool slicingSettingsEnabled = true;
    QHash<unsigned, int> formatIndexes;
};

}  // namespace Gui
