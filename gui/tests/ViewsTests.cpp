// The 3D views on the real controller with the viewport renderer on Mesa's CPU driver: frames,
// click picking, camera input, the tool bar's commands and shortcuts, the renderer's release
// while hidden, the slice view's layer plane and focus boxes, the preview view's buttons, the
// device-pixel-ratio rules (own process at ratio 1.25) and a machine without a Vulkan device
// (own process).
#include <QAction>
#include <QImage>
#include <QTimer>
#include <cstdlib>
#include <fstream>

#include "gui/tests/ViewsTestSupport.h"
#include "gui/views/VulkanPreviewViewWidget.h"
#include "gui/views/VulkanSliceViewWidget.h"
#include "gui/views/VulkanViewToolBar.h"

namespace {

using namespace ViewsTest;

// Stands in for the settings manager with just its two signals; the fixture hands it out through
// Gui::Links().settingsManager, so a test can emit ActivePrinterProfileChanged itself and watch
// the view reset its camera.
class FakeSettingsManager : public QObject {
    Q_OBJECT
signals:
    void ActivePrinterProfileChanged();
    void ViewportUpdateRequired();
};

// Each test starts with a running controller, fresh links, the fake explorer (whose recorded
// clicks and Select the tests use), the fake settings and an empty scene; TearDown resets the
// links and clears the scene again so no model or link outlives its test.
class ViewsFixture : public testing::Test {
protected:
    void SetUp() override {
        EnsureController();
        // Window tests run on an X server (their ctest entries start one).
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
        // Links are reset before the fake explorer is installed, so nothing wired by an earlier
        // test stays in place.
        ResetLinks();
        explorer.Install();
        // The lambda captures this, so the link points into the fixture; TearDown's ResetLinks
        // drops it before the fixture and its settings object go away.
        Gui::Links().settingsManager = [this] { return &settings; };
        ClearScene();
    }
    void TearDown() override {
        ResetLinks();
        ClearScene();
    }

