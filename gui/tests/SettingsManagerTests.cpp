// The settings manager with stand-in widgets of the slice side panel, the printer profile
// settings and the preview side panel: the records it builds and what a settings change does to
// the document.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSignalSpy>
#include <QSpinBox>
#include <fstream>
#include <thread>

#include "components/VoxelGridStatus.h"
#include "components/VoxelGridsComponent.h"
#include "core/Camera.h"
#include "core/LookAt.h"
#include "gui/jobs/SettingsManager.h"
#include "rendering/Settings.h"
#include "voxelization/SlicingSettings.h"
#include "JobsTestSupport.h"

namespace {

// Signals as the printer profile settings panel declares them.
class StandInProfileSettings : public QObject {
    Q_OBJECT

signals:
    // Tests emit these two signals by hand to simulate a profile switch and a voxel size change.
    // The manager receives them through the object passed to SetPrinterSettingsWidgets.
    void ActiveProfileChanged();
    void ActiveProfileVoxelSizeChanged();
};

// The range is set before the value because QDoubleSpinBox clamps a value to its current range,
// whose default maximum of 99.99 would cut 300 or 600. Two decimals keep values such as 0.25 and
// 0.7 exact. The box has no parent, so its owner must delete it.
QDoubleSpinBox* DoubleBox(double minimum, double maximum, double value) {
    auto* box = new QDoubleSpinBox();
    box->setRange(minimum, maximum);
    box->setDecimals(2);
    box->setValue(value);
    return box;
}

// The panels' fields with their initial values (the printer's at the SL1 profile's dpi).
struct StandIns {
    // Spin box ranges are set before their values for the same clamping reason, since QSpinBox's
    // default maximum of 99 is below 640. The format items carry 0 and 1 as data and the backend
    // item carries llvm_rgb. The tests read these data values back as the export format and render
    // variant, not the item text.
    StandIns() {
        volume->addItems({QStringLiteral("White"), QStringLiteral("Extrusion")});
        // Extrusion is the initial filling method, which the manager records as method 0.
        volume->setCurrentIndex(1);
        layers->setRange(0, 10);
        format->addItem(QStringLiteral("Prusa (.sl1)"), 0u);
        format->addItem(QStringLiteral("Quantica (.hdf5)"), 1u);
        width->setRange(1, 10000);
        width->setValue(640);
        height->setRange(1, 10000);
        height->setValue(480);
        samples->setRange(1, 100000);
        samples->setValue(16);
        backend->addItem(QStringLiteral("LLVM"), QStringLiteral("llvm_rgb"));
    }
    // Every widget is created without a parent, so each one is deleted here. profileSettings is a
    // plain member and goes with the struct.
    ~StandIns() {
        for (QWidget* widget : std::initializer_list<QWidget*>{voxelSize, volume, depth, clear, support, below, layers,
                                                               format, x, y, z, width, height, samples, fov, backend}) {
            delete widget;
        }
    }
    // Hands each panel's widgets to the manager in the order its setter takes them. SetUp calls
    // this before ConnectSignals.
    void Register(Gui::SettingsManager& manager) {
        manager.SetSliceSettingsWidgets({voxelSize, volume, depth, clear, support, below, layers, format});
        manager.SetPrinterSettingsWidgets({&profileSettings, x, y, z});
        manager.SetPreviewSettingsWidgets({width, height, samples, fov, backend});
    }

    QDoubleSpinBox* voxelSize = DoubleBox(1, 10000, 300);
    QComboBox* volume = new QComboBox();
    QDoubleSpinBox* depth = DoubleBox(0, 1, 0.5);
    QDoubleSpinBox* clear = DoubleBox(0, 2, 0);
    QDoubleSpinBox* support = DoubleBox(0, 2, 0);
    QCheckBox* below = new QCheckBox();
    QSpinBox* layers = new QSpinBox();
    QComboBox* format = new QComboBox();
    StandInProfileSettings profileSettings;
    QDoubleSpinBox* x = DoubleBox(1, 10000, 600);
    QDoubleSpinBox* y = DoubleBox(1, 10000, 600);
    QDoubleSpinBox* z = DoubleBox(1, 10000, 1000);
    QSpinBox* width = new QSpinBox();
    QSpinBox* height = new QSpinBox();
    QSpinBox* samples = new QSpinBox();
    QDoubleSpinBox* fov = DoubleBox(1, 179, 30);
    QComboBox* backend = new QComboBox();
};

class SettingsManagerTest : public testing::Test {
protected:
    void SetUp() override {
        GuiTest::SharedApplication();
        GuiTest::SelectTemplateProfile(GuiTest::SL1Template);
        GuiTest::ClearScene();
        widgets.Register(manager);
        manager.ConnectSignals();
    }

