/*
 * Shows one row per active material with its swatch, name and estimated volume. RebuildRows builds
 * the rows in ActiveMaterials order. It runs at construction and, once ConnectSignals has run, on
 * every CurrentMaterialsChanged. UpdateEstimates then fills the rows by index from a histogram of
 * voxel counts, so the histogram must follow the same material order. The hint label stays visible
 * while no material has a count.
 */
#include "gui/slice/MaterialConsumption.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "controller/Controller.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/WidgetKit.h"
#include "gui/slice/SliceLinks.h"

namespace Gui {

QString MaterialSwatchStyleSheet(const QColor& colour) {
    // darker(200) halves the value for the border. For example, #ff0000 gets a #7f0000 border.
    return QStringLiteral("background-color: ") + colour.name() + QStringLiteral(";") +
           QStringLiteral("border: 1px solid ") + colour.darker(200).name() + QStringLiteral(";") +
           QStringLiteral("border-radius: 2;");
}

MaterialConsumptionRow::MaterialConsumptionRow(const QColor& colour, const QString& name,
                                               QWidget* parent)
    : QFrame(parent),
      rowLayout(new QHBoxLayout(this)),
      swatch(new QLabel(this)),
      nameLabel(new ElidedLabel(this)),
      valueLabel(new QLabel(QStringLiteral("-"), this)) {
    setObjectName(QStringLiteral("MaterialConsumptionRow"));
    rowLayout->setObjectName(QStringLiteral("MaterialConsumptionRowContentLayout"));
    rowLayout->setContentsMargins(0, 0, 0, 0);
    swatch->setObjectName(QStringLiteral("MaterialConsumptionRowColor"));
    swatch->setFixedSize(14, 14);
    swatch->setStyleSheet(MaterialSwatchStyleSheet(colour));
    nameLabel->setObjectName(QStringLiteral("MaterialConsumptionRowMaterial"));
    // The width of 120 matches the fixed width of the "Material" header, so the names line up
    // under it.
    nameLabel->setFixedSize(120, 20);
    nameLabel->SetFullText(name);
    valueLabel->setObjectName(QStringLiteral("MaterialConsumptionRowPercentage"));
    valueLabel->setFixedHeight(20);
    valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rowLayout->addWidget(swatch);
    rowLayout->addSpacing(5);
    rowLayout->addWidget(nameLabel);
    rowLayout->addWidget(valueLabel);
}

MaterialConsumptionRow::~MaterialConsumptionRow() = default;

MaterialConsumption::MaterialConsumption(QWidget* parent)
    : QWidget(parent),
      contentLayout(new QVBoxLayout(this)),
      hintLabel(new QLabel(this)),
      headerLayout(new QHBoxLayout()),
      materialHeaderLabel(new QLabel(this)),
      volumeHeaderLabel(new QLabel(this)) {
    setObjectName(QStringLiteral("MaterialConsumption"));
    contentLayout->setObjectName(QStringLiteral("MaterialConsumptionContentLayout"));
    contentLayout->setSpacing(2);
    hintLabel->setObjectName(QStringLiteral("MaterialConsumptionSliceToSeeEstimatesLabel"));
    hintLabel->setAlignment(Qt::AlignCenter);
    headerLayout->setObjectName(QStringLiteral("MaterialConsumptionLabelsLayout"));
    materialHeaderLabel->setObjectName(QStringLiteral("MaterialConsumptionMaterialLabel"));
    materialHeaderLabel->setFixedWidth(120);
    volumeHeaderLabel->setObjectName(QStringLiteral("MaterialConsumptionMaterialVolumeLabel"));
    volumeHeaderLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    headerLayout->addWidget(materialHeaderLabel);
    headerLayout->addWidget(volumeHeaderLabel);
    contentLayout->addWidget(hintLabel);
    contentLayout->addLayout(headerLayout);
    // The rows exist from construction on, but the header and hint texts stay empty until SetTexts
    // runs.
    RebuildRows();
}

MaterialConsumption::~MaterialConsumption() = default;

void MaterialConsumption::ConnectSignals() {
    // If no settings manager exists when this runs, the rows are never rebuilt when the materials
    // change.
    if (SettingsManagerInstance != nullptr) {
        connect(SettingsManagerInstance, &SettingsManager::CurrentMaterialsChanged, this,
                &MaterialConsumption::RebuildRows);
    }
}

void MaterialConsumption::SetTexts() {
    hintLabel->setText(tr("Slice to see estimates"));
    materialHeaderLabel->setText(tr("Material"));
    volumeHeaderLabel->setText(tr("Volume"));
    const QString tip = tr("Upper bound estimate - not accounting for overlapping objects");
    volumeHeaderLabel->setToolTip(WrapToolTipText(tip, ToolTipNeedsJustifying(volumeHeaderLabel, tip)));
}

void MaterialConsumption::RebuildRows() {
    // The old rows are detached and hidden now but deleted later, in the event loop.
    for (MaterialConsumptionRow* row : rows) RemoveWidgetFromLayout(contentLayout, row);
    rows.clear();
    for (const Materials::Material& material : ActiveMaterials()) {
        // displayColor is read as three 0–1 channels, and alpha is forced to opaque.
        const QColor colour = QColor::fromRgbF(material.displayColor[0], material.displayColor[1],
                                               material.displayColor[2], 1.0);
        auto* row = new MaterialConsumptionRow(colour, ShownText(material.friendlyName), this);
        contentLayout->addWidget(row);
        rows.append(row);
    }
    // After a rebuild every value reads "-", so the hint is shown until the next UpdateEstimates.
    hintLabel->setVisible(true);
}

QString MaterialConsumption::VolumeText(std::uint64_t count, const Eigen::Vector3f& voxel) {
    if (count == 0) return QStringLiteral("-");
    // The voxel edges are in millimetres, so the product is in cubic millimetres and dividing by
    // 1000 gives millilitres. For example, 2,000,000 voxels of 0.05×0.05×0.02 mm make 100 mm³,
    // which is shown as "0.10 ml".
    const double millilitres = static_cast<double>(count) * static_cast<double>(voxel.x()) *
                               static_cast<double>(voxel.y()) * static_cast<double>(voxel.z()) /
                               1000.0;
    // A non-zero amount that would round to "0.00 ml" is shown as "< 0.01 ml" instead.
    if (millilitres < 0.01) return QStringLiteral("< 0.01 ml");
    return QString::number(millilitres, 'f', 2) + QStringLiteral(" ml");
}

void MaterialConsumption::UpdateEstimates(const std::vector<std::uint64_t>& histogram) {
    // A histogram whose length differs from the row count resets every value to "-", because its
    // indices cannot be matched to rows. This happens, for example, with counts made before the
    // materials changed.
    if (histogram.size() != static_cast<std::size_t>(rows.size())) {
        for (MaterialConsumptionRow* row : rows) row->ValueLabel()->setText(QStringLiteral("-"));
        hintLabel->setVisible(true);
        return;
    }
    // The voxel size is read once for all rows.
    const Eigen::Vector3f voxel = PrinterVoxelEdges();
    bool any = false;
    for (int i = 0; i < rows.size(); ++i) {
        const std::uint64_t count = histogram[static_cast<std::size_t>(i)];
        any = any || count != 0;
        rows[i]->ValueLabel()->setText(VolumeText(count, voxel));
    }
    // The hint hides as soon as any material has voxels. An all-zero histogram keeps it shown.
    hintLabel->setVisible(!any);
}

}  // namespace Gui
