/*
 * Edits a node's transform through four rows of per-axis spin boxes: location, incremental
 * rotation, scale and world bounding box size. Mirror, rotation reset and uniform scale buttons
 * sit beside them. LoadFromNode fills the boxes with their signals blocked, and EnableFields
 * decides from the node's bounding box, import state and hierarchy scaling which controls may be
 * used. Each edit reads a snapshot, changes the node through a handler chosen by whether it is a
 * model or assembly, updates tray placement for those, commits once and emits Edited. Edited is
 * wired back to Reload, so the boxes show the committed result.
 */
#include "gui/design/TransformComponentWidget.h"

#include <QDoubleSpinBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <cmath>
#include <limits>

#include "components/BBoxComponent.h"
#include "components/NodeQueries.h"
#include "components/ParametricGeometryComponent.h"
#include "components/TransformComponent.h"
#include "components/TransformHandler.h"
#include "components/VoxelGridStatus.h"
#include "components/WorldSpace.h"
#include "controller/Controller.h"
#include "geometry/ParametricGeometry.h"
#include "gui/design/WidgetToolTip.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SpectrumWidgets.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Gui {

namespace {

constexpr double Largest = std::numeric_limits<double>::max();

QDoubleSpinBox* MakeBox(QWidget* parent, double value, double step, const QString& objectName) {
    QDoubleSpinBox* box = DoubleSpinBoxSettings{-Largest, Largest, value, step, 3, true}.Create(parent);
    box->setObjectName(objectName);
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // With keyboard tracking off, valueChanged fires when a typed value is confirmed, not on each
    // keystroke, so each confirmed entry is one commit.
    box->setKeyboardTracking(false);
    box->setProperty("Quiet", true);
    return box;
}

SpectrumActionButton* MakeIconButton(QWidget* parent, const QString& objectName, const QString& icon) {
    auto* button = new SpectrumActionButton(parent);
    button->setObjectName(objectName);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(GetIcon(icon));
    button->SetQuiet(true);
    return button;
}

// Reads the three boxes as a float vector in X, Y, Z order.
Eigen::Vector3f Values(const std::array<QDoubleSpinBox*, 3>& boxes) {
    return {float(boxes[0]->value()), float(boxes[1]->value()), float(boxes[2]->value())};
}

const QString AxisNames[3] = {QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")};

}  // namespace

TransformComponentWidget::TransformComponentWidget(QWidget* parent)
    : AbstractComponentWidget(parent), contentWidget(new QWidget(this)) {
    // Registers TransformationType with Qt's meta-type system, so it can travel through queued
    // signal connections and QVariants.
    qRegisterMetaType<Base::TransformationType>("Base::TransformationType");
    setObjectName(QStringLiteral("TransformComponentWidget"));
    const QString prefix = QStringLiteral("TransformComponentWidget");
    for (int a = 0; a < 3; ++a) {
        axisLabels[a] = new QLabel(contentWidget);
        axisLabels[a]->setObjectName(prefix + AxisNames[a] + QStringLiteral("Label"));
        axisLabels[a]->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    }
    auto makeRowLabel = [&](const char* role) {
        auto* label = new QLabel(contentWidget);
        label->setObjectName(prefix + QLatin1String(role) + QStringLiteral("Label"));
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        return label;
    };
    locationLabel = makeRowLabel("Location");
    rotationLabel = makeRowLabel("Rotation");
    scaleLabel = makeRowLabel("Scale");
    sizeLabel = makeRowLabel("Size");
    for (int a = 0; a < 3; ++a) {
        mirrorButtons[a] = MakeIconButton(contentWidget, prefix + AxisNames[a] + QStringLiteral("MirrorButton"),
                                          QStringLiteral("mirror"));
        mirrorButtons[a]->setIconSize(QSize(16, 16));
    }
    for (int a = 0; a < 3; ++a)
        locationBoxes[a] = MakeBox(contentWidget, 0, 1.0, prefix + AxisNames[a] + QStringLiteral("LocationSpinBox"));
    for (int a = 0; a < 3; ++a) {
        // Rotation boxes hold "rotate by" amounts in degrees, stepping by 5, and go back to 0
        // after each rotation.
        rotationBoxes[a] = MakeBox(contentWidget, 0, 5.0, prefix + AxisNames[a] + QStringLiteral("RotationSpinBox"));
        rotationBoxes[a]->setSuffix(tr(" °"));
    }
    resetRotationButton = MakeIconButton(contentWidget, prefix + QStringLiteral("ResetRotationButton"),
                                         QStringLiteral("undoRotation"));
    for (int a = 0; a < 3; ++a)
        scaleBoxes[a] = MakeBox(contentWidget, 1.0, 0.05, prefix + AxisNames[a] + QStringLiteral("ScaleSpinBox"));
    for (int a = 0; a < 3; ++a) {
        sizeBoxes[a] = MakeBox(contentWidget, 0, 1.0, prefix + AxisNames[a] + QStringLiteral("SizeSpinBox"));
        // A size box shows "Infinite" while at its minimum; LoadFromNode uses this for the
        // in-plane axes of a parametric plane.
        sizeBoxes[a]->setSpecialValueText(tr("Infinite"));
        sizeBoxes[a]->setSuffix(tr(" mm"));
    }
    uniformScaleButton = MakeIconButton(contentWidget, prefix + QStringLiteral("UniformScaleCheckButton"),
                                        QStringLiteral("uniformScale"));
    uniformScaleButton->setCheckable(true);
    // Uniform scaling is on by default, so a change to one scale box or size box scales all three
    // axes.
    uniformScaleButton->setChecked(true);

    contentWidget->setObjectName(prefix + QStringLiteral("ContentWidget"));
    contentLayout = new QGridLayout(contentWidget);
    contentLayout->setObjectName(prefix + QStringLiteral("ContentLayout"));
    contentLayout->setContentsMargins(0, 0, 0, 0);
    // Row 0 holds the axis headers over columns 1 to 3, each label and mirror button centred by
    // spacers. Rows 1 to 4 hold the location, rotation, scale and size boxes. Column 4 holds the
    // reset rotation button and the uniform scale button, which spans the scale and size rows.
    for (int a = 0; a < 3; ++a) {
        auto* header = new QHBoxLayout;
        header->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        header->addWidget(axisLabels[a]);
        header->addWidget(mirrorButtons[a]);
        header->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        header->addSpacing(16);
        contentLayout->addLayout(header, 0, 1 + a);
    }
    contentLayout->addWidget(locationLabel, 1, 0);
    contentLayout->addWidget(rotationLabel, 2, 0);
    contentLayout->addWidget(scaleLabel, 3, 0);
    contentLayout->addWidget(sizeLabel, 4, 0);
    for (int a = 0; a < 3; ++a) {
        contentLayout->addWidget(locationBoxes[a], 1, 1 + a);
        contentLayout->addWidget(rotationBoxes[a], 2, 1 + a);
        contentLayout->addWidget(scaleBoxes[a], 3, 1 + a);
        contentLayout->addWidget(sizeBoxes[a], 4, 1 + a);
    }
    contentLayout->addWidget(resetRotationButton, 2, 4);
    contentLayout->addWidget(uniformScaleButton, 3, 4, 2, 1);
    setWidget(contentWidget);
}

TransformComponentWidget::~TransformComponentWidget() = default;

bool TransformComponentWidget::IsUniformScaling() const { return uniformScaleButton->isChecked(); }

void TransformComponentWidget::ConnectSignals() {
    AbstractComponentWidget::ConnectSignals();
    for (int a = 0; a < 3; ++a) {
        // The axis index is captured by value, so each button mirrors along its own axis.
        connect(mirrorButtons[a], &QToolButton::clicked, this, [this, a] { onMirrorAlong(Base::Axis(a)); });
        connect(locationBoxes[a], qOverload<double>(&QDoubleSpinBox::valueChanged), this,
                &TransformComponentWidget::onLocationChanged);
        connect(rotationBoxes[a], qOverload<double>(&QDoubleSpinBox::valueChanged), this,
                &TransformComponentWidget::onRotationChanged);
        connect(scaleBoxes[a], qOverload<double>(&QDoubleSpinBox::valueChanged), this,
                &TransformComponentWidget::onScaleChanged);
        connect(sizeBoxes[a], qOverload<double>(&QDoubleSpinBox::valueChanged), this,
                &TransformComponentWidget::onSizeChanged);
    }
    connect(resetRotationButton, &QToolButton::clicked, this, &TransformComponentWidget::onRotationReset);
    // After every edit the widget reloads from the node, so derived fields such as size come back
    // from the committed state.
    connect(this, &TransformComponentWidget::Edited, this, [this] { Reload(); });
    // The filter is installed on every spin box so that focusing one reports which kind of
    // transform is being edited.
    for (QDoubleSpinBox* box : contentWidget->findChildren<QDoubleSpinBox*>()) box->installEventFilter(this);
}

void TransformComponentWidget::SetTexts() {
    AbstractComponentWidget::SetTexts();
    TitleBar()->SetTitle(tr("Transform"));
    for (int a = 0; a < 3; ++a) axisLabels[a]->setText(AxisNames[a] + QLatin1Char(':'));
    updateMirrorToolTips();
    locationLabel->setText(tr("Location:"));
    rotationLabel->setText(tr("Rotate by:"));
    scaleLabel->setText(tr("Scale:"));
    sizeLabel->setText(tr("Size:"));
    SetWidgetToolTip(resetRotationButton, tr("Reset rotation"));
    SetWidgetToolTip(uniformScaleButton, tr("Uniform scaling"));
    SetWidgetToolTip(sizeLabel, tr("World axis-aligned bounding box size in mm"));
}

void TransformComponentWidget::updateMirrorToolTips() {
    const QString texts[3] = {tr("Mirror along global X axis"), tr("Mirror along global Y axis"),
                              tr("Mirror along global Z axis")};
    const QString notice = tr(" (disabled due to non-uniform scale factors in assemblies causing skewing)");
    // The skew notice is appended to every mirror tooltip while nonUniformNotice is set, matching
    // the disabled mirror buttons.
    for (int a = 0; a < 3; ++a) SetWidgetToolTip(mirrorButtons[a], texts[a] + (nonUniformNotice ? notice : QString()));
}

QString TransformComponentWidget::InfoText() const {
    const QStringList img = IconsToHtmlImages(
        {QStringLiteral("mirror"), QStringLiteral("undoRotation"), QStringLiteral("uniformScale")}, 12);
    return "<h2>" + TitleBar()->Title() + "</h2>" + tr("Numerical specification of the object's position, rotation, and size.") +
           "<h3>" + img[0] + " " + tr("Mirror") + "</h3>" + tr("Mirror along a global axis. Cannot be applied to skewed objects.") +
           "<h3>" + tr("Location") + "</h3>" +
           tr("Translate relative to ancestors. In the absence of scaling, this is in millimeters (mm).") + "<h3>" +
           tr("Rotate by") + "</h3>" + tr("Rotate along a global axis.") + "<dl><dt>" + img[1] + " <b>" +
           tr("Reset rotation") + "</b></dt><dd>" + tr("Reset all rotations to zero.") + "</dd></dl><h3>" +
           tr("Scale") + "</h3>" + tr("Scale by a factor relative to ancestors.") + "<dl><dt>" + img[2] + " <b>" +
           tr("Uniform scale") + "</b></dt><dd>" +
           tr("When enabled (default), synchronize the scaling factor between XYZ.") + "</dd></dl><h3>" +
           tr("Size") + "</h3>" + tr("Object dimensions. For a model or assembly, these are the dimensions of its bounding box.");
}

bool TransformComponentWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        for (int a = 0; a < 3; ++a) {
            // Scale and size boxes both report Scaling. The filter always returns false, so the
            // focus event still reaches the spin box.
            if (watched == locationBoxes[a]) emit Focused(Base::TransformationType::Translation);
            if (watched == rotationBoxes[a]) emit Focused(Base::TransformationType::Rotation);
            if (watched == scaleBoxes[a] || watched == sizeBoxes[a]) emit Focused(Base::TransformationType::Scaling);
        }
    }
    return false;
}

