// The design view in the real main window, wired to the scene explorer, the design tools, the
// transform editor and the gizmo: the bunny on the tray and a click that selects it with the style
// sheet's outline, a duplicate that shows and picks, clicks into empty space, a Move drag that
// reaches the transform editor while the tools stay locked, the handles of an imported selection
// and the view tool bar's camera shortcuts. Pictures go to screenshots/ in the build tree.
#include <QAction>
#include <QActionGroup>
#include <QDoubleSpinBox>
#include <QStackedWidget>
#include <QTreeWidgetItem>
#include <functional>

#include "gui/design/DesignActions.h"
#include "gui/design/DesignTab.h"
#include "gui/design/DesignViews.h"
#include "gui/design/SceneExplorer.h"
#include "gui/design/SceneExplorerTreeWidget.h"
#include "gui/jobs/LongRunningJobs.h"
#include "gui/jobs/TrackingWidget.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/tests/DesignTestSupport.h"
#include "gui/tests/ViewsTestSupport.h"
#include "gui/views/TransformationGizmo.h"
#include "gui/views/VulkanDesignViewWidget.h"
#include "gui/window/ApplicationWindow.h"
#include "printer/Profile.h"

namespace {

using namespace ViewsTest;
using Gui::TransformationGizmo;

// Each test gets a fresh main window showing the design tab, with pointers to its explorer,
// actions, gizmo and Vulkan view. It also keeps a record of every object click the view reports.
class MainWindowDesignView : public testing::Test {
protected:
    void SetUp() override {
        EnsureController();
        // EnsureController has already started the shared application, which platformName needs.
        // Off the xcb platform the whole fixture is skipped.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
        ResetLinks();
        ClearScene();
        window = std::make_unique<Gui::ApplicationWindow>();
        window->resize(1280, 860);
        window->show();
        // The window must be exposed before the view can render, and must be active for keyboard
        // shortcuts to reach it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        // The shortcuts need the active window.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        tab = Gui::DesignTabInstance;
        explorer = tab->Explorer();
        actions = tab->Actions();
        gizmo = tab->CentralWidget()->Gizmo();
        // The first paint of the centre puts the Single layout in.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return tab->CentralWidget()->StackedWidget()->count() == 1; }, 5000));
        // The static_cast relies on the wait above: the stack then holds the Single layout, whose
        // view is the design view.
        view = static_cast<Gui::LayoutSingle*>(tab->CentralWidget()->SingleLayout())->View();
        // The view is the context object, so the connection ends when the view is destroyed. Each
        // click is stored as an (id, modifiers) pair for the empty-space checks.
        QObject::connect(view, &Gui::VulkanViewWidget::ObjectClickedOn, view,
                         [this](uint32_t id, Qt::KeyboardModifiers modifiers) {
                             clicks.emplace_back(id, modifiers);
                         });
    }
    void TearDown() override {
        // The window is destroyed before the instance pointers are cleared and the scene is
        // emptied, so the next test starts with no models.
        window.reset();
        Gui::ClearInstancePointers();
        ClearScene();
    }

