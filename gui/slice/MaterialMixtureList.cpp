/*
 * Edits a node's material mixture. Each active material gets a row with a ratio spin box ranging
 * from 0 to 10000 and its share of the sum in percent. Any spin-box change rewrites the node's
 * whole MaterialRatiosComponent in one scene-graph edit and commit, then emits
 * MaterialRatiosChanged. LoadFromNode and ResetRatios set the spin boxes with their signals
 * blocked, so filling the fields does not write back to the graph. RebuildRows runs at
 * construction and on CurrentMaterialsChanged, and it ends with Reload.
 */
#include "gui/slice/MaterialMixtureList.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "components/ValueComponent.h"
#include "controller/Controller.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/WidgetKit.h"
#include "gui/slice/MaterialConsumption.h"
#include "gui/slice/SliceLinks.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Gui {

namespace {

QString ToolTipRow(const QString& label, const QString& value) {
    // The label goes in as markup, while the value is HTML-escaped, so names containing < or &
    // show literally.
    return QStringLiteral("<tr><td align=\"left\" style=\"padding-right:4px\"><b>%1</b></td>"
                          "<td align=\"left\">%2</td></tr>")
        .arg(label, value.toHtmlEscaped());
}

}  // namespace

MaterialMixtureListRow::MaterialMixtureListRow(const Materials::Material& material, QWidget* parent)
    : QWidget(parent),
      rowLayout(new QHBoxLayout(this)),
      swatch(new QLabel(this)),
      nameLabel(new ElidedLabel(this)),
      ratioSpinBox(SpinBoxSettings{0, 10000, 0, 1, true}.Create(this)),
      percentageLabel(new QLabel(QString::number(0, 'f', 1), this)) {
    setObjectName(QStringLiteral("MaterialMixtureListRow"));
    rowLayout->setObjectName(QStringLiteral("MaterialMixtureListRowContentLayout"));
    rowLayout->setContentsMargins(0, 0, 0, 0);
    const QColor colour = QColor::fromRgbF(material.displayColor[0], material.displayColor[1],
                                           material.displayColor[2], 1.0);
    swatch->setObjectName(QStringLiteral("MaterialMixtureListRowColor"));
    swatch->setFixedSize(14, 14);
    swatch->setStyleSheet(MaterialSwatchStyleSheet(colour));
    nameLabel->setObjectName(QStringLiteral("MaterialMixtureListRowMaterial"));
    nameLabel->setFixedSize(120, 20);
    nameLabel->SetFullText(ShownText(material.friendlyName));
    ratioSpinBox->setObjectName(QStringLiteral("MaterialMixtureListRowRatio"));
    ratioSpinBox->setMinimumWidth(20);
    ratioSpinBox->setProperty("Quiet", true);
    percentageLabel->setObjectName(QStringLiteral("MaterialMixtureListRowPercentage"));
    percentageLabel->setFixedSize(60, 20);
    percentageLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rowLayout->addWidget(swatch);
    rowLayout->addSpacing(5);
    rowLayout->addWidget(nameLabel);
    rowLayout->addWidget(ratioSpinBox);
    rowLayout->addWidget(percentageLabel);
    // The tooltip is a two-column table with one row per material field.
    setToolTip(QStringLiteral("<table>") +
               ToolTipRow(tr("Manufacturer"), ShownText(material.manufacturer)) +
               ToolTipRow(tr("Name"), ShownText(material.name)) +
               ToolTipRow(tr("Displayed as"), ShownText(material.friendlyName)) +
               ToolTipRow(tr("Color"), colour.name()) + QStringLiteral("</table>"));
}

MaterialMixtureListRow::~MaterialMixtureListRow() = default;

MaterialMixtureList::MaterialMixtureList(QWidget* parent)
    : AbstractComponentWidget(parent),
      contentWidget(new QWidget(this)),
      contentLayout(new QVBoxLayout(contentWidget)),
      headerLayout(new QHBoxLayout()),
      materialHeaderLabel(new QLabel(contentWidget)),
      ratioHeaderLabel(new QLabel(contentWidget)),
      percentageHeaderLabel(new QLabel(contentWidget)) {
    setObjectName(QStringLiteral("MaterialMixtureList"));
    // An empty widget replaces the default title bar.
    setTitleBarWidget(new QWidget(this));
    contentWidget->setObjectName(QStringLiteral("MaterialMixtureListContentWidget"));
    contentLayout->setObjectName(QStringLiteral("MaterialMixtureListContentLayout"));
    contentLayout->setSpacing(2);
    headerLayout->setObjectName(QStringLiteral("MaterialMixtureListLabelsLayout"));
    materialHeaderLabel->setObjectName(QStringLiteral("MaterialMixtureListMaterialLabel"));
    materialHeaderLabel->setFixedWidth(120);
    ratioHeaderLabel->setObjectName(QStringLiteral("MaterialMixtureListMaterialRatioLabel"));
    ratioHeaderLabel->setMinimumWidth(20);
    percentageHeaderLabel->setObjectName(QStringLiteral("MaterialMixtureListMaterialPercentageLabel"));
    percentageHeaderLabel->setFixedWidth(60);
    percentageHeaderLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    headerLayout->addWidget(materialHeaderLabel);
    headerLayout->addSpacing(30);
    headerLayout->addWidget(ratioHeaderLabel);
    headerLayout->addWidget(percentageHeaderLabel);
    contentLayout->addLayout(headerLayout);
    setWidget(contentWidget);
    RebuildRows();
}