// ---- Loading and enable states -------------------------------------------------------------

void TransformComponentWidget::LoadFromNode() {
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    const SceneGraph::Node* node = snapshot.NodeById(NodeId());
    const auto* transform = node->GetComponent<Component::TransformComponent>();
    // The blockers live until the function returns, so none of the values set here triggers the
    // edit slots.
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (auto* boxes : {&locationBoxes, &rotationBoxes, &scaleBoxes})
        for (QDoubleSpinBox* box : *boxes) blockers.push_back(std::make_unique<QSignalBlocker>(box));
    for (int a = 0; a < 3; ++a) {
        // Without a transform component, location shows 0 and scale 1.
        locationBoxes[a]->setValue(transform != nullptr ? transform->translation[a] : 0.0);
        // Rotation boxes always load as 0 because they hold an increment, not the node's rotation.
        rotationBoxes[a]->setValue(0.0);
        scaleBoxes[a]->setValue(transform != nullptr ? transform->scale[a] : 1.0);
    }
    if (const auto* bbox = node->GetComponent<Component::BBoxComponent>()) {
        for (int a = 0; a < 3; ++a) {
            const QSignalBlocker blocker(sizeBoxes[a]);
            // Each size is the bounding box extent on that axis, for example min 5 and max 30 give
            // 25 mm.
            sizeBoxes[a]->setValue(bbox->box.max[a] - bbox->box.min[a]);
        }
    } else if (const auto* parametric = node->GetComponent<Component::ParametricGeometryComponent>();
               parametric != nullptr &&
               dynamic_cast<const Geometry::ParametricPlane*>(parametric->geometry.get()) != nullptr) {
        for (int a = 0; a < 2; ++a) {
            const QSignalBlocker blocker(sizeBoxes[a]);
            sizeBoxes[a]->setValue(sizeBoxes[a]->minimum());
        }
    }
    if (IsEnabled()) EnableFields();
}

