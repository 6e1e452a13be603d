// The transformation gizmo and the design view: handle picking as a table of rays, right-button
// drags sent to the design view that translate, rotate and scale the selection (a camera that
// puts the grabbed handle where the case needs it), the release commit, the handles shown for
// imported selections, a node deleted during a drag, and the bunny in the design view.
#include <QAction>
#include <QActionGroup>
#include <cmath>
#include <fstream>

#include "components/GroupComponent.h"
#include "gui/tests/ViewsTestSupport.h"
#include "gui/views/TransformationGizmo.h"
#include "gui/views/VulkanDesignViewWidget.h"
#include "gui/views/VulkanViewToolBar.h"

namespace {

using namespace ViewsTest;
using Gui::TransformationGizmo;

// Each test gets a fresh scene, a fake explorer, and an exclusive group of four tool actions. The
// gizmo finds these through the links the fixture points at its own members.
class GizmoFixture : public testing::Test {
protected:
    void SetUp() override {
        EnsureController();
        // The design view tests need an X display, so other platforms skip.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
        ResetLinks();
        ClearScene();
        explorer.Install();
        tools.setExclusive(true);
        // In an exclusive group, triggering one action unchecks the others.
        for (QAction* action : {&cursor, &translate, &rotate, &scale}) {
            action->setCheckable(true);
            tools.addAction(action);
        }
        Gui::Links().gizmo = [this] { return &gizmo; };
        Gui::Links().toolActionGroup = [this] { return &tools; };
        // Type 0, 1 and 2 map to translate, rotate and scale; any other type gives null.
        Gui::Links().toolAction = [this](int type) -> QAction* {
            return type == 0 ? &translate : type == 1 ? &rotate : type == 2 ? &scale : nullptr;
        };
        // The lambda reads the member, so a test can flip imported between Choose calls.
        Gui::Links().selectionHasImportedNodes = [this] { return imported; };
        gizmo.ConnectSignals();
    }
    void TearDown() override {
        ResetLinks();
        ClearScene();
    }

    // A cube of the given edge (the loader puts its origin at its centre), the origin moved to
    // `origin`.
    uint32_t AddCube(const Eigen::Vector3f& origin, float edge = 20.0f) {
        // Each cube gets its own file name in the fixture's temporary folder.
        const fs::path file = folder / ("cube" + std::to_string(++cubes) + ".obj");
        {
            std::ofstream out(file);
            // The vertex bits pick the corners: vertex 5 (binary 101) is at (edge, 0, edge).
            for (int i = 0; i < 8; ++i)
                out << "v " << (i & 1 ? edge : 0) << " " << (i & 2 ? edge : 0) << " "
                    << (i & 4 ? edge : 0) << "\n";
            // Twelve triangles, two per side, using the 1-based vertex numbers of the obj format.
            const int faces[12][3] = {{1, 3, 2}, {2, 3, 4}, {5, 6, 7}, {6, 8, 7},
                                      {1, 2, 5}, {2, 6, 5}, {3, 7, 4}, {4, 7, 8},
                                      {1, 5, 3}, {3, 5, 7}, {2, 4, 6}, {4, 8, 6}};
            for (const auto& f : faces) out << "f " << f[0] << " " << f[1] << " " << f[2] << "\n";
        }
        const uint32_t id = LoadModel(file, Base::LengthUnitType::MM);
        MoveOriginTo(id, origin);
        return id;
    }
    // Moves the node by the difference between the target and its current world translation, in
    // one commit.
    static void MoveOriginTo(uint32_t id, const Eigen::Vector3f& origin) {
        const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        const Eigen::Vector3f now = WorldOf(id).translation();
        Component::ModelOrAssemblyTransformHandler(edit.EditNode(id), snapshot, edit)
            .TranslateGlobal(origin - now);
        Master().Commit(edit);
    }
    // onSelectionChanged makes the gizmo recompute its handles for the newly checked tool.
    void Choose(QAction& tool) {
        tool.trigger();
        gizmo.onSelectionChanged();
    }
    void SelectAndChoose(std::vector<uint32_t> ids, QAction& tool) {
        explorer.Select(std::move(ids));
        Choose(tool);
    }
    Eigen::Vector3f Pivot() const {
        const auto p = gizmo.Position();
        return {p[0], p[1], p[2]};
    }
    // A camera 500 mm from the pivot looking along +y: x to the right, z up on screen.
    static Core::TrackballCamera FrontCamera(const Eigen::Vector3f& pivot) {
        return Core::TrackballCamera(pivot - Eigen::Vector3f(0.0f, 500.0f, 0.0f), pivot);
    }
    // Shows the design view with the camera, the gizmo's render requests repainting it.
    void ShowView(Gui::VulkanDesignViewWidget& view, const Core::TrackballCamera& camera) {
        // The signals are connected before the first paint, so gizmo repaint requests reach the
        // view from the start.
        view.ConnectSignals();
        QObject::connect(&gizmo, &TransformationGizmo::GizmoRenderRequired, &view,
                         [&view] { view.update(); });
        ShowAndPaint(view, 480, 480);
        // The camera is set after the view has been shown and painted, then pending events run so
        // the view uses it.
        view.SetCamera(camera);
        QApplication::processEvents();
    }
    // A right drag in n steps; the callback runs after the first step.
    void RightDrag(QWidget& view, const QPointF& from, const QPointF& to, int steps,
                   const std::function<void()>& midway = {}) {
        SendMouse(view, QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton);
        for (int step = 1; step <= steps; ++step) {
            // Five steps from a grab to grab + (100, 0), for example, move 20 px each.
            SendMouse(view, QEvent::MouseMove, from + (to - from) * step / steps, Qt::NoButton,
                      Qt::RightButton);
            if (step == 1 && midway) midway();
        }
        SendMouse(view, QEvent::MouseButtonRelease, to, Qt::RightButton, Qt::NoButton);
    }