MaterialMixtureList::~MaterialMixtureList() = default;

void MaterialMixtureList::ConnectSignals() {
    if (SettingsManagerInstance != nullptr) {
        connect(SettingsManagerInstance, &SettingsManager::CurrentMaterialsChanged, this,
                &MaterialMixtureList::RebuildRows);
    }
}

void MaterialMixtureList::SetTexts() {
    materialHeaderLabel->setText(tr("Material"));
    ratioHeaderLabel->setText(tr("Ratio"));
    percentageHeaderLabel->setText(tr("%"));
}

int MaterialMixtureList::RatioToSpinValue(double ratio) {
    // NaN gives 0. Any other value is clamped to the spin range and truncated. For example, 2.9
    // gives 2, -5 gives 0 and 12000.7 gives 10000.
    if (std::isnan(ratio)) return 0;
    return static_cast<int>(std::trunc(std::clamp(ratio, 0.0, 10000.0)));
}

void MaterialMixtureList::RebuildRows() {
    for (MaterialMixtureListRow* row : rows) RemoveWidgetFromLayout(contentLayout, row);
    rows.clear();
    for (const Materials::Material& material : ActiveMaterials()) {
        auto* row = new MaterialMixtureListRow(material, contentWidget);
        // New rows take their enabled state from IsEnabled.
        row->RatioSpinBox()->setEnabled(IsEnabled());
        connect(row->RatioSpinBox(), qOverload<int>(&QSpinBox::valueChanged), this,
                [this](int) { onRatioValueChanged(); });
        contentLayout->addWidget(row);
        rows.append(row);
    }
    // Reload refills the fresh rows, which start at 0.
    Reload();
}

void MaterialMixtureList::updatePercentages() {
    // With no rows, there are no labels to update.
    if (rows.isEmpty()) return;
    double sum = 0.0;
    for (MaterialMixtureListRow* row : rows) sum += row->RatioSpinBox()->value();
    for (MaterialMixtureListRow* row : rows) {
        row->PercentageLabel()->setText(
            sum != 0.0 ? QString::number(row->RatioSpinBox()->value() / sum * 100.0, 'f', 1) +
                             QStringLiteral(" %")
                       : QStringLiteral("- %"));
    }
}

void MaterialMixtureList::onRatioValueChanged() {
    updatePercentages();
    // The percentages are updated even when no node is attached.
    if (!HasNode()) return;
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    // The node is checked in a snapshot before EditNode is asked for it.
    if (master.Read().NodeById(NodeId()) == nullptr) return;  // deleted meanwhile
    SceneGraph::MutableSceneGraph edit = master.Edit();
    SceneGraph::Node& node = edit.EditNode(NodeId());
    Eigen::VectorXd ratios(rows.size());
    // The vector has one entry per row, in row order, which is ActiveMaterials order.
    for (int i = 0; i < rows.size(); ++i) ratios[i] = std::max(rows[i]->RatioSpinBox()->value(), 0);
    node.EditComponent<Component::MaterialRatiosComponent>().value = std::move(ratios);
    // The edit is committed before the signal is emitted, so listeners read the new ratios.
    master.Commit(edit);
    emit MaterialRatiosChanged();
}

void MaterialMixtureList::ResetRatios() {
    for (MaterialMixtureListRow* row : rows) {
        // Blocking each spin box avoids one commit per row. The single onRatioValueChanged call
        // below writes all the zeros at once.
        const QSignalBlocker blocker(row->RatioSpinBox());
        row->RatioSpinBox()->setValue(0);
    }
    // If a node is attached, its ratios are committed as all zeros.
    onRatioValueChanged();
}

void MaterialMixtureList::LoadFromNode() {
    const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
    const SceneGraph::Node* node = snapshot.NodeById(NodeId());
    // A node deleted meanwhile shows like one without ratios.
    if (node == nullptr) return;
    const auto* component = node->GetComponent<Component::MaterialRatiosComponent>();
    if (component == nullptr) return;
    // A stored vector of a different length, such as two ratios for three materials, leaves the
    // spin boxes at their current values. The percentages are still recomputed.
    if (component->value.size() == rows.size()) {
        for (int i = 0; i < rows.size(); ++i) {
            // The signals are blocked so that loading values does not commit them back to the
            // node.
            const QSignalBlocker blocker(rows[i]->RatioSpinBox());
            rows[i]->RatioSpinBox()->setValue(RatioToSpinValue(component->value[i]));
        }
    }
    updatePercentages();
    // The spin boxes are enabled only when the widget itself is enabled.
    if (IsEnabled()) setSpinBoxesEnabled(true);
}

void MaterialMixtureList::ClearFields() {
    // Clearing the fields also writes zero ratios to any node still attached, through ResetRatios.
    ResetRatios();
    setSpinBoxesEnabled(false);
}

void MaterialMixtureList::EnableFields() { setSpinBoxesEnabled(true); }
void MaterialMixtureList::DisableFields() { setSpinBoxesEnabled(false); }

void MaterialMixtureList::setSpinBoxesEnabled(bool enable) {
    for (MaterialMixtureListRow* row : rows) row->RatioSpinBox()->setEnabled(enable);
}

}  // namespace Gui
