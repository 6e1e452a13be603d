// Whole scenarios in the real main window with the real controller, jobs and 3D slice view (on an
// X server with Mesa's CPU Vulkan driver): three models given their mixtures through the design
// tab's editors, sliced, stepped through in the slice tab and exported as an SL1 folder; the
// export chain's restoration after success, failure and cancel; printing the current tray to a
// fake printer; and the printer profiles across a real second start of the program.
#include <gtest/gtest.h>

#include <QAction>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "FakePrinterServer.h"
#include "JobsTestSupport.h"
#include "PrinterTestSupport.h"
#include "SliceTestSupport.h"
#include "base/StringUtils.h"
#include "components/VoxelGridStatus.h"
#include "core/Camera.h"
#include "gui/design/DesignTab.h"
#include "gui/design/LoadDialog.h"
#include "gui/design/SceneExplorer.h"
#include "gui/design/SceneExplorerTreeWidget.h"
#include "gui/design/SurfaceAppearance.h"
#include "gui/jobs/ProgressTracker.h"
#include "gui/jobs/TrackingWidget.h"
#include "gui/kit/FileDialogs.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/printer/PrintTab.h"
#include "gui/printer/PrinterProfileSelector.h"
#include "gui/printer/PrinterProfileSettings.h"
#include "gui/printer/QuanticaPrinterWidget.h"
#include "gui/slice/MaterialConsumption.h"
#include "gui/slice/MaterialMixtureList.h"
#include "gui/slice/MaterialRatiosComponentWidget.h"
#include "gui/slice/SliceActions.h"
#include "gui/slice/SliceSidePanel.h"
#include "gui/slice/SliceTab.h"
#include "gui/slice/SliceViewLink.h"
#include "gui/views/VulkanSliceViewWidget.h"
#include "gui/window/ApplicationWindow.h"
#include "gui/window/Workspaces.h"
#include "voxelization/tests/GreyPng.h"
#include "voxelization/tests/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using NodeId = SceneGraph::NodeId;

constexpr int ScenarioSliceTimeoutMs = 10 * 60 * 1000;  // the sanitizer build slices slowly

const fs::path ScenarioBox = fs::path(LUMETRA_ASSIMP_MODELS_DIR) / "OBJ" / "box.obj";
const fs::path ScenarioSpot = fs::path(LUMETRA_TESTDATA_DIR) / "spot" / "spot.obj";

// Runs the handler on the next modal dialog of the given class, once it is shown (for 60 s).
template <typename Dialog>
void OnNextScenarioModal(std::function<void(Dialog*)> handler, int attempts = 6000) {
    QTimer::singleShot(10, [handler, attempts] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget()))
            handler(dialog);
        else if (attempts > 0)
            OnNextScenarioModal<Dialog>(handler, attempts - 1);
    });
}

// Answers every message box the jobs' end reports show, with its default button, and keeps
// their titles.
class ScenarioBoxAnswerer {
public:
    ScenarioBoxAnswerer() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            titles.push_back(box->windowTitle());
            box->accept();
        });
        timer.start(10);
    }
    QStringList titles;

private:
    QTimer timer;
};

// The job types the progress tracker reports as finished, in order.
class ScenarioJobLog {
public:
    ScenarioJobLog() {
        QObject::connect(Gui::ProgressTrackerInstance, &Gui::ProgressTracker::JobFinished, &context,
                         [this](Gui::TrackingWidget* card) {
                             types.push_back(card->JobState().type);
                             statuses.push_back(card->JobState().status);
                             messages.push_back(card->JobState().failureMessage);
                         });
    }
    std::vector<Base::JobType> types;
    std::vector<Base::JobStatus> statuses;
    QStringList messages;

private:
    QObject context;
};