void TransformComponentWidget::EnableFields() {
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    const SceneGraph::Node* node = snapshot.NodeById(NodeId());
    if (node == nullptr) return;
    modelOrAssembly = Component::IsModelOrAssembly(*node);
    const auto* bbox = node->GetComponent<Component::BBoxComponent>();
    hasBoundingBox = bbox != nullptr;
    const bool imported = Component::SubtreeIsImported(*node, snapshot);
    // Non-uniform scaling is checked with a tolerance of 1e-4 and is not considered for imported
    // subtrees, whose mirroring is already disabled.
    const bool nonUniform = !imported && !Component::HasUniformScaleInHierarchy(*node, snapshot, 1e-4f);
    // Tooltips are rebuilt only when the flag actually changes.
    if (nonUniform != nonUniformNotice) {
        nonUniformNotice = nonUniform;
        updateMirrorToolTips();
    }
    // Solid means every extent is strictly positive. A flat box, such as one with zero Z extent,
    // fails this, which disables the size boxes and Z scale.
    const bool solid = bbox != nullptr && (bbox->box.max - bbox->box.min).minCoeff() > 0.0f &&
                       (bbox->box.max.array() > bbox->box.min.array()).all();
    for (int a = 0; a < 3; ++a) {
        mirrorButtons[a]->setEnabled(!imported && !nonUniform);
        locationBoxes[a]->setEnabled(true);
        rotationBoxes[a]->setEnabled(!imported);
        sizeBoxes[a]->setEnabled(!imported && solid);
    }
    resetRotationButton->setEnabled(!imported);
    // X and Y scale stay usable for a node without a bounding box, such as a plane. A node with a
    // flat bounding box cannot be scaled on any axis, and Z scale always needs a solid box.
    scaleBoxes[0]->setEnabled(!imported && (!hasBoundingBox || solid));
    scaleBoxes[1]->setEnabled(!imported && (!hasBoundingBox || solid));
    scaleBoxes[2]->setEnabled(!imported && solid);
}

