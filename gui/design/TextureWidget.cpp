/*
 * Keeps three sliders in step with the texture components under a model and writes slider changes
 * back to them. WalkMeshes gives both directions the same pre-order walk over the model's subtree.
 * readAdjustments copies stored values into the sliders with their signals blocked.
 * onSliderValueChanged queues writeAdjustments, which stamps one brightness, contrast and
 * saturation onto every textured mesh and refreshes the textures in one commit. The static
 * converters fix the mapping between slider positions and stored values.
 */
#include "gui/design/TextureWidget.h"

#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>
#include <vector>

#include "components/Assembling.h"
#include "components/NodeQueries.h"
#include "components/TextureComponent.h"
#include "controller/Controller.h"
#include "gui/kit/SpectrumWidgets.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Gui {

namespace {

// Every slider spans -100..100 with its fill starting at 0, so the neutral position is the centre;
// a single step moves 1 and a page step 10.
SpectrumSlider* MakeSlider(QWidget* parent, const QString& objectName) {
    auto* slider = new SpectrumSlider(parent);
    slider->setObjectName(objectName);
    QSlider* inner = slider->Slider();
    inner->setOrientation(Qt::Horizontal);
    inner->setValue(0);
    inner->setMinimum(-100);
    inner->setMaximum(100);
    slider->setFillStart(0);
    inner->setTickPosition(QSlider::NoTicks);
    inner->setTickInterval(0);
    inner->setSingleStep(1);
    inner->setPageStep(10);
    return slider;
}

// Pre-order over the model's subtree: models are walked through, every other node is a leaf.
template <class Graph, class Visit>
void WalkMeshes(const Graph& graph, SceneGraph::NodeId model, Visit visit) {
    // Children are pushed in reverse so the first child is popped first, which keeps the walk in
    // pre-order. Ids without a node are skipped.
    std::vector<SceneGraph::NodeId> stack{model};
    while (!stack.empty()) {
        const SceneGraph::NodeId id = stack.back();
        stack.pop_back();
        const SceneGraph::Node* node = graph.NodeById(id);
        if (node == nullptr) continue;
        // Any non-model node, textured or not, is handed to visit; callers check for a
        // TextureComponent themselves.
        if (!Component::IsModel(*node)) {
            visit(*node);
            continue;
        }
        const std::vector<SceneGraph::NodeId>& children = node->Children();
        for (auto child = children.rbegin(); child != children.rend(); ++child) stack.push_back(*child);
    }
}

// Blocks the inner QSlider's signals, so loading or clearing a value does not reach
// onSliderValueChanged and queue a commit.
void SetSliderSilently(SpectrumSlider* slider, int value) {
    const QSignalBlocker blocker(slider->Slider());
    slider->SetValue(value);
}

}  // namespace

// Slider 25 gives brightness 0.25. For contrast, slider -50 gives 0.5 and slider 0 the neutral
// 1.0. Going back, contrast 1.257 gives int(25.7) = 25.
float TextureWidget::BrightnessFromSlider(int value) { return float(value) / 100.0f; }
float TextureWidget::ContrastFromSlider(int value) { return float(value) / 100.0f + 1.0f; }
int TextureWidget::SliderFromBrightness(float value) { return int(100.0f * value); }
int TextureWidget::SliderFromContrast(float value) { return int(100.0f * (value - 1.0f)); }

TextureWidget::TextureWidget(QWidget* parent)
    : AbstractComponentWidget(parent), contentWidget(new QWidget(this)) {
    setObjectName(QStringLiteral("TextureWidget"));
    brightnessSlider = MakeSlider(contentWidget, QStringLiteral("TextureWidgetBrightnessSlider"));
    contrastSlider = MakeSlider(contentWidget, QStringLiteral("TextureWidgetContrastSlider"));
    saturationSlider = MakeSlider(contentWidget, QStringLiteral("TextureWidgetSaturationSlider"));
    contentWidget->setObjectName(QStringLiteral("TextureWidgetContentWidget"));
    contentLayout = new QVBoxLayout(contentWidget);
    contentLayout->setObjectName(QStringLiteral("TextureWidgetContentLayout"));
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(brightnessSlider);
    contentLayout->addWidget(contrastSlider);
    contentLayout->addWidget(saturationSlider);
    setWidget(contentWidget);
    setTitleBarWidget(new QWidget(this));
}