// Whether the tests run on an X server (the scenarios' ctest entry); the offscreen run of every
// discovered test skips them, as they need an active window and take long.
bool ScenarioOnXServer() {
    GuiTest::SharedApplication();
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

class WindowScenario : public testing::Test {
protected:
    void SetUp() override {
        if (!ScenarioOnXServer()) GTEST_SKIP() << "runs under xvfb-run (gui.WindowScenariosUnderXvfb)";
        GuiTest::EnsureController();
        GuiTest::ClearScene();
        fs::remove(GuiTest::SettingsFile());
        previousProfile = ControllerSingleton.ActivePrinterProfile().UUID();
        Printer::Profile profile(*ControllerSingleton.GetPrinterProfileTemplateByUUID(GuiTest::SL1Template));
        profile.SetUUID("window-scenario-sl1");
        ControllerSingleton.AddPrinterProfile(std::move(profile));
        ASSERT_TRUE(ControllerSingleton.SelectActivePrinterProfile("window-scenario-sl1"));
        resins = ControllerSingleton.GetPrinterProfileTemplateByUUID(GuiTest::QuanticaTemplate)
                     ->MaterialConfig()
                     .materials;
        ControllerSingleton.ActivePrinterProfile().SetMaterials(resins);

        folder = GuiTest::MakeTemporaryDirectory();
        window = std::make_unique<Gui::ApplicationWindow>();
        window->resize(1600, 1000);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        static_cast<void>(QTest::qWaitForWindowActive(window.get()));  // shortcuts say so if not
        explorer = Gui::DesignTabInstance->Explorer();
        sliceTab = Gui::SliceTabInstance;
    }
    void TearDown() override {
        if (previousProfile.empty()) return;  // skipped
        Gui::SetFileDialogHandler({});
        window.reset();
        Gui::ClearInstancePointers();
        Gui::ApplicationTabWidgetInstance = nullptr;
        GuiTest::ClearScene();
        ControllerSingleton.SelectActivePrinterProfile(previousProfile);
        ControllerSingleton.DeletePrinterProfile("window-scenario-sl1");
        if (!folder.empty()) fs::remove_all(folder);
    }

    // Loads one file through "Load models..." with the load dialog's unit; the new model's id.
    NodeId Load(const fs::path& file, const QString& unit) {
        std::set<NodeId> before;
        for (int i = 0; i < explorer->Tree()->topLevelItemCount(); ++i)
            before.insert(Gui::NodeIdFromTreeItem(explorer->Tree()->topLevelItem(i)));
        const QString name = QString::fromStdString(file.string());
        Gui::SetFileDialogHandler([name](const Gui::FileDialogRequest&) { return QStringList{name}; });
        OnNextScenarioModal<Gui::LoadDialog>([unit](Gui::LoadDialog* dialog) {
            dialog->findChild<QComboBox*>(QStringLiteral("LoadDialogLengthUnitComboBox"))->setCurrentText(unit);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        window->findChild<QAction*>(QStringLiteral("ActionLoadModels"))->trigger();
        const int expected = int(before.size()) + 1;
        EXPECT_TRUE(GuiTest::WaitUntil([&] {
            return explorer->Tree()->topLevelItemCount() == expected && window->LongRunningActionsEnabled();
        }));
        for (int i = 0; i < explorer->Tree()->topLevelItemCount(); ++i) {
            const NodeId id = Gui::NodeIdFromTreeItem(explorer->Tree()->topLevelItem(i));
            if (before.count(id) == 0) return id;
        }
        ADD_FAILURE() << "no model loaded from " << file;
        return 0;
    }

    void Select(NodeId id) {
        Gui::SceneExplorerTreeWidget* tree = explorer->Tree();
        tree->clearSelection();
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (Gui::NodeIdFromTreeItem(tree->topLevelItem(i)) == id) tree->topLevelItem(i)->setSelected(true);
        QCoreApplication::processEvents();
    }

    Gui::SurfaceAppearance* Appearance() const {
        return window->findChild<Gui::SurfaceAppearance*>(QStringLiteral("ModelPropertiesContentWidgetSurfaceAppearance"));
    }
    Gui::MaterialRatiosComponentWidget* RatiosEditor() const {
        return qobject_cast<Gui::MaterialRatiosComponentWidget*>(Appearance()->MaterialRatiosEditor());
    }

    // Types a weight into a row of the ratio list as a user does: select, type, Return.
    void Type(int row, int value) {
        QSpinBox* spin = RatiosEditor()->RatioList()->Rows()[row]->RatioSpinBox();
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, QString::number(value));
        QTest::keyClick(spin, Qt::Key_Return);
    }

    // The slice tab back on the tab bar and shown, as the window would show it.
    void ShowSliceTab() {
        Gui::ApplicationTabWidget* tabs = window->TabWidget();
        if (tabs->indexOf(sliceTab) < 0) tabs->insertTab(1, sliceTab, QStringLiteral("Slice"));
        tabs->setCurrentWidget(sliceTab);
        QCoreApplication::processEvents();
    }
    void ShowDesignTab() {
        window->TabWidget()->setCurrentWidget(Gui::DesignTabInstance);
        QCoreApplication::processEvents();
    }

    void Press(const char* keys) {
        QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window.get();
        QTest::keySequence(target, QKeySequence(QString::fromLatin1(keys)));
    }

    // Waits for the end of a chain started by an action: the actions come back.
    bool WaitForChainEnd(int timeoutMs = ScenarioSliceTimeoutMs) {
        return GuiTest::WaitUntil([&] { return window->LongRunningActionsEnabled(); }, timeoutMs);
    }

    void ExpectRestored() {
        EXPECT_TRUE(window->LongRunningActionsEnabled());
        EXPECT_FALSE(explorer->HasFrozenItems());
        EXPECT_TRUE(sliceTab->Actions()->SliceAction()->isEnabled());
        EXPECT_TRUE(sliceTab->Actions()->ExportAction()->isEnabled());
    }

    QString CountText() const { return sliceTab->SidePanel()->SlicedObjectsCountLabel()->text(); }
    QString CountStyle() const { return sliceTab->SidePanel()->SlicedObjectsCountLabel()->styleSheet(); }

    Materials::MaterialList resins;
    std::string previousProfile;
    fs::path folder;
    std::unique_ptr<Gui::ApplicationWindow> window;
    Gui::SceneExplorer* explorer = nullptr;
    Gui::SliceTab* sliceTab = nullptr;
};

// The SL1 folder as the export tests read it: grey 1440 x 2560 layers from the first to the
// last, and the three configuration files.
void ExpectScenarioSl1Folder(const fs::path& output, std::size_t minimumLayers) {
    const std::string stem = output.stem().string();
    const auto layerFile = [&](std::size_t layer) {
        return output / Base::Format("%s%05zu.png", stem.c_str(), layer);
    };
    std::size_t layers = 0;
    while (fs::exists(layerFile(layers))) ++layers;
    EXPECT_GE(layers, minimumLayers);
    for (std::size_t layer : {std::size_t(0), layers / 2, layers - 1}) {
        if (layers == 0) break;
        SCOPED_TRACE(layer);
        const Voxelization::Testing::GreyImage image =
            Voxelization::Testing::DecodeGreyPng(Voxelization::Testing::ReadFileBytes(layerFile(layer)));
        ASSERT_EQ(image.width, 1440u);
        ASSERT_EQ(image.height, 2560u);
        EXPECT_EQ(image.format, png_uint_32(PNG_FORMAT_GRAY));
        EXPECT_GT(image.exposed(), 0u);
    }
    for (const char* file : {"config.ini", "config.json", "prusaslicer.ini"}) EXPECT_TRUE(fs::exists(output / file)) << file;
    const std::string ini = Voxelization::Testing::ReadFileBytes(output / "config.ini");
    EXPECT_NE(ini.find("numFast = " + std::to_string(layers) + "\r\n"), std::string::npos);
    const QJsonDocument json = QJsonDocument::fromJson(
        QByteArray::fromStdString(Voxelization::Testing::ReadFileBytes(output / "config.json")));
    EXPECT_TRUE(json.isObject());
}

// Issue scenario: three models coloured three ways, sliced, stepped through and exported.
TEST_F(WindowScenario, ThreeMixturesSliceStepAndExportFromTheWindow) {
    const int materialCount = int(resins.size());
    ASSERT_GE(materialCount, 5);
    ScenarioBoxAnswerer boxes;

    // The cube in cm (10 mm) with Cyan 1 and Magenta 3 typed in the ratio list.
    const NodeId cube = Load(ScenarioBox, QStringLiteral("cm"));
    Select(cube);
    ASSERT_TRUE(RatiosEditor()->isVisibleTo(Appearance()));
    Type(0, 1);
    Type(1, 3);
    const auto& rows = RatiosEditor()->RatioList()->Rows();
    ASSERT_EQ(rows.size(), materialCount);
    EXPECT_EQ(rows[0]->PercentageLabel()->text(), QStringLiteral("25.0 %"));
    EXPECT_EQ(rows[1]->PercentageLabel()->text(), QStringLiteral("75.0 %"));
    Eigen::VectorXd cubeRatios = Eigen::VectorXd::Zero(materialCount);
    cubeRatios[0] = 1;
    cubeRatios[1] = 3;
    ASSERT_TRUE(SliceTest::Ratios(cube).has_value());
    EXPECT_EQ(*SliceTest::Ratios(cube), cubeRatios);

    // Sliced alone (Space in the shown slice tab): its consumption per material.
    ShowSliceTab();
    EXPECT_EQ(CountText(), QStringLiteral("0/1"));
    Press("Space");
    EXPECT_FALSE(window->LongRunningActionsEnabled()) << "Space did not slice";
    ASSERT_TRUE(WaitForChainEnd());
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Slicing finished!"));
    EXPECT_EQ(CountText(), QStringLiteral("1/1"));
    const auto& consumption = sliceTab->SidePanel()->Consumption()->Rows();
    ASSERT_EQ(consumption.size(), materialCount);
    const auto millilitres = [&](int row) {
        const QString text = consumption[row]->ValueLabel()->text();
        EXPECT_TRUE(text.endsWith(QStringLiteral(" ml"))) << text.toStdString();
        return text.chopped(3).toDouble();
    };
    EXPECT_NEAR(millilitres(0), 0.25, 0.25 * 0.03);
    EXPECT_NEAR(millilitres(1), 0.75, 0.75 * 0.03);
    for (int row = 2; row < materialCount; ++row)
        EXPECT_EQ(consumption[row]->ValueLabel()->text(), QStringLiteral("-")) << row;

    // The cow in inches, switched to manual ratios, with a gradient from pure Cyan to pure
    // Yellow (the hidden buttons' clicks).
    ShowDesignTab();
    const NodeId cow = Load(ScenarioSpot, QStringLiteral("inch"));
    Select(cow);
    Appearance()->ManualButton()->click();
    ASSERT_TRUE(RatiosEditor()->isVisibleTo(Appearance()));
    RatiosEditor()->GradientButton()->click();
    ASSERT_TRUE(RatiosEditor()->GradientMode());
    ASSERT_EQ(RatiosEditor()->StopSelector()->count(), 3);
    std::vector<NodeId> stops;
    for (int stop = 1; stop <= 2; ++stop) {
        RatiosEditor()->StopSelector()->setCurrentIndex(stop);
        stops.push_back(RatiosEditor()->StopSelector()->itemData(stop).toUInt());
        for (int row = 0; row < materialCount; ++row) Type(row, 0);
        Type(stop == 1 ? 0 : 2, 1);
    }
    {
        const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
        EXPECT_EQ(Component::MaterialSource(*snapshot.NodeById(cow)), 0);
    }
    for (int stop = 0; stop < 2; ++stop) {
        SCOPED_TRACE(stop);
        Eigen::VectorXd expected = Eigen::VectorXd::Zero(materialCount);
        expected[stop == 0 ? 0 : 2] = 1;
        ASSERT_TRUE(SliceTest::Ratios(stops[stop]).has_value());
        EXPECT_EQ(*SliceTest::Ratios(stops[stop]), expected);
    }

    // The cube in inches, coloured by an orange picked in the colour dialog.
    const NodeId orangeCube = Load(ScenarioBox, QStringLiteral("inch"));
    Select(orangeCube);
    const QColor orange(255, 140, 0);
    OnNextScenarioModal<QColorDialog>([orange](QColorDialog* dialog) {
        dialog->setCurrentColor(orange);
        dialog->accept();
    });
    RatiosEditor()->PickColorButton()->click();
    const Eigen::VectorXd shares = ControllerSingleton.MaterialRatiosFromSrgb(
        Eigen::Vector3f(float(orange.redF()), float(orange.greenF()), float(orange.blueF())));
    ASSERT_EQ(shares.size(), materialCount);
    Eigen::VectorXd picked(materialCount);
    for (int i = 0; i < materialCount; ++i) picked[i] = std::round(1000.0 * shares[i]);
    ASSERT_TRUE(SliceTest::Ratios(orangeCube).has_value());
    EXPECT_EQ(*SliceTest::Ratios(orangeCube), picked);
    EXPECT_GT(picked.sum(), 0.0);

    // All three sliced: 3/3 in green.
    ShowSliceTab();
    EXPECT_EQ(CountText(), QStringLiteral("1/3"));
    EXPECT_EQ(CountStyle(), QStringLiteral("color: red;"));
    Press("Space");
    ASSERT_TRUE(WaitForChainEnd());
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Slicing finished!"));
    EXPECT_EQ(CountText(), QStringLiteral("3/3"));
    EXPECT_EQ(CountStyle(), QStringLiteral("color: green;"));
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(QStringLiteral(", ")).toStdString();

    // Stepping the layer: wheel, arrow keys, a typed value, and 0 for "Off"; the view follows.
    Gui::SliceSlider* slider = sliceTab->LayerSlider();
    auto* view = qobject_cast<Gui::VulkanSliceViewWidget*>(sliceTab->View()->Widget());
    ASSERT_NE(view, nullptr);
    const int maximum = slider->Maximum();
    EXPECT_GE(maximum, 800);  // the cow stands over 40 mm high in 0.05 mm layers
    slider->setValue(100);
    const auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&event);
        QCoreApplication::sendEvent(slider->Slider(), &event);
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        int expected;
    };
    const Step steps[] = {
        {"wheel up", [&] { wheel(120); }, 101},
        {"big wheel down", [&] { wheel(-960); }, 100},
        {"arrow up", [&] { QTest::keyClick(slider->Slider(), Qt::Key_Up); }, 101},
        {"arrow down", [&] { QTest::keyClick(slider->Slider(), Qt::Key_Down); }, 100},
        {"typed",
         [&] {
             slider->Field()->setFocus();
             slider->Field()->selectAll();
             QTest::keyClicks(slider->Field(), QStringLiteral("250"));
             QTest::keyClick(slider->Field(), Qt::Key_Return);
         },
         250},
        {"typed zero",
         [&] {
             slider->Field()->selectAll();
             QTest::keyClicks(slider->Field(), QStringLiteral("0"));
             QTest::keyClick(slider->Field(), Qt::Key_Return);
         },
         0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(slider->Value(), step.expected);
        EXPECT_EQ(view->SliceNumber(), std::size_t(step.expected));
    }
    EXPECT_EQ(slider->Field()->text(), QStringLiteral("Off"));

    // Three heights for a person to look at: all three objects cut, the tall cube and the cow,
    // the cow alone.
    const QString shots = QStringLiteral(LUMETRA_BINARY_DIR "/screenshots");
    QDir().mkpath(shots);
    Core::TrackballCamera camera = view->Camera();
    camera.SetYawPitch(-1.5707964f, -0.8f);  // from the front (-y) and above: the cuts face us
    view->SetCamera(camera);
    view->FocusOnTray();
    explorer->Tree()->clearSelection();
    std::vector<QImage> layers;
    for (int layer : {100, 350, maximum * 4 / 5}) {
        slider->setValue(layer);
        view->repaint();
        QCoreApplication::processEvents();
        const QImage image = window->grab().toImage();
        image.save(shots + QStringLiteral("/scenario-layer-%1.png").arg(layer));
        layers.push_back(view->grab().toImage());
    }
    EXPECT_NE(layers[0], layers[1]);
    EXPECT_NE(layers[1], layers[2]);

    // Ctrl+E in the shown tab, the dialog answered "out/tray" (relative, as typed).
    const QString previousFolder = QDir::currentPath();
    fs::create_directories(folder / "out");
    QDir::setCurrent(QString::fromStdString(folder.string()));
    QStringList captions;
    Gui::SetFileDialogHandler([&captions](const Gui::FileDialogRequest& request) {
        captions << request.caption;
        return QStringList{QStringLiteral("out/tray")};
    });
    ScenarioJobLog jobs;
    sliceTab->setFocus();  // a focused text field takes Ctrl+E for itself
    Press("Ctrl+E");
    const bool ended = WaitForChainEnd();
    QDir::setCurrent(previousFolder);
    ASSERT_TRUE(ended);
    EXPECT_EQ(captions, QStringList{QStringLiteral("Export Prusa SL1 slices to:")});
    EXPECT_EQ(jobs.types, std::vector<Base::JobType>{Base::JobType::ExportSlices});
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Exporting of slices finished!"));
    ExpectScenarioSl1Folder(folder / "out" / "tray.sl1", 800);
    ExpectRestored();
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(QStringLiteral(", ")).toStdString();
}

// The export chain on real jobs from the "&Model" menu: with an unsliced object one slicing job
// then one export job; after success and a canceled slicing the actions and the frozen items come
// back, and a target that cannot be the export's folder is refused before any job starts.
TEST_F(WindowScenario, ExportChainFromTheModelMenuRestoresTheWindow) {
    ScenarioBoxAnswerer boxes;
    const NodeId cube = Load(ScenarioBox, QStringLiteral("mm"));  // 1 mm: quick to slice
    Select(cube);
    QAction* exportAction = nullptr;
    for (QMenu* menu : window->MenuBar()->findChildren<QMenu*>())
        if (menu->objectName() == QStringLiteral("ApplicationMenuModel"))
            for (QAction* action : menu->actions())
                if (action->objectName() == QStringLiteral("ActionExportSlices")) exportAction = action;
    ASSERT_NE(exportAction, nullptr);

    // A file where the SL1 folder would go: refused before slicing, the file left as it was.
    { std::ofstream(folder / "blocked.sl1") << "a file, not a folder"; }
    struct Case {
        const char* name;
        bool unslice;
        fs::path answer;
        bool cancelSlicing;
        std::vector<Base::JobType> expectedJobs;
        Base::JobStatus lastStatus;
        bool written;
        bool refused = false;
    };
    const Case cases[] = {
        {"unsliced", true, folder / "first" / "tray", false,
         {Base::JobType::Slicing, Base::JobType::ExportSlices}, Base::JobStatus::Completed, true},
        {"target refused", false, folder / "blocked", false, {}, Base::JobStatus::Failed, false,
         true},
        {"slicing canceled", true, folder / "second" / "tray", true,
         {Base::JobType::Slicing}, Base::JobStatus::Canceled, false},
    };
    int weight = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unslice) Type(0, ++weight);  // a ratio edit drops the grids
        if (!fs::exists(c.answer.parent_path())) fs::create_directories(c.answer.parent_path());
        const QString answer = QString::fromStdString(c.answer.string());
        Gui::SetFileDialogHandler([answer](const Gui::FileDialogRequest&) { return QStringList{answer}; });
        ScenarioJobLog jobs;
        exportAction->trigger();
        if (c.refused) {
            QCoreApplication::processEvents();
            EXPECT_TRUE(jobs.types.empty());
            EXPECT_TRUE(fs::is_regular_file(c.answer.string() + ".sl1"));
            ExpectRestored();
            continue;
        }
        EXPECT_FALSE(window->LongRunningActionsEnabled());
        EXPECT_TRUE(explorer->HasFrozenItems());
        EXPECT_FALSE(exportAction->isEnabled());
        if (c.cancelSlicing) {
            int canceled = 0;
            for (Gui::TrackingWidget* card : Gui::ProgressTrackerInstance->JobList()->Cards()) {
                if (card->JobState().type != Base::JobType::Slicing) continue;
                if (card->JobState().status != Base::JobStatus::Running &&
                    card->JobState().status != Base::JobStatus::NotStarted)
                    continue;
                card->CancelAndWait();
                ++canceled;
            }
            EXPECT_EQ(canceled, 1);
        }
        ASSERT_TRUE(WaitForChainEnd());
        QCoreApplication::processEvents();
        ASSERT_FALSE(jobs.statuses.empty());
        // A cancel that reaches the slicing after its work is done comes too late (the card still
        // showed it running): the slicing completes and the chain goes on as after the first case.
        const bool tooLate = c.cancelSlicing && jobs.types.front() == Base::JobType::Slicing &&
                             jobs.statuses.front() == Base::JobStatus::Completed;
        const Case& expected = tooLate ? cases[0] : c;
        EXPECT_EQ(jobs.types, expected.expectedJobs);
        EXPECT_EQ(jobs.statuses.back(), expected.lastStatus) << jobs.messages.join(QStringLiteral("; ")).toStdString();
        EXPECT_EQ(fs::is_directory(c.answer.string() + ".sl1"), expected.written);
        if (expected.written) ExpectScenarioSl1Folder(c.answer.string() + ".sl1", 15);
        ExpectRestored();
    }
    EXPECT_EQ(boxes.titles.size(), 1);  // the refusal
}