    // Loads the file through the window's loading job (which adds it to the explorer).
    uint32_t Load(const fs::path& file) {
        // The new item is expected at index `before`, just after the existing ones. For example,
        // with 1 item before, the load must bring the count to 2 and the new node is read from
        // index 1.
        const int before = explorer->Tree()->topLevelItemCount();
        Gui::TrackingWidget* card = Gui::LongRunningJobs::LoadModels(
            QString::fromStdString(file.string()), static_cast<int>(Base::LengthUnitType::MM));
        EXPECT_NE(card, nullptr);
        // If no tracking card was made, the result is 0, which callers assert against.
        if (card == nullptr) return 0;
        // The job only runs once its card is started. The wait allows up to 60 s for the explorer
        // to gain the item.
        card->Start();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return explorer->Tree()->topLevelItemCount() == before + 1; }, 60000));
        return Gui::NodeIdFromTreeItem(explorer->Tree()->topLevelItem(before));
    }
    // The bunny, 80 mm at most, standing on the middle of the tray; a frame shows it (picking
    // reads the scene of the last frame).
    uint32_t LoadBunny() {
        const uint32_t bunny = Load(TestData("bunny/bunny.obj"));
        const Eigen::Vector3f centre = TrayCentre();
        // The tray centre's x and y are passed; its z is the floor of the build volume.
        FitModel(bunny, 80.0f, centre.x(), centre.y());
        // Picking reads the scene of the last frame, so a frame is rendered here before any click.
        Frame();
        return bunny;
    }
    static Eigen::Vector3f TrayCentre() {
        const Base::BoundingBox<float, 3> volume =
            ControllerSingleton.ActivePrinterProfile().Tray().BuildVolume();
        // The centre of the build volume in x and y, at its lowest z. For example, a volume from
        // (0,0,0) to (200,150,180) gives (100,75,0).
        return {0.5f * (volume.min.x() + volume.max.x()), 0.5f * (volume.min.y() + volume.max.y()),
                volume.min.z()};
    }
    QImage Frame() {
        view->repaint();
        // repaint renders synchronously; the copy detaches the image from the view's frame buffer
        // so that later frames cannot change it.
        return view->FrameImage().copy();
    }
    void SaveWindow(const char* name) {
        QApplication::processEvents();
        window->grab().save(QString::fromStdString(ScreenshotFolder() / name));
    }
    void ClickAt(const QPointF& at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The press and release happen at the same point, so the view sees a click, not a drag.
        Click(*view, at, at, modifiers);
        QApplication::processEvents();
    }
    std::vector<uint32_t> Selection() const {
        // The ids come from the explorer, not from the view. Selection therefore checks that the
        // click travelled through to the scene explorer.
        const QVector<uint32_t>& ids = explorer->SelectedNodeIds();
        return std::vector<uint32_t>(ids.begin(), ids.end());
    }
    Eigen::Vector3f Pivot() const {
        // The gizmo position is converted component by component into an Eigen vector.
        const auto p = gizmo->Position();
        return {p[0], p[1], p[2]};
    }

    std::unique_ptr<Gui::ApplicationWindow> window;
    Gui::DesignTab* tab = nullptr;
    Gui::SceneExplorer* explorer = nullptr;
    Gui::DesignActions* actions = nullptr;
    TransformationGizmo* gizmo = nullptr;
    Gui::VulkanDesignViewWidget* view = nullptr;
    // Filled by the ObjectClickedOn connection made in SetUp, in the order the clicks arrive.
    std::vector<std::pair<uint32_t, Qt::KeyboardModifiers>> clicks;
};

TEST_F(MainWindowDesignView, ClicksSelectTheBunnyWithTheStyleSheetsOutlineAndDuplicatesShow) {
    const uint32_t bunny = LoadBunny();
    ASSERT_NE(bunny, 0u);
    const QImage plain = Frame();
    // At least 5% of the frame must be covered by the bunny for the later clicks on its centre to
    // be meaningful.
    EXPECT_GT(CoveredFraction(plain), 0.05);
    SaveWindow("design-window-bunny.png");

    // The click lands on the screen projection of the bunny's bounding-box centre.
    ClickAt(OnScreen(*view, BoxOf(bunny).Center()));
    EXPECT_EQ(Selection(), std::vector<uint32_t>{bunny});
    ASSERT_EQ(explorer->Tree()->selectedItems().size(), 1);
    EXPECT_EQ(Gui::NodeIdFromTreeItem(explorer->Tree()->selectedItems().first()), bunny);
    // Only the outline is new, in the style sheet's white.
    const QImage outlined = Frame();
    // Every pixel that differs between the two frames must be pure white, and there must be more
    // than 200 of them. For example, an outline of 340 changed pixels passes only if all 340 are
    // (255,255,255).
    int64_t changed = 0, white = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            if (plain.pixel(x, y) == outlined.pixel(x, y)) continue;
            ++changed;
            white += outlined.pixel(x, y) == qRgb(255, 255, 255);
        }
    }
    EXPECT_GT(changed, 200);
    EXPECT_EQ(white, changed);
    SaveWindow("design-window-bunny-selected.png");

    // A copy made with the explorer's shortcut, moved beside the original, shows and picks
    // (seen from above, so that neither hides the other).
    QTest::keySequence(window.get(), QKeySequence(QStringLiteral("Ctrl+D")));
    // Ctrl+D goes to the window, and the copy appears as the second top-level item.
    ASSERT_TRUE(QTest::qWaitFor([&] { return explorer->Tree()->topLevelItemCount() == 2; }, 5000));
    const uint32_t copy = Gui::NodeIdFromTreeItem(explorer->Tree()->topLevelItem(1));
    const Eigen::Vector3f centre = TrayCentre();
    // The copy is placed 90 mm beside the bunny along x, so the two do not overlap.
    FitModel(copy, 80.0f, centre.x() + 90.0f, centre.y());
    // The eye is 450 mm above the point halfway between the two models (x + 45), with y offset by
    // 1 mm, so the view looks almost straight down on both.
    view->SetCamera(Core::TrackballCamera(centre + Eigen::Vector3f(45.0f, -1.0f, 450.0f),
                                          centre + Eigen::Vector3f(45.0f, 0.0f, 0.0f)));
    Frame();
    SaveWindow("design-window-duplicate.png");
    ClickAt(OnScreen(*view, BoxOf(copy).Center()));
    EXPECT_EQ(Selection(), std::vector<uint32_t>{copy});

    // Empty space clears the selection; Ctrl held there is not handed on.
    struct Case {
        const char* name;
        Qt::KeyboardModifiers modifiers;
    };
    // Each case first selects the bunny again, then clicks 12 px in from the view's bottom-left
    // corner, where no model is drawn.
    for (const Case& c : {Case{"plain", Qt::NoModifier}, Case{"Ctrl", Qt::ControlModifier}}) {
        SCOPED_TRACE(c.name);
        ClickAt(OnScreen(*view, BoxOf(bunny).Center()));
        ASSERT_EQ(Selection(), std::vector<uint32_t>{bunny});
        ClickAt(QPointF(12.0, view->height() - 12.0), c.modifiers);
        ASSERT_FALSE(clicks.empty());
        // The view reports id 0 for empty space and drops the Ctrl modifier. Because of that, the
        // explorer clears the selection instead of treating the click as a Ctrl toggle.
        EXPECT_EQ(clicks.back().first, 0u);
        EXPECT_EQ(clicks.back().second, Qt::NoModifier);
        EXPECT_TRUE(Selection().empty());
        EXPECT_EQ(explorer->FocusedNodeId(), 0u);
    }
}