    // A fresh folder for each test's cube files.
    fs::path folder = GuiTest::MakeTemporaryDirectory();
    int cubes = 0;
    FakeExplorer explorer;
    TransformationGizmo gizmo;
    QActionGroup tools{nullptr};
    QAction cursor{"cursor"}, translate{"translate"}, rotate{"rotate"}, scale{"scale"};
    bool imported = false;
};

using Gizmo = GizmoFixture;

TEST_F(Gizmo, PivotIsTheCentreOfTheSelectedOriginsAndHandlesFollowTheTool) {
    const uint32_t a = AddCube({0, 0, 0});
    const uint32_t b = AddCube({10, 4, 0});
    EXPECT_EQ(gizmo.RenderMode(), TransformationGizmo::None);
    SelectAndChoose({a, b}, translate);
    // The pivot is the mean of the two origins: (0, 0, 0) and (10, 4, 0) give (5, 2, 0).
    EXPECT_TRUE(Pivot().isApprox(Eigen::Vector3f(5, 2, 0), 1e-5f)) << Pivot().transpose();
    EXPECT_EQ(gizmo.RenderMode(), TransformationGizmo::Translate);

    struct Case {
        QAction* tool;
        bool imported;
        int renderMode;
    };
    // An imported selection shows no rotate or scale handles but keeps the translate handles. The
    // cursor tool shows none.
    for (const Case& c : {Case{&rotate, false, TransformationGizmo::Rotate},
                          Case{&scale, false, TransformationGizmo::Scale},
                          Case{&rotate, true, TransformationGizmo::None},
                          Case{&scale, true, TransformationGizmo::None},
                          Case{&translate, true, TransformationGizmo::Translate},
                          Case{&cursor, false, TransformationGizmo::None}}) {
        SCOPED_TRACE(c.tool->text().toStdString() + (c.imported ? " imported" : ""));
        imported = c.imported;
        Choose(*c.tool);
        EXPECT_EQ(gizmo.RenderMode(), c.renderMode);
    }
    imported = false;
    // Hiding every selected object hides the gizmo.
    Choose(translate);
    {
        const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        for (const uint32_t id : {a, b})
            edit.EditNode(id).EditComponent<Component::VisibilityComponent>().visible = false;
        Master().Commit(edit);
    }
    // The gizmo is told the selection changed after the edit, so it sees the hidden nodes.
    gizmo.onSelectionChanged();
    EXPECT_EQ(gizmo.RenderMode(), TransformationGizmo::None);
}

TEST_F(Gizmo, PickHandleFindsTheNearestHandleOfTheShapesTheRendererDraws) {
    const uint32_t cube = AddCube({50, 50, 10});
    explorer.Select({cube});
    // A pivot 500 mm in front of the eye: gizmo size 100 mm, handles 8 mm thick, translate bars
    // from 8 to 115 mm, rings of radius 100 mm.
    const float s = 0.02f * 500.0f;
    struct Case {
        const char* name;
        QAction* tool;
        Eigen::Vector3f origin;  // relative to the pivot
        Eigen::Vector3f target;  // relative to the pivot
        int axis;
    };
    const Eigen::Vector3f up(0, 0, 500);
    // About 500 mm from the pivot's vertical axis along the diagonal (353.55 × √2 ≈ 500), and 100
    // mm up.
    const Eigen::Vector3f corner(-353.55f, -353.55f, 100.0f);
    // Each ray starts at origin and points toward target, both relative to the pivot. Axis 3 means
    // no handle is hit. For the rings, 75.66 × √2 ≈ 107 mm and 77.07 × √2 ≈ 109 mm.
    const std::vector<Case> cases = {
        {"X bar from above", &translate, {60, 0, 500}, {60, 0, 0}, 0},
        {"Y bar from above", &translate, {0, 60, 500}, {0, 60, 0}, 1},
        {"Z bar from the side", &translate, {-500, 0, 60}, {0, 0, 60}, 2},
        {"X bar's tip at 114 mm", &translate, {114, 0, 500}, {114, 0, 0}, 0},
        {"past the tip at 116 mm", &translate, {116, 0, 500}, {116, 0, 0}, 3},
        {"scale bar ends at 108 mm", &scale, {109, 0, 500}, {109, 0, 0}, 3},
        {"scale bar at 107 mm", &scale, {107, 0, 500}, {107, 0, 0}, 0},
        {"between the bars", &translate, {60, 60, 500}, {60, 60, 0}, 3},
        {"Z ring at radius 107", &rotate, {75.66f, 75.66f, 500}, {75.66f, 75.66f, 0}, 2},
        {"outside the Z ring at 109", &rotate, {77.07f, 77.07f, 500}, {77.07f, 77.07f, 0}, 3},
        {"X and Y rings meet on top: Y wins the tie", &rotate, up, {0, 0, 0}, 1},
        {"near half of the Z ring", &rotate, corner, {-70.71f, -70.71f, 0}, 2},
        {"far half of the Z ring is not grabbed", &rotate, corner, {70.71f, 70.71f, 0}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Choose(*c.tool);
        // Read fresh for each case, after Choose has let the gizmo update.
        const Eigen::Vector3f pivot = Pivot();
        const Eigen::Vector3f direction = (c.target - c.origin).normalized();
        EXPECT_EQ(gizmo.pickHandle(pivot + c.origin, direction, s), c.axis);
    }
}

// Two cubes are dragged 100 px along the X bar at 500 mm, which moves both by 50 mm. A later drag
// down the Z bar ends with both lifted back onto the floor.
TEST_F(Gizmo, RightDragTranslatesHalfAMillimetrePerPixelAt500mmAndReleaseLiftsOntoTheFloor) {
    const uint32_t a = AddCube({60, 60, 10});
    const uint32_t b = AddCube({100, 60, 10});
    SelectAndChoose({a, b}, translate);
    const Eigen::Vector3f pivot = Pivot();
    Gui::VulkanDesignViewWidget view;
    ShowView(view, FrontCamera(pivot));
    int started = 0, manipulated = 0, released = 0;
    QObject::connect(&gizmo, &TransformationGizmo::GizmoInteractionStarted, [&] { ++started; });
    QObject::connect(&gizmo, &TransformationGizmo::GizmoManipulated, [&] { ++manipulated; });
    QObject::connect(&gizmo, &TransformationGizmo::GizmoReleased, [&] { ++released; });

    const Eigen::Vector3f before[2] = {WorldOf(a).translation(), WorldOf(b).translation()};
    // 60 mm along the X bar, well inside its 8 to 115 mm span.
    const QPointF grab = OnScreen(view, pivot + Eigen::Vector3f(60, 0, 0));
    const Core::TrackballCamera viewCamera = view.Camera();
    // The view's camera object is replaced during the drag; the gizmo keeps the press camera.
    RightDrag(view, grab, grab + QPointF(100, 0), 5, [&] {
        EXPECT_TRUE(gizmo.IsInteracting());
        // A left press while a handle is grabbed starts no orbit: the move that follows is one
        // more (empty) gizmo step.
        const QPointF here = grab + QPointF(20, 0);
        SendMouse(view, QEvent::MouseButtonPress, here, Qt::LeftButton,
                  Qt::LeftButton | Qt::RightButton);
        SendMouse(view, QEvent::MouseMove, here, Qt::NoButton, Qt::LeftButton | Qt::RightButton);
        EXPECT_TRUE(SameCamera(view.Camera(), viewCamera));
        view.ResetCamera();
        view.SetCamera(viewCamera);
    });
    EXPECT_EQ(started, 1);
    EXPECT_EQ(manipulated, 6);  // five steps and the move of the left press
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(gizmo.IsInteracting());
    for (int i = 0; i < 2; ++i) {
        const Eigen::Vector3f moved = WorldOf(i == 0 ? a : b).translation() - before[i];
        EXPECT_NEAR(moved.x(), 50.0f, 0.5f);
        EXPECT_NEAR(moved.y(), 0.0f, 1e-3f);
        EXPECT_NEAR(moved.z(), 0.0f, 1e-3f);
    }
    // The pivot follows the selection by the same 50 mm.
    EXPECT_NEAR(Pivot().x() - pivot.x(), 50.0f, 0.5f);

    // Down along Z by 100 px: 50 mm below the floor, lifted back at the release.
    const Eigen::Vector3f pivot2 = Pivot();
    view.SetCamera(FrontCamera(pivot2));
    const QPointF zGrab = OnScreen(view, pivot2 + Eigen::Vector3f(0, 0, 60));
    RightDrag(view, zGrab, zGrab + QPointF(0, 100), 4);
    EXPECT_NEAR(BoxOf(a).min.z(), 0.0f, 1e-3f);
    EXPECT_NEAR(BoxOf(b).min.z(), 0.0f, 1e-3f);
    EXPECT_TRUE(Pivot().isApprox(pivot2, 1e-3f)) << Pivot().transpose();
}

// Rotation is checked through its screen arc: 40 px along the ring's circle of radius r turns the
// cube by 10 degrees.
TEST_F(Gizmo, RightDragAlongTheRingTurnsTenDegreesPerFortyPixels) {
    const uint32_t cube = AddCube({80, 60, 10});
    SelectAndChoose({cube}, rotate);
    const Eigen::Vector3f pivot = Pivot();
    Gui::VulkanDesignViewWidget view;
    ShowView(view, FrontCamera(pivot));
    const Eigen::Quaternionf before =
        Master().Read().NodeById(cube)->GetComponent<Component::TransformComponent>()->rotation;

    // The Y ring faces the camera; grab it at 45 degrees and move 40 px along its screen circle.
    const QPointF centre = OnScreen(view, pivot);
    // 45 degrees around the Y ring, at radius 100 mm in the xz plane.
    const QPointF grab = OnScreen(view, pivot + Eigen::Vector3f(70.71f, 0, 70.71f));
    const QPointF radius = grab - centre;
    const double r = std::hypot(radius.x(), radius.y());
    const double start = std::atan2(radius.y(), radius.x());
    SendMouse(view, QEvent::MouseButtonPress, grab, Qt::RightButton, Qt::RightButton);
    ASSERT_EQ(gizmo.ActiveAxis(), 1);
    const int steps = 40;
    for (int step = 1; step <= steps; ++step) {
        // Over 40 steps the angle grows by 40 / r radians in total, an arc 40 px long on the
        // screen.
        const double angle = start + (40.0 / r) * step / steps;
        SendMouse(view, QEvent::MouseMove, centre + r * QPointF(std::cos(angle), std::sin(angle)),
                  Qt::NoButton, Qt::RightButton);
    }
    EXPECT_TRUE(Pivot().isApprox(pivot, 1e-4f));  // the pivot stays until the release
    SendMouse(view, QEvent::MouseButtonRelease, centre, Qt::RightButton, Qt::NoButton);

    const Eigen::Quaternionf after =
        Master().Read().NodeById(cube)->GetComponent<Component::TransformComponent>()->rotation;
    // The turn taken is after times the inverse of before. Its axis may come out as +y or -y, so
    // only its magnitude is checked.
    const Eigen::AngleAxisf turn(after * before.inverse());
    EXPECT_NEAR(turn.angle() * 180.0f / 3.14159265f, 10.0f, 0.2f);
    EXPECT_NEAR(std::abs(turn.axis().y()), 1.0f, 1e-3f);
}

// An outward drag of 50 px grows the factor along x only, past 1.1. A single 400 px inward step
// stops at the smallest factor, 0.001.
TEST_F(Gizmo, ScaleStepsStopAtTheSmallestFactor) {
    const uint32_t cube = AddCube({80, 60, 10});
    SelectAndChoose({cube}, scale);
    const Eigen::Vector3f pivot = Pivot();
    Gui::VulkanDesignViewWidget view;
    ShowView(view, FrontCamera(pivot));
    const QPointF grab = OnScreen(view, pivot + Eigen::Vector3f(60, 0, 0));
    // Outward: the size along x grows by the steps' factors.
    RightDrag(view, grab, grab + QPointF(50, 0), 5);
    Eigen::Vector3f factors =
        Master().Read().NodeById(cube)->GetComponent<Component::TransformComponent>()->scale;
    EXPECT_GT(factors.x(), 1.1f);
    EXPECT_FLOAT_EQ(factors.y(), 1.0f);
    EXPECT_FLOAT_EQ(factors.z(), 1.0f);
    // One step far inward would make the factor negative: it stops at 0.001.
    RightDrag(view, grab, grab - QPointF(400, 0), 1);
    factors = Master().Read().NodeById(cube)->GetComponent<Component::TransformComponent>()->scale;
    EXPECT_FLOAT_EQ(factors.x(), 0.001f);
    EXPECT_FLOAT_EQ(factors.y(), 1.0f);
}

// The parent is turned 90 degrees about z and scaled by 2, yet 100 px still moves the child 50 mm
// along world x. The drag works in world axes, not in the parent's frame.
TEST_F(Gizmo, AChildOfATurnedAssemblyMovesAlongTheWorldAxis) {
    const uint32_t child = AddCube({80, 60, 10});
    uint32_t group = 0;
    {
        // An assembly turned 90 degrees about z and scaled by 2, holding the cube.
        const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        SceneGraph::Node node;
        Component::AddAssemblyComponents(node);
        Component::TransformHandler handler(node);
        handler.SetRotationEuler(Eigen::Vector3f(0, 0, 90));
        handler.SetScale(Eigen::Vector3f::Constant(2.0f));
        // The assembly goes under the root; the cube is then moved into it as its first child.
        group = edit.AddNode(std::move(node), snapshot.RootId()).Id();
        edit.MoveNode(child, group, 0);
        Master().Commit(edit);
    }
    const Eigen::Vector3f before = WorldOf(child).translation();
    SelectAndChoose({child}, translate);
    const Eigen::Vector3f pivot = Pivot();
    Gui::VulkanDesignViewWidget view;
    ShowView(view, FrontCamera(pivot));
    const QPointF grab = OnScreen(view, pivot + Eigen::Vector3f(60, 0, 0));
    RightDrag(view, grab, grab + QPointF(100, 0), 4);
    const Eigen::Vector3f moved = WorldOf(child).translation() - before;
    EXPECT_NEAR(moved.x(), 50.0f, 0.5f);
    EXPECT_NEAR(moved.y(), 0.0f, 1e-2f);
    EXPECT_NEAR(moved.z(), 0.0f, 1e-2f);
}

// Node a is deleted after the first drag step. Node b still moves by the whole 40 px, which is 20
// mm, and no "Error" line is logged.
TEST_F(Gizmo, ANodeDeletedDuringTheDragIsSkipped) {
    const uint32_t a = AddCube({60, 60, 10});
    const uint32_t b = AddCube({100, 60, 10});
    SelectAndChoose({a, b}, translate);
    const Eigen::Vector3f pivot = Pivot();
    Gui::VulkanDesignViewWidget view;
    ShowView(view, FrontCamera(pivot));
    const Eigen::Vector3f before = WorldOf(b).translation();
    const QPointF grab = OnScreen(view, pivot + Eigen::Vector3f(60, 0, 0));
    const fs::path log = GuiTest::CaptureLog("gizmo-deleted");
    RightDrag(view, grab, grab + QPointF(40, 0), 4, [&] {
        SceneGraph::MutableSceneGraph edit = Master().Edit();
        edit.DeleteNode(a);
        Master().Commit(edit);
    });
    EXPECT_EQ(Master().Read().NodeById(a), nullptr);
    EXPECT_NEAR(WorldOf(b).translation().x() - before.x(), 20.0f, 0.5f);
    // The logger is shut down before the captured file is read.
    BaseLogger.Shutdown(true);
    for (const std::string& line : GuiTest::LogLines(log))
        EXPECT_EQ(line.find("Error"), std::string::npos) << line;
}

// A right drag from the top-left corner, away from every handle, starts no interaction, reports no
// click to the explorer and leaves the camera as it was.
TEST_F(Gizmo, RightClickOnEmptySpaceStartsNothing) {
    const uint32_t cube = AddCube({80, 60, 10});
    SelectAndChoose({cube}, translate);
    Gui::VulkanDesignViewWidget view;
    ShowView(view, FrontCamera(Pivot()));
    int started = 0;
    QObject::connect(&gizmo, &TransformationGizmo::GizmoInteractionStarted, [&] { ++started; });
    const Core::TrackballCamera camera = view.Camera();
    RightDrag(view, QPointF(5, 5), QPointF(60, 60), 3);
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(explorer.clicks.empty());
    EXPECT_TRUE(SameCamera(view.Camera(), camera));
}

// Frames are saved for each stage: the bunny alone, then selected by a click with an outline, then
// with translate handles. Each frame must differ from the one before it.
TEST_F(Gizmo, DesignViewShowsTheBunnyTheOutlineAndTheHandles) {
    const uint32_t bunny = LoadModel(TestData("bunny/bunny.obj"), Base::LengthUnitType::MM);
    const Eigen::Vector3f centre =
        ControllerSingleton.ActivePrinterProfile().Tray().BuildVolume().Center();
    // Fitted to 80 at the centre of the active printer's build volume.
    FitModel(bunny, 80.0f, centre.x(), centre.y());
    Gui::VulkanDesignViewWidget view;
    view.ConnectSignals();
    QObject::connect(&gizmo, &TransformationGizmo::GizmoRenderRequired, &view,
                     [&view] { view.update(); });
    ShowAndPaint(view, 800, 600);
    ASSERT_TRUE(view.HasRenderer());
    const QImage plain = view.FrameImage().copy();
    plain.save(QString::fromStdString(ScreenshotFolder() / "design-bunny.png"));
    // More than 5 percent of the frame must be covered.
    EXPECT_GT(CoveredFraction(plain), 0.05);

    const QPointF middle = OnScreen(view, BoxOf(bunny).Center());
    // A click on the centre of the bunny's box must reach the explorer as exactly one click on the
    // bunny.
    Click(view, middle, middle);
    ASSERT_EQ(explorer.clicks.size(), 1u);
    EXPECT_EQ(explorer.clicks.back().first, bunny);
    view.repaint();
    const QImage outlined = view.FrameImage().copy();
    outlined.save(QString::fromStdString(ScreenshotFolder() / "design-bunny-selected.png"));
    EXPECT_NE(outlined, plain);

    Choose(translate);
    QApplication::processEvents();
    view.repaint();
    view.FrameImage().save(QString::fromStdString(ScreenshotFolder() / "design-bunny-gizmo.png"));
    // The translate handles change the frame after the outline.
    EXPECT_NE(view.FrameImage(), outlined);
}

}  // namespace
