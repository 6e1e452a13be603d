// The per-node editor of a fixed material mixture: one row per material of the active printer
// profile with an integer ratio and its live share. Every value change is written to the node's
// ratio vector at once, as entered (never normalised), and announced.
#pragma once

#include <QList>
#include <QWidget>
#include <Eigen/Core>

#include "gui/design/AbstractComponentWidget.h"
#include "materials/Material.h"

class QHBoxLayout;
class QLabel;
class QSpinBox;
class QVBoxLayout;

namespace Gui {

class ElidedLabel;

class MaterialMixtureListRow : public QWidget {
    Q_OBJECT

public:
    explicit MaterialMixtureListRow(const Materials::Material& material, QWidget* parent = nullptr);
    ~MaterialMixtureListRow() override;
    QSpinBox* RatioSpinBox() const { return ratioSpinBox; }
    QLabel* PercentageLabel() const { return percentageLabel; }

private:
    QHBoxLayout* rowLayout;
    QLabel* swatch;
    ElidedLabel* nameLabel;
    QSpinBox* ratioSpinBox;
    QLabel* percentageLabel;
};

class MaterialMixtureList : public AbstractComponentWidget {
    Q_OBJECT

public:
    explicit MaterialMixtureList(QWidget* parent = nullptr);
    ~MaterialMixtureList() override;

    void ConnectSignals() override;
    void SetTexts() override;

    const QList<MaterialMixtureListRow*>& Rows() const { return rows; }
    // A stored ratio as the spin box shows it: NaN as 0, clamped to 0..10000, truncated.
    static int RatioToSpinValue(double ratio);

public slots:
    void RebuildRows();
    void ResetRatios();
    void onRatioValueChanged();

signals:
    void MaterialRatiosChanged();

protected:
    void LoadFromNode() override;
    void ClearFields() override;
    void EnableFields() override;
    void DisableFields() override;

private:
    void updatePercentages();
    void setSpinBoxesEnabled(bool enable);

    QWidget* contentWidget;
    QVBoxLayout* contentLayout;
    QHBoxLayout* headerLayout;
    QLabel* materialHeaderLabel;
    QLabel* ratioHeaderLabel;
    QLabel* percentageHeaderLabel;
    QList<MaterialMixtureListRow*> rows;
};

}  // namespace Gui