TextureWidget::~TextureWidget() = default;

void TextureWidget::ConnectSignals() {
    for (SpectrumSlider* slider : {brightnessSlider, contrastSlider, saturationSlider})
        connect(slider->Slider(), &QSlider::valueChanged, this, &TextureWidget::onSliderValueChanged);
}

void TextureWidget::SetTexts() {
    brightnessSlider->SetText(tr("Brightness"));
    contrastSlider->SetText(tr("Contrast"));
    saturationSlider->SetText(tr("Saturation"));
}

void TextureWidget::onSliderValueChanged(int) {
    if (!HasNode()) return;
    // Recomputing full-size textures takes longer than a slider step: moves that arrive while a
    // commit is pending only change the sliders, and one commit with their latest values follows.
    if (commitPendingFor != 0) return;
    // The node is remembered when the commit is queued, not when it runs.
    commitPendingFor = NodeId();
    QTimer::singleShot(0, this, [this] {
        const std::uint32_t node = commitPendingFor;
        commitPendingFor = 0;
        // If the panel moved to another node before the timer fired, the queued write is dropped.
        // The slider values are read when it fires, so the latest positions are the ones written.
        if (node != 0 && node == NodeId()) writeAdjustments();
    });
}

void TextureWidget::writeAdjustments() {
    const float brightness = BrightnessFromSlider(brightnessSlider->Value());
    const float contrast = ContrastFromSlider(contrastSlider->Value());
    // Saturation goes through the contrast mapping, so slider 0 stores 1.0 for both saturation and
    // contrast.
    const float saturation = ContrastFromSlider(saturationSlider->Value());
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    WalkMeshes(snapshot, NodeId(), [&](const SceneGraph::Node& mesh) {
        if (!mesh.HasComponent<Component::TextureComponent>()) return;
        auto& texture = edit.EditNode(mesh.Id()).EditComponent<Component::TextureComponent>();
        texture.brightness = brightness;
        texture.contrast = contrast;
        texture.saturation = saturation;
    });
    // The adjusted images are recomputed after every mesh has been edited and in the same edit as
    // the values, so the single commit holds both.
    Component::RefreshTextures(NodeId(), snapshot, edit);
    Master().Commit(edit);
    emit Edited();
}

void TextureWidget::readAdjustments() {
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    // Each textured mesh overwrites the sliders in turn, so they end with the values of the last
    // textured mesh in pre-order. With no textured mesh they keep their previous positions.
    WalkMeshes(snapshot, NodeId(), [&](const SceneGraph::Node& mesh) {
        const auto* texture = mesh.GetComponent<Component::TextureComponent>();
        if (texture == nullptr) return;
        SetSliderSilently(brightnessSlider, SliderFromBrightness(texture->brightness));
        SetSliderSilently(contrastSlider, SliderFromContrast(texture->contrast));
        SetSliderSilently(saturationSlider, SliderFromContrast(texture->saturation));
    });
}

void TextureWidget::LoadFromNode() { readAdjustments(); }

void TextureWidget::ClearFields() {
    // Stored terms of the reset: brightness 0 and contrast and saturation 1.0, set without queuing
    // a commit.
    for (SpectrumSlider* slider : {brightnessSlider, contrastSlider, saturationSlider}) SetSliderSilently(slider, 0);
}

void TextureWidget::EnableFields() {
    for (SpectrumSlider* slider : {brightnessSlider, contrastSlider, saturationSlider}) slider->setEnabled(true);
}

void TextureWidget::DisableFields() {
    for (SpectrumSlider* slider : {brightnessSlider, contrastSlider, saturationSlider}) slider->setEnabled(false);
}

}  // namespace Gui
