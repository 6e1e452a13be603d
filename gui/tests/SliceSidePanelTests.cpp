/*
 * Tests the slice side panel's settings widgets and the material consumption table.
 * SliceSidePanelTest builds a panel with its signals connected and texts set, and swaps link hooks
 * through ScopedSeams. A subclass adds a temporary folder for an ini file. The cases cover the
 * defaults, the coupled wrap fields, enable rules that depend on the volume init, the support
 * checkbox and the slicing switch, voxel size locking, the export format chosen per manufacturer,
 * sliced-count colours, saving and restoring UI state, and the texts and rows of the consumption
 * table.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <memory>

#include "gui/slice/MaterialConsumption.h"
#include "gui/slice/SliceSidePanel.h"
#include "SliceTestSupport.h"

namespace {

class SliceSidePanelTest : public testing::Test {
protected:
    void SetUp() override {
        SliceTest::EnsureController();
        panel = std::make_unique<Gui::SliceSidePanel>();
        panel->ConnectSignals();
        panel->SetTexts();
    }
    // The seams are declared before the panel, so they are destroyed after it.
    SliceTest::ScopedSeams seams;
    std::unique_ptr<Gui::SliceSidePanel> panel;
};

TEST_F(SliceSidePanelTest, DefaultsAndTheSingleExportFormat) {
    EXPECT_DOUBLE_EQ(panel->VoxelSizeSpinBox()->value(), 300.0);
    EXPECT_EQ(panel->VolumeInitComboBox()->currentText(), QStringLiteral("Extrusion"));
    EXPECT_DOUBLE_EQ(panel->ExtrusionDepthSpinBox()->value(), 0.5);
    EXPECT_TRUE(panel->ExtrusionDepthSpinBox()->isEnabled());
    EXPECT_FALSE(panel->AdditionalSupportLayersSpinBox()->isEnabled());
    EXPECT_TRUE(panel->ShowGeometryBelowCheckBox()->isChecked());
    EXPECT_FALSE(panel->ShowGeometryAboveCheckBox()->isChecked());
    // Only one export format is offered, and its id reads as 0.
    ASSERT_EQ(panel->FileFormatComboBox()->count(), 1);
    EXPECT_EQ(panel->FileFormatComboBox()->itemText(0), QStringLiteral("Prusa (.sl1)"));
    EXPECT_EQ(panel->ExportFileFormat(), 0u);
    EXPECT_TRUE(panel->SlicedObjectsCountLabel()->text().isEmpty());
    // The slicing group starts hidden and the exporting group starts visible.
    EXPECT_TRUE(panel->findChild<QWidget*>(QStringLiteral("SliceSidePanelSlicingGroup"))->isHidden());
    EXPECT_FALSE(panel->findChild<QWidget*>(QStringLiteral("SliceSidePanelExportingGroup"))->isHidden());
}

TEST_F(SliceSidePanelTest, TheTotalWrapNeverExceedsTheLimitAndTheLoweredFieldStaysQuiet) {
    struct Case {
        double transparent, support;  // before
        bool setTransparent;          // which field the user changes
        double value;
        double expectTransparent, expectSupport;
    };
    // The limit the cases imply is 2.0. Case one: 1.5 + 1.0 = 2.5, so support drops to 0.5. Case
    // two: setting support to 2.0 drops transparent to 0. Case three: 1.0 + 1.0 equals the limit
    // and stays. Case four: 0.6 + 0.4 = 1.0 and is untouched.
    const Case cases[] = {
        {0.0, 1.0, true, 1.5, 1.5, 0.5},
        {1.5, 0.5, false, 2.0, 0.0, 2.0},
        {1.0, 0.0, false, 1.0, 1.0, 1.0},  // sum equal to the limit stays
        {0.3, 0.4, true, 0.6, 0.6, 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.transparent << " + " << c.support << " -> " << c.value);
        QDoubleSpinBox* transparent = panel->TransparentWrapSpinBox();
        QDoubleSpinBox* support = panel->SupportWrapSpinBox();
        {
            // The blockers keep the start values from triggering the coupling.
            const QSignalBlocker a(transparent), b(support);
            transparent->setValue(c.transparent);
            support->setValue(c.support);
        }
        QDoubleSpinBox* changed = c.setTransparent ? transparent : support;
        QDoubleSpinBox* other = c.setTransparent ? support : transparent;
        // Lowering the other field must not emit its valueChanged signal.
        QSignalSpy otherChanges(other, qOverload<double>(&QDoubleSpinBox::valueChanged));
        changed->setValue(c.value);
        EXPECT_DOUBLE_EQ(transparent->value(), c.expectTransparent);
        EXPECT_DOUBLE_EQ(support->value(), c.expectSupport);
        EXPECT_EQ(otherChanges.count(), 0);
    }
}

TEST_F(SliceSidePanelTest, DependentFieldsFollowTheirRulesAndTheLongRunningFlag) {
    panel->VolumeInitComboBox()->setCurrentIndex(0);  // White
    // The extrusion depth is enabled only while index 1, Extrusion, is selected.
    EXPECT_FALSE(panel->ExtrusionDepthSpinBox()->isEnabled());
    panel->VolumeInitComboBox()->setCurrentIndex(1);
    EXPECT_TRUE(panel->ExtrusionDepthSpinBox()->isEnabled());

    panel->GenerateSupportCheckBox()->setChecked(true);
    // Checking support enables the additional support layers field.
    EXPECT_TRUE(panel->AdditionalSupportLayersSpinBox()->isEnabled());

    // Turning the slicing settings off disables all six dependent widgets.
    panel->enableSlicingSettings(false);
    for (QWidget* widget : std::initializer_list<QWidget*>{
             panel->VolumeInitComboBox(), panel->ExtrusionDepthSpinBox(),
             panel->TransparentWrapSpinBox(), panel->SupportWrapSpinBox(),
             panel->GenerateSupportCheckBox(), panel->AdditionalSupportLayersSpinBox()})
        EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
    // Choosing "Extrusion" while slicing settings are off keeps the depth disabled.
    panel->VolumeInitComboBox()->setCurrentIndex(0);
    panel->VolumeInitComboBox()->setCurrentIndex(1);
    EXPECT_FALSE(panel->ExtrusionDepthSpinBox()->isEnabled());

    // Turning them back on restores each rule: depth follows Extrusion, and the layers field
    // follows the support checkbox.
    panel->enableSlicingSettings(true);
    EXPECT_TRUE(panel->ExtrusionDepthSpinBox()->isEnabled());
    EXPECT_TRUE(panel->AdditionalSupportLayersSpinBox()->isEnabled());
    panel->GenerateSupportCheckBox()->setChecked(false);
    panel->enableSlicingSettings(true);
    // The layers field stays off once support is unchecked, even with slicing settings on.
    EXPECT_FALSE(panel->AdditionalSupportLayersSpinBox()->isEnabled());
}

TEST_F(SliceSidePanelTest, VoxelSizeLocksWhileImportedModelsOrJobsAreThere) {
    const QString lockSentence = QStringLiteral("Not modifiable with imported models in the scene.");
    struct Case {
        bool imported, running, locked;
    };
    for (const Case c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true},
                         Case{true, true, true}}) {
        SCOPED_TRACE(testing::Message() << "imported " << c.imported << " running " << c.running);
        // The hooks capture the case by value and are replaced on each iteration.
        Gui::LinkSeams().hasImportedModels = [c] { return c.imported; };
        Gui::LinkSeams().hasRunningJobs = [c] { return c.running; };
        panel->updateVoxelSizeAvailability();
        EXPECT_EQ(panel->VoxelSizeSpinBox()->isEnabled(), !c.locked);
        // The tooltip gains the lock sentence only while locked. The base description is always
        // there.
        EXPECT_EQ(panel->VoxelSizeLabel()->toolTip().contains(lockSentence), c.locked);
        EXPECT_TRUE(panel->VoxelSizeLabel()->toolTip().contains(QStringLiteral("Voxel size used")));
    }
}

TEST_F(SliceSidePanelTest, TheManufacturerPicksTheFormatTheSelectorOffers) {
    Printer::Profile& profile = ControllerSingleton.ActivePrinterProfile();
    // The manufacturer is restored after the loop.
    const std::string saved = profile.Manufacturer();
    struct Case {
        const char* manufacturer;
        int expectedIndex;
    };
    // Prusa selects the one item; Quantica and Stratasys have no item; others keep the current.
    // With no current item the current id reads as 0, which another manufacturer keeps.
    for (const Case c : {Case{"Prusa", 0}, Case{"Quantica", -1}, Case{"Acme", 0}, Case{"Acme", 0},
                         Case{"Stratasys", -1}, Case{"prusa", 0}}) {
        SCOPED_TRACE(c.manufacturer);
        profile.SetManufacturer(c.manufacturer);
        panel->onActivePrinterProfileChanged();
        EXPECT_EQ(panel->FileFormatComboBox()->currentIndex(), c.expectedIndex);
        // Export reads 0 in every case, including when no item is current.
        EXPECT_EQ(panel->ExportFileFormat(), 0u);  // no current item reads as 0
    }
    profile.SetManufacturer(saved);
}

TEST_F(SliceSidePanelTest, SlicedObjectsCountColours) {
    struct Case {
        std::uint64_t sliced, total;
        const char* text;
        const char* style;
    };
    for (const Case c : {Case{0, 0, "0/0", "color: green;"}, Case{2, 3, "2/3", "color: red;"},
                         Case{3, 3, "3/3", "color: green;"}}) {
        // The count is green when sliced equals total, including 0/0, and red otherwise.
        panel->SetSlicedObjectsCount(c.sliced, c.total);
        EXPECT_EQ(panel->SlicedObjectsCountLabel()->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(panel->SlicedObjectsCountLabel()->styleSheet(), QString::fromLatin1(c.style));
    }
}

class SliceSidePanelSettingsTest : public SliceSidePanelTest {
protected:
    void SetUp() override {
        SliceSidePanelTest::SetUp();
        folder = GuiTest::MakeTemporaryDirectory();
    }
    // Removes the temporary folder with the ini file.
    void TearDown() override { std::filesystem::remove_all(folder); }
    QString File() const { return QString::fromStdString((folder / "settings.ini").string()); }
    std::filesystem::path folder;
};

TEST_F(SliceSidePanelSettingsTest, ValuesSurviveASaveAndRestore) {
    panel->VoxelSizeSpinBox()->setValue(600);
    panel->VolumeInitComboBox()->setCurrentIndex(0);
    panel->ExtrusionDepthSpinBox()->setValue(0.3);
    panel->TransparentWrapSpinBox()->setValue(0.5);
    panel->SupportWrapSpinBox()->setValue(1.2);
    panel->GenerateSupportCheckBox()->setChecked(true);
    panel->AdditionalSupportLayersSpinBox()->setValue(4);
    panel->ShowGeometryAboveCheckBox()->setChecked(true);
    panel->ShowGeometryBelowCheckBox()->setChecked(false);
    panel->UseStandaloneCameraCheckBox()->setChecked(true);
    {
        QSettings settings(File(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("last"));
        panel->SaveUiState(settings);
    }
    // A second panel, with its signals connected, restores from the same file.
    Gui::SliceSidePanel restored;
    restored.ConnectSignals();
    QSettings settings(File(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("last"));
    EXPECT_EQ(settings.value(QStringLiteral("Settings/exportingFileFormatComboBox")).toUInt(), 0u);
    restored.RestoreUiState(settings);
    EXPECT_DOUBLE_EQ(restored.VoxelSizeSpinBox()->value(), 600);
    EXPECT_EQ(restored.VolumeInitComboBox()->currentIndex(), 0);
    // Restoring index 0 also applies the enable rules, so depth is disabled while the support
    // layers field is enabled.
    EXPECT_FALSE(restored.ExtrusionDepthSpinBox()->isEnabled());
    EXPECT_DOUBLE_EQ(restored.ExtrusionDepthSpinBox()->value(), 0.3);
    EXPECT_DOUBLE_EQ(restored.TransparentWrapSpinBox()->value(), 0.5);
    EXPECT_DOUBLE_EQ(restored.SupportWrapSpinBox()->value(), 1.2);
    EXPECT_TRUE(restored.GenerateSupportCheckBox()->isChecked());
    EXPECT_TRUE(restored.AdditionalSupportLayersSpinBox()->isEnabled());
    EXPECT_EQ(restored.AdditionalSupportLayersSpinBox()->value(), 4);
    EXPECT_TRUE(restored.ShowGeometryAboveCheckBox()->isChecked());
    EXPECT_FALSE(restored.ShowGeometryBelowCheckBox()->isChecked());
    EXPECT_TRUE(restored.UseStandaloneCameraCheckBox()->isChecked());
}

// Values that fail to convert leave the field's default in place.
TEST_F(SliceSidePanelSettingsTest, InvalidStoredValuesLeaveTheDefaults) {
    {
        QSettings settings(File(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("last"));
        settings.setValue(QStringLiteral("Settings/slicingVoxelSizeSpinBox"), QStringLiteral("fine"));
        settings.setValue(QStringLiteral("Settings/slicingVolumeInitComboBox"), 7);
        settings.setValue(QStringLiteral("Settings/slicingExtrusionDepthSpinBox"), QString());
        settings.setValue(QStringLiteral("Settings/slicingTransparentWrapSpinBox"), 5.0);  // clamped
        settings.setValue(QStringLiteral("Settings/slicingGenerateSupportCheckbox"), QStringLiteral("maybe"));
        settings.setValue(QStringLiteral("Settings/slicingAdditionalSupportLayersSpinBox"), QStringLiteral("x"));
        // The string "false" is read as a valid boolean, so the checkbox ends up unchecked.
        settings.setValue(QStringLiteral("Settings/sliceViewShowGeometryBelowSliceCheckbox"), QStringLiteral("false"));
        settings.setValue(QStringLiteral("Settings/exportingFileFormatComboBox"), 2);
    }
    // No item is current before the restore, so selecting the first item is observable.
    panel->FileFormatComboBox()->setCurrentIndex(-1);
    QSettings settings(File(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("last"));
    panel->RestoreUiState(settings);
    EXPECT_DOUBLE_EQ(panel->VoxelSizeSpinBox()->value(), 300);
    EXPECT_EQ(panel->VolumeInitComboBox()->currentIndex(), 1);
    EXPECT_TRUE(panel->ExtrusionDepthSpinBox()->isEnabled());
    EXPECT_DOUBLE_EQ(panel->ExtrusionDepthSpinBox()->value(), 0.5);
    // The stored 5.0 is clamped to the field's maximum of 2.0.
    EXPECT_DOUBLE_EQ(panel->TransparentWrapSpinBox()->value(), 2.0);
    EXPECT_FALSE(panel->GenerateSupportCheckBox()->isChecked());
    EXPECT_EQ(panel->AdditionalSupportLayersSpinBox()->value(), 0);
    EXPECT_FALSE(panel->ShowGeometryBelowCheckBox()->isChecked());
    EXPECT_EQ(panel->FileFormatComboBox()->currentIndex(), 0);  // an id not offered: first item
}

class MaterialConsumptionTest : public testing::Test {
protected:
    void SetUp() override { SliceTest::EnsureController(); }
};

TEST_F(MaterialConsumptionTest, VolumeTexts) {
    struct Case {
        std::uint64_t count;
        Eigen::Vector3f voxel;
        const char* text;
    };
    const Eigen::Vector3f mm = Eigen::Vector3f::Ones();
    // Volume is count times the voxel edges cubed, in mm³, divided by 1000 for ml, shown with two
    // decimals. Ten 1 mm voxels make 0.01 ml and nine fall below it. 250000 voxels of 0.001 mm³
    // make 0.25 ml. 1234567 mm³ shows as 1234.57 ml. A zero count shows a dash.
    const Case cases[] = {
        {0, mm, "-"},
        {1, Eigen::Vector3f::Constant(0.0846667f), "< 0.01 ml"},
        {9, mm, "< 0.01 ml"},
        {10, mm, "0.01 ml"},
        {250000, Eigen::Vector3f::Constant(0.1f), "0.25 ml"},
        {1234567, mm, "1234.57 ml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(Gui::MaterialConsumption::VolumeText(c.count, c.voxel), QString::fromLatin1(c.text));
    }
}

TEST_F(MaterialConsumptionTest, RowsFollowTheMaterialsAndHistogramsOfTheWrongLengthShowDashes) {
    SliceTest::ScopedMaterials materials({SliceTest::MakeMaterial("A", "a", "Cyan", 0, 0.5f, 1),
                                          SliceTest::MakeMaterial("A", "b", "Magenta", 1, 0, 0.5f),
                                          SliceTest::MakeMaterial("A", "c", "Yellow", 1, 1, 0)});
    Gui::MaterialConsumption table;
    table.SetTexts();
    ASSERT_EQ(table.Rows().size(), 3);
    auto values = [&] {
        QStringList texts;
        for (auto* row : table.Rows()) texts << row->ValueLabel()->text();
        return texts.join(QLatin1Char('|'));
    };
    EXPECT_EQ(values(), QStringLiteral("-|-|-"));
    EXPECT_FALSE(table.HintLabel()->isHidden());
    // The colour swatch style comes from the material's colour, here (0, 0.5, 1).
    EXPECT_EQ(table.Rows()[0]->findChild<QLabel*>(QStringLiteral("MaterialConsumptionRowColor"))->styleSheet(),
              Gui::MaterialSwatchStyleSheet(QColor::fromRgbF(0, 0.5, 1)));

    const Eigen::Vector3f voxel = Gui::PrinterVoxelEdges();
    const double voxelVolume = double(voxel.x()) * voxel.y() * voxel.z();
    // This is the voxel count for 250 mm³ at the printer's voxel size. It is truncated, but it
    // still displays as 0.25 ml.
    const auto quarterMillilitre = std::uint64_t(250.0 / voxelVolume);
    // A zero entry shows a dash while the others show volumes, and the hint is hidden.
    table.UpdateEstimates({quarterMillilitre, 3 * quarterMillilitre, 0});
    EXPECT_EQ(values(), QStringLiteral("0.25 ml|0.75 ml|-"));
    EXPECT_TRUE(table.HintLabel()->isHidden());

    // An all-zero histogram shows dashes and brings the hint back.
    table.UpdateEstimates({0, 0, 0});
    EXPECT_EQ(values(), QStringLiteral("-|-|-"));
    EXPECT_FALSE(table.HintLabel()->isHidden());

    // A histogram whose length differs from the row count shows dashes in every row.
    table.UpdateEstimates({quarterMillilitre, 1});  // made with another material list
    EXPECT_EQ(values(), QStringLiteral("-|-|-"));
    EXPECT_FALSE(table.HintLabel()->isHidden());

    table.UpdateEstimates({quarterMillilitre, 0, 0});
    ControllerSingleton.ActivePrinterProfile().SetMaterials({SliceTest::MakeMaterial("A", "a", "Cyan", 0, 0.5f, 1)});
    table.RebuildRows();
    // Pending deferred deletions run before the rows are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(table.Rows().size(), 1);
    // The rebuilt row starts with a dash instead of the earlier estimate.
    EXPECT_EQ(values(), QStringLiteral("-"));
    EXPECT_FALSE(table.HintLabel()->isHidden());
}

TEST_F(MaterialConsumptionTest, NoMaterialsNoRowsAndTheHintStays) {
    SliceTest::ScopedMaterials materials({});
    Gui::MaterialConsumption table;
    EXPECT_TRUE(table.Rows().isEmpty());
    // An empty histogram with no rows keeps the hint visible.
    table.UpdateEstimates({});
    EXPECT_FALSE(table.HintLabel()->isHidden());
}

}  // namespace