// Switches every control except the uniform scale toggle, which keeps its state.
void TransformComponentWidget::setFieldsEnabled(bool enabled) {
    for (int a = 0; a < 3; ++a) {
        mirrorButtons[a]->setEnabled(enabled);
        locationBoxes[a]->setEnabled(enabled);
        rotationBoxes[a]->setEnabled(enabled);
        scaleBoxes[a]->setEnabled(enabled);
        sizeBoxes[a]->setEnabled(enabled);
    }
    resetRotationButton->setEnabled(enabled);
}

void TransformComponentWidget::DisableFields() { setFieldsEnabled(false); }

// Empty look: location 0, rotation 0, scale 1 and size 0, all disabled, with the skew notice
// removed from the tooltips.
void TransformComponentWidget::ClearFields() {
    for (int a = 0; a < 3; ++a) {
        locationBoxes[a]->setValue(0);
        rotationBoxes[a]->setValue(0);
        scaleBoxes[a]->setValue(1);
        sizeBoxes[a]->setValue(0);
    }
    setFieldsEnabled(false);
    if (nonUniformNotice) {
        nonUniformNotice = false;
        updateMirrorToolTips();
    }
}

// ---- Edits ---------------------------------------------------------------------------------

template <class Operation>
void TransformComponentWidget::applyEdit(Base::TransformationType type, Operation operation) {
    // Shared path of location, rotation reset, scale and size edits: one snapshot, one edit of the
    // current node, one commit and one Edited signal carrying the kind of change.
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    SceneGraph::Node& node = edit.EditNode(NodeId());
    // isObject, taken from the edited node, picks the handler inside the operation and decides
    // whether tray placement is updated afterwards.
    const bool isObject = Component::IsModelOrAssembly(node);
    operation(node, snapshot, edit, isObject);
    if (isObject) UpdateTrayPlacement(node, snapshot, edit);
    Master().Commit(edit);
    emit Edited(type);
}