    // Loads the bunny mesh in millimetres and fits it with FitModel's size 80, centred on the
    // build volume's x and y centre, so it sits in the middle of the tray; returns its node id.
    uint32_t LoadBunny() {
        const uint32_t id = LoadModel(TestData("bunny/bunny.obj"), Base::LengthUnitType::MM);
        const Eigen::Vector3f centre = TrayVolume().Center();
        FitModel(id, 80.0f, centre.x(), centre.y());
        return id;
    }
    // Writes an OBJ cube with one corner at the origin: vertex i takes edge on x when bit 0 of i
    // is set, on y for bit 1 and on z for bit 2, so the sixth vertex (i = 5, bits 101) is (edge,
    // 0, edge). The path is returned so it can go straight into LoadModel.
    static fs::path WriteCube(const fs::path& file, float edge) {
        std::ofstream out(file);
        for (int i = 0; i < 8; ++i)
            out << "v " << (i & 1 ? edge : 0) << " " << (i & 2 ? edge : 0) << " "
                << (i & 4 ? edge : 0) << "\n";
        // Face indices count from 1, as OBJ numbers its vertices; two triangles per side, twelve
        // in all. {1, 3, 2} joins (0,0,0), (0,e,0) and (e,0,0), whose normal by the right-hand
        // rule is (0,0,-e²), pointing out of the bottom face.
        const int faces[12][3] = {{1, 3, 2}, {2, 3, 4}, {5, 6, 7}, {6, 8, 7}, {1, 2, 5}, {2, 6, 5},
                                  {3, 7, 4}, {4, 7, 8}, {1, 5, 3}, {3, 5, 7}, {2, 4, 6}, {4, 8, 6}};
        for (const auto& face : faces)
            out << "f " << face[0] << " " << face[1] << " " << face[2] << "\n";
        return file;
    }
    // The first weights of the active material list; the others 0.
    static void SetRatios(uint32_t id, const std::vector<double>& weights) {
        // The ratio vector has one entry per material of the active profile, all zero, and the
        // first weights.size() entries take the given weights; for example {1, 1} with four
        // materials gives (1, 1, 0, 0).
        const auto count =
            ControllerSingleton.ActivePrinterProfile().MaterialConfig().materials.size();
        Eigen::VectorXd ratios = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(count));
        for (size_t i = 0; i < weights.size(); ++i)
            ratios(static_cast<Eigen::Index>(i)) = weights[i];
        // Scene edits follow read, edit, commit: a snapshot is read, a mutable copy made from it,
        // the node's component changed, and the edit committed back to the master graph.
        const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        edit.EditNode(id).EditComponent<Component::MaterialRatiosComponent>().value = ratios;
        Master().Commit(edit);
    }
    // Slices the current scene synchronously with the active profile's voxel size for both
    // voxelizer and halftoning and its material configuration, and asserts that the job completed;
    // the slice view test relies on this having run.
    static void SliceTray() {
        const Printer::Profile& profile = ControllerSingleton.ActivePrinterProfile();
        Controller::SliceSettings settings;
        settings.slicing.voxelizer.voxelSize = profile.VoxelSize();
        settings.slicing.halftoning.voxelSize = profile.VoxelSize();
        settings.slicing.halftoning.materialConfig = profile.MaterialConfig();
        // The scene is a shared snapshot taken now, so later scene edits do not reach this slice.
        settings.scene = std::make_shared<SceneGraph::ImmutableSceneGraph>(Master().Read());
        Base::Job job = ControllerSingleton.Slice(settings, nullptr, nullptr, nullptr);
        job.Run();
        ASSERT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
    }
    static Base::BoundingBox<float, 3> TrayVolume() {
        return ControllerSingleton.ActivePrinterProfile().Tray().BuildVolume();
    }
    // The build volume flattened to its bottom face, zero height; the tests expect T and focusing
    // with nothing to frame to fit this box.
    static Base::BoundingBox<float, 3> TrayFloor() {
        Base::BoundingBox<float, 3> floor = TrayVolume();
        floor.max.z() = floor.min.z();
        return floor;
    }

    FakeExplorer explorer;
    FakeSettingsManager settings;
};

using Views = ViewsFixture;

// A model must cover more than 5 % of the 640 × 480 frame. A Ctrl-click at the bunny's projected
// centre reports the bunny with Ctrl held; a click in an empty corner reports node 0.
TEST_F(Views, BunnyRendersAndAClickSelectsItOrClearsTheSelection) {
    const uint32_t bunny = LoadBunny();
    Gui::VulkanPreviewViewWidget view;
    view.ConnectSignals();
    ShowAndPaint(view, 640, 480);
    ASSERT_TRUE(view.HasRenderer());
    EXPECT_GT(CoveredFraction(view.FrameImage()), 0.05);
    view.FrameImage().save(QString::fromStdString((ScreenshotFolder() / "preview-bunny.png")));

    const QPointF centre = OnScreen(view, BoxOf(bunny).Center());
    Click(view, centre, centre, Qt::ControlModifier);
    ASSERT_EQ(explorer.clicks.size(), 1u);
    EXPECT_EQ(explorer.clicks.back().first, bunny);
    EXPECT_EQ(explorer.clicks.back().second, Qt::ControlModifier);

    // Four pixels in from the left and bottom edges, well away from the centred bunny.
    const QPointF empty(4.0, view.height() - 4.0);
    Click(view, empty, empty, Qt::ControlModifier);
    ASSERT_EQ(explorer.clicks.size(), 2u);
    // An empty-space click is reported as node 0 with no modifiers, even though Ctrl was held.
    EXPECT_EQ(explorer.clicks.back(), std::make_pair(0u, Qt::KeyboardModifiers(Qt::NoModifier)));
}

