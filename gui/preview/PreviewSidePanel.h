// The right-hand panel of the preview workspace: the render settings (resolution with presets,
// field of view, samples, back-end, surface roughness) with the Render button, the preview scene
// list (kept but hidden) and the environment emitters of the current scene. The panel starts
// nothing itself; the render launcher reads it.
#pragma once

#include <QDockWidget>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

#include "gui/kit/InterfaceUiClass.h"
#include "gui/kit/WidgetKit.h"

class QAction;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QScrollArea;
class QSpinBox;
class QVBoxLayout;

namespace SceneGraph {
class ImmutableSceneGraph;
class MutableSceneGraph;
}  // namespace SceneGraph

namespace Gui {

class SpectrumActionButton;
class SpectrumMenu;

// A back-end the preview offers: display name, the renderer's variant name and its value of
// Rendering::RendererBackend.
struct RendererBackendEntry {
    const char* displayName;
    const char* variantName;
    int32_t backend;
};
extern const std::array<RendererBackendEntry, 3> RENDERER_BACKENDS;

// The display name of a variant; empty when no back-end has it.
QString RendererBackendDisplayName(const std::string& variantName);

// Accepts a name that is not blank and has no surrounding white space; never refuses typing.
class NonEmptyNameValidator : public SpectrumValidator {
    Q_OBJECT

public:
    using SpectrumValidator::SpectrumValidator;
    State validateImpl(QString& input, int& pos) const override;
    // Trims the text, or puts back the current scene's stored name when nothing is left.
    void fixup(QString& input) const override;
};

class PreviewSidePanelEnvGroup : public DockWidgetWithInfo {
    Q_OBJECT

public:
    explicit PreviewSidePanelEnvGroup(QWidget* parent = nullptr);
    QString InfoText() const override;
    void SetTexts() override;
};

class PreviewSidePanel : public QDockWidget, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit PreviewSidePanel(QWidget* parent = nullptr);
    ~PreviewSidePanel() override;

    void SetPanelWidth(int width);
    uint32_t CurrentPreviewRig() const;
    float SurfaceRoughness() const;

    QSpinBox* WidthSpinBox() const { return widthSpinBox; }
    QSpinBox* HeightSpinBox() const { return heightSpinBox; }
    QDoubleSpinBox* FieldOfViewSpinBox() const { return fieldOfViewSpinBox; }
    QSpinBox* SampleCountSpinBox() const { return sampleCountSpinBox; }
    QComboBox* BackendComboBox() const { return backendComboBox; }
    QComboBox* PresetsComboBox() const { return presetsComboBox; }
    QDoubleSpinBox* RoughnessSpinBox() const { return roughnessSpinBox; }
    QComboBox* SceneComboBox() const { return sceneComboBox; }
    QAction* NewSceneAction() const { return newSceneAction; }
    QComboBox* EmitterComboBox() const { return emitterComboBox; }
    SelectColorPushButton* ColorButton() const { return colorButton; }
    QLabel* ThumbnailLabel() const { return thumbnailLabel; }
    QWidget* ColorRow() const { return colorRow; }
    QWidget* ThumbnailRow() const { return thumbnailRow; }
    QDockWidget* EnvironmentGroup() const;
    SpectrumActionButton* ReloadButton() const { return reloadButton; }

    void ConnectSignals() override;
    void SetTexts() override;
    void SaveUiState(QSettings& settings) override;
    void RestoreUiState(QSettings& settings) override;

    void addPreviewScene();
    void updateRigGroup();
    void fillEnvEmitterList();
    void updateEnvEmitterView();
    void reloadEnvironmentMaps();

private:
    // Applies change to the chosen preview scene's rig in one commit when the rig exists; false
    // without a document.
    bool editCurrentRig(const std::function<void(const SceneGraph::ImmutableSceneGraph&,
                                                 SceneGraph::MutableSceneGraph&, uint32_t)>& change);
    void BuildSettingsGroup();
    void BuildSceneGroup();
    void BuildEnvironmentGroup();
    void ApplyPreset(const QString& text);
    void RenameScene();
    void DuplicateScene();
    void DeleteScene();
    void SelectEmitter();
    void SetEmitterColor(const QColor& color);

    QScrollArea* contentScrollArea;
    QWidget* contentWidget;
    QVBoxLayout* contentLayout;
    QDockWidget* settingsGroup = nullptr;
    QLabel* resolutionLabel;
    QLabel* presetsLabel;
    QComboBox* presetsComboBox;
    QLabel* widthLabel;
    QSpinBox* widthSpinBox;
    QLabel* heightLabel;
    QSpinBox* heightSpinBox;
    QLabel* fieldOfViewLabel;
    QDoubleSpinBox* fieldOfViewSpinBox;
    QLabel* sampleCountLabel;
    QSpinBox* sampleCountSpinBox;
    QLabel* backendLabel;
    QComboBox* backendComboBox;
    QLabel* roughnessLabel;
    QDoubleSpinBox* roughnessSpinBox;
    SpectrumActionButton* renderButton;

    QDockWidget* sceneGroup = nullptr;
    QComboBox* sceneComboBox = nullptr;
    SpectrumActionButton* addSceneButton = nullptr;
    SpectrumActionButton* deleteSceneButton = nullptr;
    SpectrumMenu* sceneMenu = nullptr;
    QAction* newSceneAction = nullptr;
    QAction* duplicateSceneAction = nullptr;

    PreviewSidePanelEnvGroup* environmentGroup = nullptr;
    QComboBox* emitterComboBox = nullptr;
    SpectrumActionButton* openFolderButton = nullptr;
    SpectrumActionButton* reloadButton = nullptr;
    QWidget* colorRow = nullptr;
    QLabel* colorLabel = nullptr;
    SelectColorPushButton* colorButton = nullptr;
    QWidget* thumbnailRow = nullptr;
    QLabel* thumbnailLabel = nullptr;
};

}  // namespace Gui