void TransformComponentWidget::onLocationChanged(double) {
    if (!HasNode()) return;
    const Eigen::Vector3f position = Values(locationBoxes);
    applyEdit(Base::TransformationType::Translation,
              [&](SceneGraph::Node& node, const SceneGraph::ImmutableSceneGraph& snapshot,
                  SceneGraph::MutableSceneGraph& edit, bool isObject) {
                  // Models and assemblies go through ModelOrAssemblyTransformHandler, which also
                  // gets the snapshot and edit. Other nodes have only their own transform set.
                  if (isObject)
                      Component::ModelOrAssemblyTransformHandler(node, snapshot, edit).SetPosition(position);
                  else
                      Component::TransformHandler(node).SetPosition(position);
              });
}

void TransformComponentWidget::onRotationChanged(double) {
    if (!HasNode()) return;
    auto* sender = qobject_cast<QDoubleSpinBox*>(this->sender());
    // The blocker on the sending box lasts to the end of the slot, so resetting it to 0 after the
    // commit does not start another rotation.
    const QSignalBlocker blocker(sender);
    // The other rotation boxes sit at 0 after their own resets and reloads, so angles holds only
    // the edited axis's increment, such as (0, 15, 0).
    const Eigen::Vector3f angles = Values(rotationBoxes);
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    SceneGraph::Node& node = edit.EditNode(NodeId());
    const bool isObject = Component::IsModelOrAssembly(node);
    if (isObject) {
        Component::ModelOrAssemblyTransformHandler(node, snapshot, edit).RotateGlobal(angles);
        UpdateTrayPlacement(node, snapshot, edit);
    } else {
        // Nodes other than models and assemblies rotate through NestedTransformHandler, which
        // unlike the location and scale paths is given the snapshot and edit.
        Component::NestedTransformHandler(node, snapshot, edit).RotateGlobal(angles);
    }
    Master().Commit(edit);
    // sender is null when the slot is called directly, and then no box is reset.
    if (sender != nullptr) sender->setValue(0);
    emit Edited(Base::TransformationType::Rotation);
}

void TransformComponentWidget::onRotationReset() {
    if (!HasNode()) return;
    applyEdit(Base::TransformationType::Rotation,
              [](SceneGraph::Node& node, const SceneGraph::ImmutableSceneGraph& snapshot,
                 SceneGraph::MutableSceneGraph& edit, bool isObject) {
                  if (isObject)
                      Component::ModelOrAssemblyTransformHandler(node, snapshot, edit)
                          .SetRotation(Eigen::Quaternionf::Identity());
                  else
                      Component::TransformHandler(node).SetRotation(Eigen::Quaternionf::Identity());
              });
}

