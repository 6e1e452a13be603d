// The "Material consumption" table of the slice side panel: one row per material of the active
// printer profile with its swatch, its display name and an upper-bound estimate of its volume,
// the voxel count of that material times the volume of one printer voxel.
#pragma once

#include <Eigen/Core>
#include <QFrame>
#include <QList>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "gui/kit/InterfaceUiClass.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace Gui {

class ElidedLabel;

// The swatch style of a material colour, shared by every material row of the slice workspace.
QString MaterialSwatchStyleSheet(const QColor& colour);

class MaterialConsumptionRow : public QFrame {
    Q_OBJECT

public:
    MaterialConsumptionRow(const QColor& colour, const QString& name, QWidget* parent = nullptr);
    ~MaterialConsumptionRow() override;
    QLabel* ValueLabel() const { return valueLabel; }

private:
    QHBoxLayout* rowLayout;
    QLabel* swatch;
    ElidedLabel* nameLabel;
    QLabel* valueLabel;
};

class MaterialConsumption : public QWidget, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit MaterialConsumption(QWidget* parent = nullptr);
    ~MaterialConsumption() override;

    void ConnectSignals() override;
    void SetTexts() override;

    // The volume text of one material: "-" for no voxels, "< 0.01 ml" below a hundredth.
    static QString VolumeText(std::uint64_t count, const Eigen::Vector3f& voxelMm);

    const QList<MaterialConsumptionRow*>& Rows() const { return rows; }
    QLabel* HintLabel() const { return hintLabel; }

public slots:
    void RebuildRows();
    // One voxel count per material index, as the slice view sums them.
    void UpdateEstimates(const std::vector<std::uint64_t>& histogram);

private:
    QVBoxLayout* contentLayout;
    QLabel* hintLabel;
    QHBoxLayout* headerLayout;
    QLabel* materialHeaderLabel;
    QLabel* volumeHeaderLabel;
    QList<MaterialConsumptionRow*> rows;
};

}  // namespace Gui