TEST_F(MainWindowDesignView, MoveDragReachesTheTransformEditorWithTheToolsLockedUntilTheRelease) {
    const uint32_t bunny = LoadBunny();
    ClickAt(OnScreen(*view, BoxOf(bunny).Center()));
    ASSERT_EQ(Selection(), std::vector<uint32_t>{bunny});
    // Triggering Move with a selection switches the gizmo to its translate handles, placed at the
    // model's world translation.
    actions->MoveAction()->trigger();
    ASSERT_EQ(gizmo->RenderMode(), TransformationGizmo::Translate);
    const Eigen::Vector3f pivot = Pivot();
    EXPECT_TRUE(pivot.isApprox(WorldOf(bunny).translation(), 1e-4f));

    // 500 mm in front of the pivot, looking along +y: the X bar lies horizontally on screen.
    view->SetCamera(Core::TrackballCamera(pivot - Eigen::Vector3f(0.0f, 500.0f, 0.0f), pivot));
    Frame();
    SaveWindow("design-window-gizmo.png");

    // The spin box is found by object name, so renaming the widget breaks this lookup.
    auto* locationX = tab->findChild<QDoubleSpinBox*>(
        QStringLiteral("TransformComponentWidgetXLocationSpinBox"));
    ASSERT_NE(locationX, nullptr);
    const float before = WorldOf(bunny).translation().x();
    EXPECT_NEAR(locationX->value(), before, 0.01);

    // The grab point is 60 mm along +x from the pivot, on the X bar, and the release is 100 px to
    // its right. The expected move of 50 mm ±0.5 means 100 px covers 50 mm at this distance.
    const QPointF grab = OnScreen(*view, pivot + Eigen::Vector3f(60.0f, 0.0f, 0.0f));
    const QPointF release = grab + QPointF(100.0, 0.0);
    SendMouse(*view, QEvent::MouseButtonPress, grab, Qt::RightButton, Qt::RightButton);
    // The drag uses the right button. The gizmo must report an interaction right after the press,
    // which proves the press hit a handle.
    ASSERT_TRUE(gizmo->IsInteracting());
    // Five moves of 20 px each (step × 100 / 5) reach the release point, so the model is updated
    // part-way through the drag.
    for (int step = 1; step <= 5; ++step)
        SendMouse(*view, QEvent::MouseMove, grab + (release - grab) * step / 5, Qt::NoButton,
                  Qt::RightButton);
    // Locked: only the chosen tool stays; arrange is off.
    for (QAction* other : {actions->SelectAction(), actions->RotateAction(),
                           actions->ScaleAction(), actions->ArrangeAction()}) {
        SCOPED_TRACE(other->objectName().toStdString());
        EXPECT_FALSE(other->isEnabled());
    }
    EXPECT_TRUE(actions->MoveAction()->isChecked());
    const float during = WorldOf(bunny).translation().x();
    // While the button is still down, the model has already moved and the spin box follows its x
    // location.
    EXPECT_NEAR(during - before, 50.0f, 0.5f);
    EXPECT_NEAR(locationX->value(), during, 0.01);
    SendMouse(*view, QEvent::MouseButtonRelease, release, Qt::RightButton, Qt::NoButton);

    EXPECT_FALSE(gizmo->IsInteracting());
    // After the release every tool in the group is enabled and checkable again.
    for (QAction* tool : actions->ToolGroup()->actions()) {
        SCOPED_TRACE(tool->objectName().toStdString());
        EXPECT_TRUE(tool->isEnabled());
        EXPECT_TRUE(tool->isCheckable());
    }
    EXPECT_TRUE(actions->ArrangeAction()->isEnabled());
    // The gizmo's pivot followed the model by the same 50 mm.
    EXPECT_NEAR(Pivot().x() - pivot.x(), 50.0f, 0.5f);
    EXPECT_NEAR(locationX->value(), WorldOf(bunny).translation().x(), 0.01);
}

