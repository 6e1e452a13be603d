// The "Material composition" editor of one model: fixed ratios edited in a ratio list, a
// gradient between two stop planes (each with its own ratios and transform), and ratios from a
// picked colour through the active materials' colour table. The gradient panel and the
// Gradient and Fixed buttons are built hidden.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <functional>

#include "gui/design/AbstractComponentWidget.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace SceneGraph {
class ImmutableSceneGraph;
class MutableSceneGraph;
class Node;
}  // namespace SceneGraph

namespace Gui {

class MaterialMixtureList;
class SpectrumActionButton;

// Makes the transform editor of the focused gradient stop; unset, the numeric transform editor.
std::function<AbstractComponentWidget*(QWidget* parent)>& StopTransformEditorFactory();

struct MaterialGradientNodes {
    SceneGraph::Node* model = nullptr;
    SceneGraph::Node* first = nullptr;
    SceneGraph::Node* second = nullptr;
};

// Adds the two stop planes at the ends of the model's extent along x, moving the model's fixed
// ratios onto both. Nothing changes (all null, a warning logged) when the model's children give
// no box.
MaterialGradientNodes CreateMaterialGradient(SceneGraph::Node& model,
                                             const SceneGraph::ImmutableSceneGraph& snapshot,
                                             SceneGraph::MutableSceneGraph& edit);
// Back to fixed ratios from the one remaining stop, which is deleted with the gradient.
void CollapseMaterialGradient(SceneGraph::Node& model, const SceneGraph::ImmutableSceneGraph& snapshot,
                              SceneGraph::MutableSceneGraph& edit);
// Ratios in 0..1 as stored weights: round(1000 x ratio), halves away from zero.
Eigen::VectorXd PickedRatiosToStored(const Eigen::VectorXd& ratios);
// Writes the stored form of picked ratios into the node's ratio vector and commits.
void ApplyPickedMaterialRatios(std::uint32_t nodeId, const Eigen::VectorXd& ratios);

class MaterialRatiosComponentWidget : public AbstractComponentWidget {
    Q_OBJECT

public:
    explicit MaterialRatiosComponentWidget(QWidget* parent = nullptr);
    ~MaterialRatiosComponentWidget() override;

    void ConnectSignals() override;
    void SetTexts() override;

    MaterialMixtureList* RatioList() const { return ratioList; }
    AbstractComponentWidget* StopTransformEditor() const { return stopTransformEditor; }
    QComboBox* StopSelector() const { return stopSelector; }
    QWidget* GradientPanel() const { return gradientPanel; }
    SpectrumActionButton* PickColorButton() const { return pickColorButton; }
    SpectrumActionButton* ResetButton() const { return resetButton; }
    SpectrumActionButton* GradientButton() const { return gradientButton; }
    SpectrumActionButton* FixedButton() const { return fixedButton; }
    bool GradientMode() const { return gradientMode; }

signals:
    void Edited();
    void FocusedNodeChanged(std::uint32_t newFocusedNodeId);

public slots:
    void TrySelectGradientStop(std::uint32_t stopNodeId);
    void onPickColorButtonClicked();
    void onGradientButtonClicked();
    void onFixedButtonClicked();
    void onGradientStopsCurrentIndexChanged(int index);
    void finalizeEdit(bool invalidateGrids);
    // A transform edit of the focused stop (Base::TransformationType): scaling keeps the grids.
    void onStopTransformEdited(int transformationType);

protected:
    void LoadFromNode() override;
    void ClearFields() override;
    void EnableFields() override;
    void DisableFields() override;

private:
    void updateButtonStates(bool enable);
    void clearGradientStops();

    QWidget* contentWidget;
    QVBoxLayout* contentLayout;
    QWidget* gradientPanel;
    QVBoxLayout* gradientLayout;
    QLabel* stopsLabel;
    QComboBox* stopSelector;
    AbstractComponentWidget* stopTransformEditor;
    MaterialMixtureList* ratioList;
    QHBoxLayout* buttonsLayout;
    SpectrumActionButton* pickColorButton;
    SpectrumActionButton* resetButton;
    SpectrumActionButton* gradientButton;
    SpectrumActionButton* fixedButton;
    bool gradientMode = false;
};

}  // namespace Gui