// The distance from press to release decides, measured as a Euclidean length: (3, 0) and (0, -3),
// exactly 3, pick; 3.1 on one axis does not; and (2.2, 2.2), about 3.11 pixels, does not either
// though each axis is under 3.
TEST_F(Views, APressAndReleaseAtMostThreePixelsApartPick) {
    const uint32_t bunny = LoadBunny();
    Gui::VulkanPreviewViewWidget view;
    view.ConnectSignals();
    ShowAndPaint(view, 640, 480);
    const QPointF centre = OnScreen(view, BoxOf(bunny).Center());
    struct Case {
        QPointF offset;
        bool picks;
    };
    for (const Case& c : {Case{{3.0, 0.0}, true}, Case{{3.1, 0.0}, false}, Case{{0.0, -3.0}, true},
                          Case{{2.2, 2.2}, false}}) {
        SCOPED_TRACE(testing::Message() << c.offset.x() << ", " << c.offset.y());
        explorer.clicks.clear();
        Click(view, centre, centre + c.offset);
        ASSERT_EQ(explorer.clicks.size(), c.picks ? 1u : 0u);
        if (c.picks) {
            EXPECT_EQ(explorer.clicks.back().first, bunny);
        }
    }
    // A drag away is no click; one that comes back to its start is.
    explorer.clicks.clear();
    // The release lands 40 pixels from the press, so nothing is reported.
    Drag(view, centre, centre + QPointF(40, 0), 4);
    EXPECT_TRUE(explorer.clicks.empty());
    // Only where the release lands counts, not how far the cursor went: it goes 30 pixels out and
    // comes back to 2 pixels from the press, which is still a pick.
    SendMouse(view, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    SendMouse(view, QEvent::MouseMove, centre + QPointF(30, 0), Qt::NoButton, Qt::LeftButton);
    SendMouse(view, QEvent::MouseMove, centre + QPointF(2, 0), Qt::NoButton, Qt::LeftButton);
    SendMouse(view, QEvent::MouseButtonRelease, centre + QPointF(2, 0), Qt::LeftButton,
              Qt::NoButton);
    EXPECT_EQ(explorer.clicks.size(), 1u);
}

// Each case applies the camera's own calls to a copy of the view's camera and compares after the
// input. Orbit: a 40 × 20 drag in 4 steps is four Rotate(10, -5), 10 pixels right and 5 down per
// step with y's sign flipped. Alt pan: -30 × 10 in 2 steps is two Pan(-15, -5). A 120 wheel step
// is Zoom(1); with Alt the horizontal -240 gives Dolly(-2), one per 120. None of the inputs may
// count as a click.
TEST_F(Views, MouseAndWheelDriveTheCameraByItsOwnSteps) {
    Gui::VulkanPreviewViewWidget view;
    view.ConnectSignals();
    ShowAndPaint(view, 640, 480);
    struct Case {
        const char* name;
        std::function<void(QWidget&)> input;
        std::function<void(Core::TrackballCamera&)> expected;
    };
    const QPointF from(200, 200);
    const std::vector<Case> cases = {
        {"orbit", [&](QWidget& w) { Drag(w, from, from + QPointF(40, 20), 4); },
         [](Core::TrackballCamera& c) {
             for (int i = 0; i < 4; ++i) c.Rotate(10, -5);
         }},
        {"Alt pans",
         [&](QWidget& w) {
             Drag(w, from, from + QPointF(-30, 10), 2, Qt::LeftButton, Qt::AltModifier);
         },
         [](Core::TrackballCamera& c) {
             for (int i = 0; i < 2; ++i) c.Pan(-15, -5);
         }},
        {"wheel zooms one step", [](QWidget& w) { Wheel(w, QPoint(0, 120), Qt::NoModifier); },
         [](Core::TrackballCamera& c) { c.Zoom(1.0f); }},
        {"Alt wheel dollies by the horizontal part",
         [](QWidget& w) { Wheel(w, QPoint(-240, 120), Qt::AltModifier); },
         [](Core::TrackballCamera& c) { c.Dolly(-2.0f); }},
        {"right drag does nothing",
         [&](QWidget& w) { Drag(w, from, from + QPointF(50, 50), 3, Qt::RightButton); },
         [](Core::TrackballCamera&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected camera starts from the camera the previous case left, since the cases run
        // one after another on the same view.
        Core::TrackballCamera expected = view.Camera();
        c.expected(expected);
        c.input(view);
        EXPECT_TRUE(SameCamera(view.Camera(), expected));
        EXPECT_TRUE(explorer.clicks.empty());
    }
}

TEST_F(Views, ToolBarShortcutsFocusResetAndSwitchProjection) {
    const uint32_t bunny = LoadBunny();
    Gui::VulkanPreviewViewWidget view;
    view.ConnectSignals();
    Gui::ForEachUiObject(&view, &Gui::InterfaceUiClass::SetTexts);
    ShowAndPaint(view, 640, 480);
    // No window manager runs on the test's X server: the view is made the active window here.
    QApplication::setActiveWindow(&view);
    QAction* projection = view.ToolBar()->ProjectionAction();
    // Checked goes with a perspective camera: after P below the action is unchecked and the camera
    // orthographic.
    EXPECT_TRUE(projection->isChecked());

    // Fits a copy of the current camera, so the expected view keeps the current direction and
    // projection and only the framing changes.
    const auto fitted = [&](const Base::BoundingBox<float, 3>& box) {
        Core::TrackballCamera camera = view.Camera();
        camera.FitToBoundingBox(box);
        return camera;
    };
    // Nothing selected: F frames the printable models; with the bunny hidden from the tray
    // test (nothing printable) it would fall to the tray, which T always frames.
    Core::TrackballCamera expected = fitted(BoxOf(bunny));
    QTest::keyClick(&view, Qt::Key_F);
    EXPECT_TRUE(SameCamera(view.Camera(), expected));

    expected = fitted(TrayFloor());
    QTest::keyClick(&view, Qt::Key_T);
    EXPECT_TRUE(SameCamera(view.Camera(), expected));

    QTest::keyClick(&view, Qt::Key_P);
    EXPECT_FALSE(projection->isChecked());
    EXPECT_FALSE(view.Camera().IsPerspective());
    EXPECT_TRUE(projection->toolTip().contains("Orthographic"))
        << projection->toolTip().toStdString();

    // Reset goes back to the tray camera and keeps the projection.
    Drag(view, QPointF(100, 100), QPointF(160, 120), 3);
    // The reset camera is the default one made orthographic, because P above switched the
    // projection and reset keeps it.
    Core::TrackballCamera reset = Gui::DefaultViewCamera();
    reset.SetPerspective(false);
    QTest::keyClick(&view, Qt::Key_D);
    EXPECT_TRUE(SameCamera(view.Camera(), reset));
    EXPECT_FALSE(projection->isChecked());

    // A printer change resets the same way.
    Drag(view, QPointF(100, 100), QPointF(160, 120), 3);
    // The emit runs the view's connected slot at once on this thread, so the camera can be checked
    // on the next line.
    emit settings.ActivePrinterProfileChanged();
    EXPECT_TRUE(SameCamera(view.Camera(), reset));

    // Selection first; a selection box without depth falls back to the models.
    explorer.Select({bunny});
    expected = fitted(BoxOf(bunny));
    view.FocusOnSelection();
    EXPECT_TRUE(SameCamera(view.Camera(), expected));
}

// With no models and nothing selected, focusing frames the flattened build volume.
TEST_F(Views, FocusWithoutSelectionOrPrintableModelsFramesTheTrayFloor) {
    Gui::VulkanPreviewViewWidget view;
    view.ConnectSignals();
    ShowAndPaint(view, 320, 240);
    Core::TrackballCamera expected = view.Camera();
    expected.FitToBoundingBox(TrayFloor());
    view.FocusOnSelection();
    EXPECT_TRUE(SameCamera(view.Camera(), expected));
}

// Hiding starts a one-minute (60000 ms) release timer; showing again stops it and keeps the same
// renderer object. When the timer fires while hidden the renderer is dropped, and the next show
// creates a new one that paints the tray grid.
TEST_F(Views, AHiddenViewKeepsItsRendererUntilTheReleaseTimerFires) {
    Gui::VulkanPreviewViewWidget view;
    view.ConnectSignals();
    ShowAndPaint(view, 320, 240);
    const Viewport::VulkanRenderer* first = view.Renderer();
    ASSERT_NE(first, nullptr);

    view.hide();
    EXPECT_TRUE(view.ReleaseTimer().isActive());
    EXPECT_EQ(view.ReleaseTimer().interval(), 60000);
    view.show();
    EXPECT_FALSE(view.ReleaseTimer().isActive());
    EXPECT_EQ(view.Renderer(), first);

    view.hide();
    // The timeout signal is invoked by name so its connected slot runs now instead of after the
    // minute.
    QMetaObject::invokeMethod(&view.ReleaseTimer(), "timeout");
    EXPECT_FALSE(view.HasRenderer());
    EXPECT_FALSE(view.ReleaseTimer().isActive());
    view.show();
    EXPECT_TRUE(view.HasRenderer());
    view.repaint();
    EXPECT_GT(CoveredFraction(view.FrameImage()), 0.01);  // the tray grid
}

// A 20 mm cube with equal weights on the first two materials is sliced; the layer count should be
// 20 over the voxel height within 2, and the first two histogram entries within 10 % of each
// other, as the equal weights give. Focusing with both sides hidden frames a one-voxel slab, the
// layer plane must show both material colours, and layer 0 must match the frame taken before slice
// rendering began.
TEST_F(Views, SliceViewShowsTheLayerInMaterialColoursAndFocusesOnTheShownLayer) {
    const fs::path folder = GuiTest::MakeTemporaryDirectory();
    const uint32_t cube =
        LoadModel(WriteCube(folder / "cube.obj", 20.0f), Base::LengthUnitType::MM);
    SetRatios(cube, {1.0, 1.0});
    const Eigen::Vector3f centre = TrayVolume().Center();
    FitModel(cube, 20.0f, centre.x(), centre.y());
    SliceTray();

    Gui::VulkanSliceViewWidget view;
    view.ConnectSignals();
    ShowAndPaint(view, 640, 480);
    view.FocusOnTray();
    QApplication::processEvents();
    // copy() makes a deep copy, so this reference stays as it is whatever the view paints later.
    const QImage empty = view.FrameImage().copy();

    const std::size_t layers = view.StartSliceRendering();
    const Eigen::Vector3f voxel = ControllerSingleton.ActivePrinterProfile().VoxelSize();
    EXPECT_NEAR(static_cast<double>(layers), 20.0 / voxel.z(), 2.0);
    const Eigen::Matrix<std::uint64_t, Eigen::Dynamic, 1> histogram = view.VoxelHistogram();
    ASSERT_GE(histogram.size(), 2);
    EXPECT_GT(histogram(0), 0u);
    EXPECT_NEAR(static_cast<double>(histogram(0)) / static_cast<double>(histogram(1)), 1.0, 0.1);

    const std::size_t shown = layers / 2;
    view.SetSliceNumber(shown);
    view.SetShowGeometryAboveSlice(false);
    view.SetShowGeometryBelowSlice(false);
    explorer.Select({cube});
    view.FocusOnSelection();
    // Both sides hidden: a one-voxel slab under the layer, across the cube.
    Base::BoundingBox<float, 3> slab = BoxOf(cube);
    // For example, shown layer 20 with a 0.5 mm voxel height gives a slab from z = 9.5 to 10: its
    // top is the layer index times the voxel height, its bottom one voxel lower.
    slab.max.z() = static_cast<float>(shown) * voxel.z();
    slab.min.z() = slab.max.z() - voxel.z();
    Core::TrackballCamera expected = view.Camera();
    expected.FitToBoundingBox(slab);
    // The camera is moved to the tray and back, so the match shows that the focus itself gives the
    // slab framing, not the camera left from the first FocusOnSelection.
    view.FocusOnTray();
    view.FocusOnSelection();
    EXPECT_TRUE(SameCamera(view.Camera(), expected));

    view.SetShowGeometryBelowSlice(true);
    view.FocusOnTray();
    QApplication::processEvents();
    const QImage layer = view.FrameImage().copy();
    layer.save(QString::fromStdString(ScreenshotFolder() / "slice-layer.png"));
    // The plane shows both materials' display colours.
    const auto& materials = ControllerSingleton.ActivePrinterProfile().MaterialConfig().materials;
    // A pixel counts for a material when its red, green and blue are each within 0.02 of that
    // material's display colour; alpha is not compared, and each of the two materials needs more
    // than 20 such pixels.
    int found[2] = {0, 0};
    for (int y = 0; y < layer.height(); ++y) {
        for (int x = 0; x < layer.width(); ++x) {
            const QColor pixel = layer.pixelColor(x, y);
            for (int m = 0; m < 2; ++m) {
                const Eigen::Vector4f& c = materials[m].displayColor;
                if (std::abs(pixel.redF() - c.x()) < 0.02 &&
                    std::abs(pixel.greenF() - c.y()) < 0.02 &&
                    std::abs(pixel.blueF() - c.z()) < 0.02)
                    ++found[m];
            }
        }
    }
    EXPECT_GT(found[0], 20);
    EXPECT_GT(found[1], 20);

    // Layer 0 removes the plane: the picture is the one before, geometry below still drawn.
    explorer.Select({});
    // With the plane gone the frame may differ from the earlier empty picture in at most 0.1 % of
    // pixels, while the layer picture had to differ in more than 0.5 %, so the layer plane is what
    // changed it.
    view.SetSliceNumber(0);
    view.SetShowGeometryBelowSlice(false);
    QApplication::processEvents();
    view.repaint();
    EXPECT_LT(DifferingFraction(view.FrameImage(), empty), 0.001);
    EXPECT_GT(DifferingFraction(layer, empty), 0.005);
    // Stopping slice rendering empties the histogram.
    view.StopSliceRendering();
    EXPECT_EQ(view.VoxelHistogram().size(), 0);
}

// A selected model is framed even after being moved 1000 along x, out of the tray, with its
// in-tray flag recomputed; once the selection is cleared the view frames the tray floor, the moved
// bunny no longer counting.
TEST_F(Views, PreviewViewFocusesLikeTheDesignRules) {
    const uint32_t bunny = LoadBunny();
    Gui::VulkanPreviewViewWidget view;
    view.ConnectSignals();
    ShowAndPaint(view, 320, 240);
    // A selected model outside the tray is framed all the same.
    {
        const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        // The move goes through the transform handler and the in-tray flag is recomputed against
        // the build volume within the same edit, before a single commit.
        Component::ModelOrAssemblyTransformHandler(edit.EditNode(bunny), snapshot, edit)
            .TranslateGlobal(Eigen::Vector3f(1000.0f, 0.0f, 0.0f));
        Component::UpdateIsInTrayBounds(edit.EditNode(bunny), snapshot, edit, TrayVolume());
        Master().Commit(edit);
    }
    explorer.Select({bunny});
    Core::TrackballCamera expected = view.Camera();
    expected.FitToBoundingBox(BoxOf(bunny));
    view.FocusOnSelection();
    EXPECT_TRUE(SameCamera(view.Camera(), expected));
    explorer.Select({});
    // expected keeps the direction of the bunny framing; only the fitted box changes.
    expected.FitToBoundingBox(TrayFloor());
    view.FocusOnSelection();
    EXPECT_TRUE(SameCamera(view.Camera(), expected));
}

}  // namespace

namespace {

using namespace ViewsTest;

// Run by the test process started with QT_SCALE_FACTOR=1.25.
class ViewsAtRatio125 : public ViewsFixture {
protected:
    // The ratio comes from QT_SCALE_FACTOR, which must read exactly "1.25"; in other processes
    // these tests skip. The controller is made before the check, as in the base SetUp.
    void SetUp() override {
        EnsureController();
        if (qgetenv("QT_SCALE_FACTOR") != "1.25") GTEST_SKIP() << "needs QT_SCALE_FACTOR=1.25";
        ViewsFixture::SetUp();
    }
};

// At ratio 1.25 the 801 × 600 view renders 1001 × 750 device pixels (1001.25 drops to 1001), and
// the camera's aspect follows the device size. A logical point maps to device pixels by the ratio,
// rounded: (10.3, 20.5) × 1.25 = (12.875, 25.625) gives (13, 26), with a pick radius of 3.
TEST_F(ViewsAtRatio125, DeviceSizesPickPixelsAndClicksFollowTheRatio) {
    const uint32_t bunny = LoadBunny();
    Gui::VulkanPreviewViewWidget view;
    view.ConnectSignals();
    ShowAndPaint(view, 801, 600);
    ASSERT_DOUBLE_EQ(view.DevicePixelRatio(), 1.25);
    EXPECT_EQ(view.FrameImage().size(), QSize(1001, 750));
    EXPECT_FLOAT_EQ(view.Camera().AspectRatio(), 1001.0f / 750.0f);

    const Gui::VulkanViewWidget::PickTarget target =
        Gui::VulkanViewWidget::PickTargetAt(QPointF(10.3, 20.5), view.DevicePixelRatio());
    EXPECT_EQ(target.pixel, QPoint(13, 26));
    EXPECT_EQ(target.radius, 3);

    const QPointF centre = OnScreen(view, BoxOf(bunny).Center());
    Click(view, centre, centre);
    ASSERT_EQ(explorer.clicks.size(), 1u);
    EXPECT_EQ(explorer.clicks.back().first, bunny);
}

// Run by the test process whose Vulkan loader finds no driver.
class ViewsWithoutDevice : public ViewsFixture {
protected:
    // Runs only when VK_ICD_FILENAMES is set and names a file that does not exist, so the Vulkan
    // loader is pointed at no driver.
    void SetUp() override {
        EnsureController();
        const QByteArray icd = qgetenv("VK_ICD_FILENAMES");
        if (icd.isEmpty() || fs::exists(icd.toStdString())) GTEST_SKIP() << "needs a missing ICD";
        ViewsFixture::SetUp();
    }
};

// Without a renderer the view must paint a plain background (a pixel near one corner equals one
// near the opposite corner), report no click, and take wheel, hide, forced release, show and
// repaint without failing; the log must then hold at least one line starting with the renderer
// failure message.
TEST_F(ViewsWithoutDevice, TheViewLogsTheFailurePaintsItsBackgroundAndStaysUsable) {
    const fs::path log = GuiTest::CaptureLog("views-without-device");
    {
        Gui::VulkanPreviewViewWidget view(nullptr, true);
        view.ConnectSignals();
        ShowAndPaint(view, 320, 240);
        EXPECT_FALSE(view.HasRenderer());
        const QImage picture = view.grab().toImage();
        EXPECT_EQ(picture.pixel(5, 5), picture.pixel(300, 200));
        Click(view, QPointF(160, 120), QPointF(160, 120));
        EXPECT_TRUE(explorer.clicks.empty());  // nothing known under the cursor
        Wheel(view, QPoint(0, 120), Qt::NoModifier);
        view.hide();
        QMetaObject::invokeMethod(&view.ReleaseTimer(), "timeout");
        view.show();
        view.repaint();
    }
    // The view's scope has ended, so everything it logged comes before the logger is shut down and
    // the file read.
    BaseLogger.Shutdown(true);
    int errors = 0;
    for (const std::string& line : GuiTest::LogLines(log))
        errors += line.rfind("Error: 3D view: creating the renderer failed: ", 0) == 0;
    EXPECT_GE(errors, 1);
}

}  // namespace

#include "ViewsTests.moc"