TEST_F(MainWindowDesignView, AnImportedSelectionShowsOnlyTheTranslateHandles) {
    const fs::path folder = GuiTest::MakeTemporaryDirectory();
    DesignTest::WriteBoxStl(folder / "Slab.stl", 30, 30, 10);
    const uint32_t slab = Load(folder / "Slab.stl");
    {
        SceneGraph::MutableSceneGraph edit = Master().Edit();
        // Setting the imported flag on the loaded slab marks it as a model that cannot be rotated
        // or scaled.
        edit.EditNode(slab).EditComponent<Voxelization::VoxelGridsComponent>().imported = true;
        Master().Commit(edit);
    }
    struct Case {
        QAction* tool;
        int renderMode;
    };
    // For each tool, the selection is cleared, the tool is chosen, and only then is the slab
    // selected. The gizmo mode is therefore set by the selection arriving under an active tool:
    // translate for Move, none for Rotate and Scale.
    for (const Case& c : {Case{actions->MoveAction(), TransformationGizmo::Translate},
                          Case{actions->RotateAction(), TransformationGizmo::None},
                          Case{actions->ScaleAction(), TransformationGizmo::None}}) {
        SCOPED_TRACE(c.tool->objectName().toStdString());
        explorer->Tree()->clearSelection();
        c.tool->trigger();
        explorer->Tree()->topLevelItem(0)->setSelected(true);
        ASSERT_EQ(Selection(), std::vector<uint32_t>{slab});
        EXPECT_EQ(gizmo->RenderMode(), c.renderMode);
        EXPECT_FALSE(actions->RotateAction()->isEnabled());
        EXPECT_FALSE(actions->ScaleAction()->isEnabled());
    }
    fs::remove_all(folder);
}

// F targets the selection's box centre and T the tray centre. The first P switches to
// orthographic, D resets eye and target to the default tray camera, and the second P switches back
// to perspective. The order matters because P toggles.
TEST_F(MainWindowDesignView, ViewToolBarShortcutsFocusResetAndSwitchTheProjection) {
    const uint32_t bunny = LoadBunny();
    ClickAt(OnScreen(*view, BoxOf(bunny).Center()));
    ASSERT_EQ(Selection(), std::vector<uint32_t>{bunny});
    const Eigen::Vector3f trayCentre = TrayCentre();
    const Core::TrackballCamera standard = Gui::DefaultTrayCamera();
    struct Case {
        const char* keys;
        std::function<void(const Core::TrackballCamera&)> check;
    };
    const Case cases[] = {
        {"F",
         [&](const Core::TrackballCamera& camera) {
             EXPECT_TRUE(camera.Target().isApprox(BoxOf(bunny).Center(), 1e-3f));
         }},
        {"T",
         [&](const Core::TrackballCamera& camera) {
             EXPECT_TRUE(camera.Target().isApprox(trayCentre, 1e-3f));
         }},
        {"P", [&](const Core::TrackballCamera& camera) { EXPECT_FALSE(camera.IsPerspective()); }},
        {"D",
         [&](const Core::TrackballCamera& camera) {
             EXPECT_TRUE(camera.Eye().isApprox(standard.Eye(), 1e-3f));
             EXPECT_TRUE(camera.Target().isApprox(standard.Target(), 1e-3f));
             EXPECT_FALSE(camera.IsPerspective());  // the reset keeps the projection
         }},
        {"P", [&](const Core::TrackballCamera& camera) { EXPECT_TRUE(camera.IsPerspective()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Rotating first puts the camera somewhere each command must change, so the repainted
        // frame differs from the copy taken next.
        view->ViewCamera().Rotate(40.0f, 15.0f);
        const QImage before = view->FrameImage().copy();
        QTest::keySequence(window.get(), QKeySequence(QString::fromLatin1(c.keys)));
        QApplication::processEvents();
        c.check(view->Camera());
        EXPECT_NE(view->FrameImage(), before);  // the command repainted
    }
}

}  // namespace
