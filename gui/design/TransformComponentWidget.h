// The "Transform" editor: numeric location, rotation increments about the world axes, scale and
// world box size of one node, mirror buttons per world axis, a rotation reset and the uniform
// scale toggle. Each edit goes through the scene's transform handlers, is committed at once,
// announced with Edited and followed by a reload from the committed scene.
#pragma once

#include <QVector>
#include <array>

#include "base/Axis.h"
#include "base/TransformationType.h"
#include "gui/design/AbstractComponentWidget.h"

class QDoubleSpinBox;
class QGridLayout;
class QLabel;

namespace Gui {

class SpectrumActionButton;

class TransformComponentWidget : public AbstractComponentWidget {
    Q_OBJECT

public:
    explicit TransformComponentWidget(QWidget* parent = nullptr);
    ~TransformComponentWidget() override;

    QString InfoText() const override;
    void ConnectSignals() override;
    void SetTexts() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    bool IsUniformScaling() const;
    SpectrumActionButton* UniformScaleButton() const { return uniformScaleButton; }

signals:
    void Focused(Base::TransformationType transformType);
    void Edited(Base::TransformationType transformType);

private slots:
    void onMirrorAlong(Base::Axis axis);
    void onLocationChanged(double newValue);
    void onRotationChanged(double newValue);
    void onRotationReset();
    void onScaleChanged(double newValue);
    void onSizeChanged(double newValue);

protected:
    void EnableFields() override;
    void DisableFields() override;
    void LoadFromNode() override;
    void ClearFields() override;

private:
    // Runs one handler operation on the node in one commit and reports the edit.
    template <class Operation>
    void applyEdit(Base::TransformationType type, Operation operation);
    std::array<double, 3> sizeChangeFactors(int axis, double size) const;
    void updateMirrorToolTips();
    void setFieldsEnabled(bool enabled);

    std::array<QLabel*, 3> axisLabels;
    std::array<SpectrumActionButton*, 3> mirrorButtons;
    QLabel* locationLabel;
    QLabel* rotationLabel;
    QLabel* scaleLabel;
    QLabel* sizeLabel;
    std::array<QDoubleSpinBox*, 3> locationBoxes;
    std::array<QDoubleSpinBox*, 3> rotationBoxes;
    SpectrumActionButton* resetRotationButton;
    std::array<QDoubleSpinBox*, 3> scaleBoxes;
    std::array<QDoubleSpinBox*, 3> sizeBoxes;
    SpectrumActionButton* uniformScaleButton;
    QWidget* contentWidget;
    QGridLayout* contentLayout;
    bool modelOrAssembly = false;
    bool hasBoundingBox = false;
    bool nonUniformNotice = false;
};

}  // namespace Gui

Q_DECLARE_METATYPE(Base::TransformationType)