// "Print current tray" against the fake printer: slicing, an export into "tmp" (an SL1 folder
// under a ".hdf5" name), an upload that fails before sending anything, and nothing left in "tmp".
TEST_F(WindowScenario, PrintCurrentTrayExportsIntoTmpAndCleansUpAfterTheFailedUpload) {
    ScenarioBoxAnswerer boxes;
    GuiTest::FakePrinterServer printer;
    Gui::QuanticaPrinterWidget* widget = Gui::PrintTabInstance->PrinterWidget();
    widget->ConnectSignals();
    widget->SetTexts();
    widget->HostField()->setText(printer.Host());
    widget->SetConnectWait(GuiTest::FakePrinterConnectWaitMs);
    widget->onConnectButtonClicked();
    ASSERT_TRUE(widget->IsConnected()) << widget->StatusLabel()->FullText().toStdString();
    QAction* print = Gui::PrintTabInstance->Actions()->PrintCurrentTrayAction();
    EXPECT_FALSE(print->isEnabled());
    Load(ScenarioBox, QStringLiteral("mm"));
    ASSERT_TRUE(print->isEnabled());

    // A "tmp" of its own: other tests and programs may write into the shared one meanwhile.
    struct OwnTmp {
        explicit OwnTmp(const fs::path& own) : saved(PathManager.AbsolutePath("tmp")) {
            fs::create_directories(own);
            PathManager.RegisterAbsolutePath("tmp", own);
        }
        ~OwnTmp() { PathManager.RegisterAbsolutePath("tmp", saved); }
        OwnTmp(const OwnTmp&) = delete;
        OwnTmp& operator=(const OwnTmp&) = delete;
        fs::path saved;
    } ownTmp(folder / "tmp");
    const QDir tmp(QString::fromStdString(PathManager.AbsolutePath("tmp").string()));
    const QStringList before = tmp.entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    QStringList seen;
    ScenarioJobLog jobs;
    print->trigger();
    ASSERT_TRUE(GuiTest::WaitUntil(
        [&] {
            for (const QString& entry : tmp.entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
                if (!before.contains(entry) && !seen.contains(entry)) seen << entry;
            return jobs.types.size() == 3;
        },
        ScenarioSliceTimeoutMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(jobs.types, (std::vector<Base::JobType>{Base::JobType::Slicing, Base::JobType::ExportSlices,
                                                      Base::JobType::Generic}));
    ASSERT_EQ(jobs.statuses.size(), 3u);
    EXPECT_EQ(jobs.statuses[1], Base::JobStatus::Completed);
    EXPECT_EQ(jobs.statuses[2], Base::JobStatus::Failed);
    ASSERT_EQ(seen.size(), 1) << seen.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(seen[0].endsWith(QStringLiteral(".hdf5")));
    EXPECT_TRUE(jobs.messages[2].contains(QStringLiteral("Cannot open file ") + tmp.filePath(seen[0])))
        << jobs.messages[2].toStdString();
    EXPECT_FALSE(tmp.exists(seen[0]));
    for (const QByteArray& request : printer.Requests()) EXPECT_FALSE(request.startsWith("POST"));
    EXPECT_EQ(printer.UploadBytesReceived(), 0);
    EXPECT_TRUE(widget->IsConnected());
    EXPECT_TRUE(print->isEnabled());
    ExpectRestored();
    EXPECT_EQ(boxes.titles, QStringList{QStringLiteral("Uploading failure")});
}

// One start of the program on the per-user folder the parent test gives: the controller, the
// window, optionally a profile made from the SL1 template and duplicated through the print tab,
// and the profile store's list written out; the shutdown at the end writes the store.
TEST(WindowScenarioRestart, DISABLED_OneStart) {
    const QString output = qEnvironmentVariable("LUMETRA_SCENARIO_PROFILES");
    if (output.isEmpty()) GTEST_SKIP() << "started by WindowScenarioRestart.StoreListsTheSameProfiles";
    GuiTest::SharedApplication();
    GuiTest::EnsureController();
    {
        Gui::ApplicationWindow window;
        if (qEnvironmentVariableIsSet("LUMETRA_SCENARIO_CHANGE")) {
            QComboBox* combo = Gui::PrintTabInstance->ProfileSelector()->ComboBox();
            const int sl1 = combo->findData(QString::fromLatin1(GuiTest::SL1Template));
            ASSERT_GE(sl1, 0);
            combo->setCurrentIndex(sl1);
            Gui::PrintTabInstance->ProfileSettings()->DuplicateAction()->trigger();
        }
        Gui::ClearInstancePointers();
        Gui::ApplicationTabWidgetInstance = nullptr;
    }
    std::vector<std::string> lines;  // the store's order is its own
    for (const Printer::Profile& profile : ControllerSingleton.GetPrinterProfiles())
        lines.push_back(profile.UUID() + '\t' + profile.Name() + '\n');
    std::sort(lines.begin(), lines.end());
    std::ofstream out(output.toStdString());
    for (const std::string& line : lines) out << line;
    out << "active\t" << ControllerSingleton.ActivePrinterProfile().UUID() << '\n';
}

TEST(WindowScenarioRestart, StoreListsTheSameProfiles) {
    if (!ScenarioOnXServer()) GTEST_SKIP() << "runs under xvfb-run (gui.WindowScenariosUnderXvfb)";
    const fs::path home = GuiTest::MakeTemporaryDirectory();
    const auto start = [&](const char* name, bool change) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LUMETRA_TEST_HOME"), QString::fromStdString(home.string()));
        environment.insert(QStringLiteral("LUMETRA_SCENARIO_PROFILES"),
                           QString::fromStdString((home / name).string()));
        if (change) environment.insert(QStringLiteral("LUMETRA_SCENARIO_CHANGE"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=WindowScenarioRestart.DISABLED_OneStart"),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        EXPECT_TRUE(child.waitForFinished(600000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
        return GuiTest::ReadFile(home / name);
    };
    const std::string first = start("first.txt", true);
    const std::string second = start("second.txt", false);
    EXPECT_NE(first.find(" 2\n"), std::string::npos) << first;  // the duplicate "<name> 2"
    EXPECT_EQ(second, first);
    fs::remove_all(home);
}

}  // namespace