    // The application object exists before the stand-in widgets.
    const bool applicationReady = (GuiTest::SharedApplication(), true);
    // Members are built in declaration order, so applicationReady has created the QApplication
    // before StandIns constructs any QWidget, as Qt requires. SetUp would run too late for that.
    StandIns widgets;
    Gui::SettingsManager manager;
};

TEST_F(SettingsManagerTest, RecordsCarryTheWidgetsValuesAtTheMomentOfTheCall) {
    // With the dpi widgets at 300, 600, 600 and 1000, each size is 25.4 divided by its dpi. That
    // gives 0.0846667 for the uniform SDF size, 0.0423333 in x and y, and 0.0254 in z.
    const Voxelization::VoxelizerSettings voxelizer = manager.GetVoxelizerSettings();
    EXPECT_NEAR(voxelizer.sdfVoxelSize.x(), 0.0846667f, 1e-7f);
    EXPECT_EQ(voxelizer.sdfVoxelSize, Eigen::Vector3f::Constant(voxelizer.sdfVoxelSize.x()));
    EXPECT_NEAR(voxelizer.voxelSize.x(), 0.0423333f, 1e-7f);
    EXPECT_NEAR(voxelizer.voxelSize.y(), 0.0423333f, 1e-7f);
    EXPECT_FLOAT_EQ(voxelizer.voxelSize.z(), 0.0254f);
    EXPECT_EQ(manager.GetVoxelSize(), voxelizer.voxelSize);

    struct Case {
        const char* text;
        int method;
    };
    // The method follows the entry text, not its index. Extrusion, at index 1, maps to 0, and
    // White, at index 0, maps to 1.
    for (const Case& c : {Case{"Extrusion", 0}, Case{"White", 1}}) {
        SCOPED_TRACE(c.text);
        widgets.volume->setCurrentText(QString::fromLatin1(c.text));
        EXPECT_EQ(manager.GetSlicingSettings().volumeFilling.method, c.method);
    }

    widgets.depth->setValue(0.7);
    widgets.clear->setValue(1.5);
    widgets.support->setValue(0.25);
    widgets.below->setChecked(true);
    widgets.layers->setValue(3);
    // GetSliceSettings reads the widgets when it is called, so the values set just above appear in
    // the record.
    const Controller::SliceSettings slice = manager.GetSliceSettings();
    EXPECT_FLOAT_EQ(slice.slicing.volumeFilling.extrusionDepthMM, 0.7f);
    EXPECT_FLOAT_EQ(slice.wrapping.transparentWrapMM, 1.5f);
    EXPECT_FLOAT_EQ(slice.wrapping.supportWrapMM, 0.25f);
    EXPECT_EQ(slice.support.supportBelow, 1u);
    EXPECT_EQ(slice.support.additionalLayers, 3);
    EXPECT_EQ(slice.slicing.halftoning.voxelSize, voxelizer.voxelSize);
    EXPECT_EQ(slice.slicing.halftoning.materialConfig.materials.size(),
              ControllerSingleton.ActivePrinterProfile().MaterialConfig().materials.size());
    EXPECT_EQ(slice.slicing.colorTable, nullptr);
    ASSERT_NE(slice.scene, nullptr);
    // The seeds of two calls are expected to differ, and the short sleep lets the tick count move
    // between them.
    std::this_thread::sleep_for(std::chrono::microseconds(10));
    const Base::PCGSeed later = manager.GetSlicingSettings().halftoning.seed;
    EXPECT_NE(later.state, slice.slicing.halftoning.seed.state);
    // sequence is state XOR state shifted left by 32. For ticks 1 that is 1 ^ 0x100000000 =
    // 0x100000001.
    EXPECT_EQ(later.sequence, later.state ^ (later.state << 32));
    const Base::PCGSeed first = Voxelization::SeedFromTicks(1);
    EXPECT_EQ(first.state, 1u);
    EXPECT_EQ(first.sequence, 0x100000001u);

    widgets.format->setCurrentIndex(1);
    const Controller::ExportSlicesSettings exporting = manager.GetExportSlicesSettings();
    EXPECT_EQ(exporting.exporter.format, 1);
    // The exporter holds the address of the active profile itself.
    EXPECT_EQ(exporting.exporter.profile, &ControllerSingleton.ActivePrinterProfile());
    EXPECT_TRUE(exporting.exporter.outputPath.empty());
    EXPECT_TRUE(exporting.exporter.thumbnails.empty());
    const Controller::ImportSlicesSettings importing = manager.GetImportSlicesSettings();
    EXPECT_EQ(importing.voxelizer.sdfVoxelSize, voxelizer.sdfVoxelSize);
    EXPECT_EQ(importing.voxelizer.voxelSize, voxelizer.voxelSize);
    EXPECT_TRUE(importing.path.empty());

    const Core::TrackballCamera camera({0, -100, 50}, {0, 0, 0});
    // Image size and sample count come from the spin boxes and fov from the fov box. The clip
    // planes and look-at transform come from the camera passed in, and the fov axis is x.
    const Rendering::PerspectiveCameraSettings perspective = manager.GetPerspectiveCameraSettings(camera);
    EXPECT_EQ(perspective.common.width, 640u);
    EXPECT_EQ(perspective.common.height, 480u);
    EXPECT_EQ(perspective.common.sampleCount, 16u);
    EXPECT_FLOAT_EQ(perspective.fov, 30.0f);
    EXPECT_FLOAT_EQ(perspective.nearClip, camera.NearPlane());
    EXPECT_FLOAT_EQ(perspective.farClip, camera.FarPlane());
    EXPECT_EQ(perspective.fovAxis, "x");
    EXPECT_EQ(perspective.toWorld, Core::LookAt(camera.Eye(), camera.Target(), camera.Up()));
    EXPECT_EQ(manager.GetGeneralSettings().variant, "llvm_rgb");
}

TEST_F(SettingsManagerTest, WithoutPanelsTheInitialValuesAndThePrintersVoxelSizeApply) {
    // A manager that never got widgets falls back to resolution 300 for the SDF size, the active
    // printer's voxel size, method 0, depth 0.5, format 0 and an empty variant.
    Gui::SettingsManager bare;
    const Controller::SliceSettings slice = bare.GetSliceSettings();
    EXPECT_EQ(slice.slicing.voxelizer.sdfVoxelSize, Eigen::Vector3f::Constant(Voxelization::VoxelSizeFromResolution(300)));
    EXPECT_EQ(slice.slicing.voxelizer.voxelSize, ControllerSingleton.ActivePrinterProfile().VoxelSize());
    EXPECT_EQ(slice.slicing.volumeFilling.method, 0);
    EXPECT_FLOAT_EQ(slice.slicing.volumeFilling.extrusionDepthMM, 0.5f);
    EXPECT_EQ(bare.GetExportFileFormat(), 0u);
    EXPECT_EQ(bare.GetGeneralSettings().variant, "");
}

// A cube model of the given edge, sliced through the controller with the manager's settings.
uint32_t LoadAndSliceCube(Gui::SettingsManager& manager, const std::filesystem::path& folder) {
    const std::filesystem::path obj = folder / "cube.obj";
    std::ofstream out(obj);
    // Vertex i, which is OBJ index i+1, takes x from bit 0, y from bit 1 and z from bit 2, each 0
    // or 3, giving the corners of a 3-unit cube. For example, i = 5 is (3, 0, 3).
    for (int i = 0; i < 8; ++i) out << "v " << (i & 1) * 3 << " " << (i & 2 ? 3 : 0) << " " << (i & 4 ? 3 : 0) << "\n";
    // Twelve triangles, two per face, using 1-based OBJ indices.
    out << "f 1 3 2\nf 2 3 4\nf 5 6 7\nf 6 8 7\nf 1 2 5\nf 2 6 5\nf 3 7 4\nf 4 7 8\nf 1 5 3\nf 3 5 7\nf 2 4 6\nf 4 8 6\n";
    // The file is closed before loading so all of it is on disk.
    out.close();
    Controller::LoadModelOutput output;
    // Loaded in millimetres. The status is checked right after Run, and output.nodeId names the
    // new node.
    Base::Job load = ControllerSingleton.LoadModel({obj, Base::LengthUnitType::MM}, output, nullptr, nullptr, nullptr);
    load.Run();
    EXPECT_EQ(load.GetStatus(), Base::JobStatus::Completed) << load.GetMessage();
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    {
        SceneGraph::MutableSceneGraph edit = master.Read().Edit();
        // The model needs material ratios and a material source before slicing, since all-zero
        // ratios fail the slice check.
        edit.EditNode(output.nodeId).EditComponent<Component::MaterialRatiosComponent>().value = Eigen::VectorXd::Ones(1);
        Component::SetMaterialSource(edit.EditNode(output.nodeId), 0);
        master.Commit(edit);
    }
    // Slices with the manager's current widget values.
    Base::Job slice = ControllerSingleton.Slice(manager.GetSliceSettings(), nullptr, nullptr, nullptr);
    slice.Run();
    EXPECT_EQ(slice.GetStatus(), Base::JobStatus::Completed) << slice.GetMessage();
    return output.nodeId;
}

TEST_F(SettingsManagerTest, EachSlicingChangeInvalidatesOnceAndKeepsImportedObjects) {
    const std::filesystem::path folder = GuiTest::MakeTemporaryDirectory();
    const uint32_t sliced = LoadAndSliceCube(manager, folder);
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    ASSERT_TRUE(Component::IsVoxelized(*master.Read().NodeById(sliced)));
    // A second object that stands for slices imported from a slice stack.
    uint32_t imported = 0;
    {
        const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        imported = GuiTest::AddBoxModel(edit, edit.RootId(), "imported", {0, 0, 0}, {1, 1, 1});
        // The imported object shares the sliced node's voxel grids and is marked imported, so the
        // later invalidation must leave it alone.
        auto& grids = Component::EditVoxelGridsComponent(edit.EditNode(imported));
        grids.voxelGrids = snapshot.NodeById(sliced)->GetComponent<Voxelization::VoxelGridsComponent>()->voxelGrids;
        grids.imported = true;
        master.Commit(edit);
    }

    // The spy counts SlicingSettingsChanged emissions from this point on.
    QSignalSpy changed(&manager, &Gui::SettingsManager::SlicingSettingsChanged);
    widgets.format->setCurrentIndex(1);  // not a slicing setting
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(Component::IsVoxelized(*master.Read().NodeById(sliced)));

    // One slicing change emits once and drops the voxel grids of sliced objects, but not those of
    // the imported one.
    widgets.clear->setValue(0.5);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(Component::IsVoxelized(*master.Read().NodeById(sliced)));
    EXPECT_TRUE(Component::IsVoxelized(*master.Read().NodeById(imported)));

    // Every slicing widget counts once.
    widgets.voxelSize->setValue(250);
    widgets.depth->setValue(0.2);
    widgets.support->setValue(0.1);
    widgets.layers->setValue(2);
    widgets.volume->setCurrentIndex(0);
    widgets.below->setChecked(true);
    // One from clear plus six more, one each for voxel size, depth, support, layers, volume and
    // below.
    EXPECT_EQ(changed.count(), 7);

    // A printer switch: the printer, then the materials, then the invalidation.
    std::vector<std::string> order;
    // These lambdas record each emission in the sequence the manager makes them.
    QObject::connect(&manager, &Gui::SettingsManager::ActivePrinterProfileChanged, [&] { order.push_back("printer"); });
    QObject::connect(&manager, &Gui::SettingsManager::CurrentMaterialsChanged, [&] { order.push_back("materials"); });
    QObject::connect(&manager, &Gui::SettingsManager::SlicingSettingsChanged, [&] { order.push_back("slicing"); });
    // A profile change yields printer, materials and slicing in that order. A voxel size change
    // adds one slicing emission of its own.
    emit widgets.profileSettings.ActiveProfileChanged();
    emit widgets.profileSettings.ActiveProfileVoxelSizeChanged();
    EXPECT_EQ(order, (std::vector<std::string>{"printer", "materials", "slicing", "slicing"}));
    std::filesystem::remove_all(folder);
}

}  // namespace

#include "SettingsManagerTests.moc"