void TransformComponentWidget::onScaleChanged(double newValue) {
    if (!HasNode()) return;
    // Values below 0.001 are raised to it, so a typed 0 becomes 0.001, and the raised value is
    // written back to the boxes without signals.
    const double value = std::max(newValue, 0.001);
    auto* sender = qobject_cast<QDoubleSpinBox*>(this->sender());
    if (uniformScaleButton->isChecked()) {
        // With uniform scaling all three boxes take the new value, so typing 2 in X gives factors
        // (2, 2, 2).
        for (QDoubleSpinBox* box : scaleBoxes) {
            const QSignalBlocker blocker(box);
            box->setValue(value);
        }
    } else if (sender != nullptr) {
        const QSignalBlocker blocker(sender);
        sender->setValue(value);
    }
    const Eigen::Vector3f factors = Values(scaleBoxes);
    applyEdit(Base::TransformationType::Scaling,
              [&](SceneGraph::Node& node, const SceneGraph::ImmutableSceneGraph& snapshot,
                  SceneGraph::MutableSceneGraph& edit, bool isObject) {
                  if (isObject)
                      Component::ModelOrAssemblyTransformHandler(node, snapshot, edit).SetScale(factors);
                  else
                      Component::TransformHandler(node).SetScale(factors);
              });
}

// Turns a requested world size on one axis into global scale factors. f is the relative change:
// extent 20 and size 30 give f = 0.5, and uniform scaling returns (1.5, 1.5, 1.5). Otherwise the
// change along the world axis is rotated into the parent's frame and each component becomes a
// factor. With no parent rotation, size 30 on X gives (1.5, 1, 1), and size 10 gives f = -0.5 and
// (0.5, 1, 1). The sign of f alone decides growing or shrinking, since both sides use absolute
// values.
std::array<double, 3> TransformComponentWidget::sizeChangeFactors(int axis, double size) const {
    // hasBoundingBox is the flag cached by EnableFields; without a bounding box a size change
    // leaves the scale as it is.
    if (!hasBoundingBox) return {1, 1, 1};
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    const SceneGraph::Node* node = snapshot.NodeById(NodeId());
    const auto* bbox = node != nullptr ? node->GetComponent<Component::BBoxComponent>() : nullptr;
    if (bbox == nullptr) return {1, 1, 1};
    const Eigen::Vector3f extent = bbox->box.max - bbox->box.min;
    const double f = size / double(extent[axis]) - 1.0;
    if (uniformScaleButton->isChecked()) return {1 + f, 1 + f, 1 + f};
    Eigen::Vector3f d = Eigen::Vector3f::Zero();
    d[axis] = float(f);
    const Eigen::Affine3f inverse =
        Component::InverseWorldRotation(snapshot.NodeById(node->Parent()), snapshot);
    const Eigen::Vector3f v = inverse.linear() * d;
    std::array<double, 3> factors{};
    for (int i = 0; i < 3; ++i) factors[i] = f > 0 ? 1 + std::abs(v[i]) : 1 - std::abs(v[i]);
    return factors;
}

void TransformComponentWidget::onSizeChanged(double newValue) {
    if (!HasNode()) return;
    int axis = -1;
    // The axis comes from the sending box; a call that did not come from a size box returns
    // without an edit.
    for (int a = 0; a < 3; ++a)
        if (sender() == sizeBoxes[a]) axis = a;
    if (axis < 0) return;
    // Sizes below 0.001 are raised to it before the factors are derived, so the ratio to the
    // current extent stays positive.
    const std::array<double, 3> raw = sizeChangeFactors(axis, std::max(newValue, 0.001));
    const Eigen::Vector3f factors = ClampScaleFactors(Eigen::Vector3f(float(raw[0]), float(raw[1]), float(raw[2])));
    applyEdit(Base::TransformationType::Scaling,
              [&](SceneGraph::Node& node, const SceneGraph::ImmutableSceneGraph& snapshot,
                  SceneGraph::MutableSceneGraph& edit, bool isObject) {
                  if (isObject)
                      Component::ModelOrAssemblyTransformHandler(node, snapshot, edit).ScaleGlobal(factors);
                  else
                      Component::TransformHandler(node).ScaleGlobal(factors);
              });
}

void TransformComponentWidget::onMirrorAlong(Base::Axis axis) {
    if (!HasNode()) return;
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    SceneGraph::Node& node = edit.EditNode(NodeId());
    // MirrorAlong changes the node itself; models and assemblies then have their tray placement
    // updated before the single commit.
    Component::MirrorAlong(axis, node, snapshot, edit);
    if (Component::IsModelOrAssembly(node)) UpdateTrayPlacement(node, snapshot, edit);
    Master().Commit(edit);
    emit Edited(Base::TransformationType::Mirroring);
}

}  // namespace Gui
