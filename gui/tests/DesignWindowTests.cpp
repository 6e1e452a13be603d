// The design tab in the real main window: drops, loads, the explorer's shortcuts and the tools.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QImage>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <functional>

#include "DesignTestSupport.h"
#include "components/BBoxComponent.h"
#include "components/TransformHandler.h"
#include "gui/design/DesignActions.h"
#include "gui/design/DesignTab.h"
#include "gui/design/DesignViews.h"
#include "gui/design/LoadDialog.h"
#include "gui/design/SceneExplorer.h"
#include "gui/design/SceneExplorerTreeWidget.h"
#include "gui/kit/FileDialogs.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/window/ApplicationWindow.h"

namespace {

using DesignTest::Master;
using NodeId = SceneGraph::NodeId;

// Runs the handler on the next modal dialog (from the event loop, once it is shown).
void OnNextModal(std::function<void(QWidget*)> handler) {
    // After 10 ms it looks for an active modal widget. If there is none, it schedules itself
    // again, so the handler runs once the dialog opened by the next step is showing.
    QTimer::singleShot(10, [handler] {
        if (QWidget* modal = QApplication::activeModalWidget())
            handler(modal);
        else
            OnNextModal(handler);
    });
}

// `assemble` chooses the radio button and `ok` chooses Ok or Cancel. When `shownBoxes` is given,
// it collects the object names of the visible group boxes.
void AnswerLoadDialog(bool assemble, bool ok = true, QStringList* shownBoxes = nullptr) {
    OnNextModal([=](QWidget* dialog) {
        if (shownBoxes != nullptr)
            for (QGroupBox* box : dialog->findChildren<QGroupBox*>())
                if (box->isVisible()) shownBoxes->append(box->objectName());
        // The radio button is only set when it is visible. With a single file only the unit box
        // shows, so the choice is then left alone.
        if (auto* button = dialog->findChild<QRadioButton*>(assemble ? QStringLiteral("LoadDialogLoadAsAssemblyButton")
                                                                      : QStringLiteral("LoadDialogLoadAsIndividualModelsButton"));
            button != nullptr && button->isVisible())
            button->setChecked(true);
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
}

class DesignWindowTest : public testing::Test {
protected:
    // The scene is emptied and a temporary folder made for the STL files before the window opens,
    // so each test starts with an empty explorer.
    void SetUp() override {
        DesignTest::EnsureController();
        DesignTest::ClearScene();
        folder = GuiTest::MakeTemporaryDirectory();
        window = std::make_unique<Gui::ApplicationWindow>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        // The result is ignored here. The shortcut test checks the active window itself and skips
        // if it is not.
        static_cast<void>(QTest::qWaitForWindowActive(window.get()));  // the shortcut tests say so if not
        tab = Gui::DesignTabInstance;
        explorer = tab->Explorer();
        // These static load-dialog choices outlive a window, so each test resets them: index 1 and
        // individual models.
        Gui::LoadDialog::lengthUnitIndex_ = 1;
        Gui::LoadDialog::loadAsAssembly_ = false;
    }
    void TearDown() override {
        // The file dialog handler is cleared before the window goes, so a later test does not get
        // this test's answers.
        Gui::SetFileDialogHandler({});
        window.reset();
        Gui::ClearInstancePointers();
        std::filesystem::remove_all(folder);
    }

    // Writes a cube of the given edge length into the test folder and returns its path for drops
    // or file dialogs.
    QString Stl(const char* name, float size = 10) {
        const std::filesystem::path file = folder / name;
        DesignTest::WriteBoxStl(file, size, size, size);
        return QString::fromStdString(file.string());
    }

    void Drop(const QStringList& files) {
        // Both events are built on the stack and read this mime data without taking it over, so it
        // is deleted here after the drop.
        auto* mime = new QMimeData;
        QList<QUrl> urls;
        for (const QString& file : files) urls.append(QUrl::fromLocalFile(file));
        mime->setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tab, &enter);
        // As in a real drag, the drop is only sent when the tab accepted the enter event.
        if (enter.isAccepted()) {
            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(tab, &drop);
        }
        delete mime;
    }

    // Waits up to 20 s for loading jobs to bring the explorer's top-level count to exactly
    // `count`.
    bool WaitForTopLevel(int count) {
        return QTest::qWaitFor([&] { return explorer->Tree()->topLevelItemCount() == count; }, 20000);
    }

    std::vector<std::string> TopLevelNames() const {
        std::vector<std::string> names;
        for (int i = 0; i < explorer->Tree()->topLevelItemCount(); ++i)
            names.push_back(explorer->Tree()->topLevelItem(i)->text(0).toStdString());
        return names;
    }

    // Finds actions by object name anywhere under the window, so renaming an action breaks this
    // lookup.
    QAction* Action(const char* name) const { return window->findChild<QAction*>(QString::fromLatin1(name)); }

    std::filesystem::path folder;
    std::unique_ptr<Gui::ApplicationWindow> window;
    Gui::DesignTab* tab = nullptr;
    Gui::SceneExplorer* explorer = nullptr;
};

TEST_F(DesignWindowTest, DroppedFilesOpenTheLoadDialogAndLoadAsChosen) {
    QStringList shown;
    // Two files make the dialog show two group boxes. Choosing assembly gives one top-level item
    // with two children, and the choice is remembered in loadAsAssembly_.
    AnswerLoadDialog(true, true, &shown);
    Drop({Stl("A.stl"), Stl("B.stl")});
    ASSERT_TRUE(WaitForTopLevel(1));
    EXPECT_EQ(shown.size(), 2);
    QTreeWidgetItem* assembly = explorer->Tree()->topLevelItem(0);
    EXPECT_EQ(assembly->childCount(), 2);
    EXPECT_TRUE(Gui::LoadDialog::loadAsAssembly_);

    AnswerLoadDialog(false);
    Drop({Stl("C.stl"), Stl("D.stl")});
    // Loading as individual models adds both files as top-level items: 1 + 2 = 3.
    ASSERT_TRUE(WaitForTopLevel(3));

    shown.clear();
    AnswerLoadDialog(false, true, &shown);
    Drop({Stl("E.stl")});
    ASSERT_TRUE(WaitForTopLevel(4));
    // A single file shows only the length-unit box. Answering "individual" stores false again.
    EXPECT_EQ(shown, QStringList{QStringLiteral("LoadDialogLengthUnitGroupBox")});
    EXPECT_FALSE(Gui::LoadDialog::loadAsAssembly_);

    const QString text = QString::fromStdString((folder / "notes.txt").string());
    // A drop that includes a file of another type loads nothing, not even F.stl. The status bar
    // names the accepted types and the count stays 4.
    Drop({Stl("F.stl"), text});
    QApplication::processEvents();
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QStringLiteral("Only OBJ (*.obj), STL (*.stl) or 3MF (*.3mf) files can be loaded as models!"));
    EXPECT_EQ(explorer->Tree()->topLevelItemCount(), 4);
}

TEST_F(DesignWindowTest, ThreeLoadsOfOneFileGetNumberedNames) {
    const QString part = Stl("Part.stl");
    // The file dialog is answered in code with the same path on each of the three loads.
    Gui::SetFileDialogHandler([part](const Gui::FileDialogRequest&) { return QStringList{part}; });
    for (int i = 1; i <= 3; ++i) {
        AnswerLoadDialog(false);
        Action("ActionLoadModels")->trigger();
        ASSERT_TRUE(WaitForTopLevel(i));
    }
    // Loading one file repeatedly numbers the later copies from _001.
    EXPECT_EQ(TopLevelNames(), (std::vector<std::string>{"Part", "Part_001", "Part_002"}));
    // The actions remember the folder of the last loaded model.
    EXPECT_EQ(tab->Actions()->ModelsFolder(), QString::fromStdString(folder.string()));
}

TEST_F(DesignWindowTest, ShortcutsEditTheSelectionInOneCommitEach) {
    const QString part = Stl("Part.stl");
    Gui::SetFileDialogHandler([part](const Gui::FileDialogRequest&) { return QStringList{part}; });
    for (int i = 1; i <= 2; ++i) {
        AnswerLoadDialog(false);
        Action("ActionLoadModels")->trigger();
        ASSERT_TRUE(WaitForTopLevel(i));
    }
    // The shortcuts below only reach an active window, so the test skips rather than fail on a
    // window that is not active.
    if (QApplication::activeWindow() != window.get()) GTEST_SKIP() << "shortcuts need an active window";
    auto press = [&](const char* keys) {
        QTest::keySequence(window.get(), QKeySequence(QString::fromLatin1(keys)));
        QApplication::processEvents();
    };
    // The snapshot's version counts commits to the master graph, so the difference tells how many
    // commits a shortcut made.
    auto commits = [] { return DesignTest::Snapshot().Version(); };
    Gui::SceneExplorerTreeWidget* tree = explorer->Tree();
    tree->topLevelItem(0)->setSelected(true);
    std::uint32_t before = commits();
    press("Ctrl+D");
    EXPECT_EQ(TopLevelNames(), (std::vector<std::string>{"Part", "Part_001", "Part_002"}));
    EXPECT_EQ(commits(), before + 2);  // the copy, then its new name
    tree->clearSelection();
    tree->topLevelItem(0)->setSelected(true);
    tree->topLevelItem(1)->setSelected(true);
    before = commits();
    press("Ctrl+G");
    EXPECT_EQ(commits(), before + 2);  // the assembly (plus the selection's flags)
    EXPECT_EQ(TopLevelNames(), (std::vector<std::string>{"Assembly", "Part_002"}));
    // Ungrouping the assembly puts its two parts back at the top level, ahead of Part_002.
    press("Ctrl+Shift+G");
    EXPECT_EQ(TopLevelNames(), (std::vector<std::string>{"Part", "Part_001", "Part_002"}));
    tree->clearSelection();
    tree->topLevelItem(2)->setSelected(true);
    // Delete asks for confirmation, so the answer is queued before the key is pressed.
    GuiTest::AnswerNextMessageBox(QMessageBox::Yes);
    press("Del");
    EXPECT_EQ(TopLevelNames(), (std::vector<std::string>{"Part", "Part_001"}));
    // The tools: "R" scales, "Ctrl+R" deletes.
    press("R");
    EXPECT_TRUE(tab->Actions()->ScaleAction()->isChecked());
}

TEST_F(DesignWindowTest, ArrangeBringsObjectsOntoTheTray) {
    {
        SceneGraph::ImmutableSceneGraph snapshot = DesignTest::Snapshot();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        Master().Commit(edit);
    }
    std::vector<NodeId> ids;
    for (int i = 0; i < 3; ++i) {
        // Each model is loaded through the controller directly and added to the explorer by hand,
        // without a dialog.
        const NodeId id = DesignTest::LoadModelFile(Stl("Part.stl", 20).toStdString());
        explorer->AddTopLevelNode(id);
        ids.push_back(id);
    }
    {
        SceneGraph::ImmutableSceneGraph snapshot = DesignTest::Snapshot();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        // All three models are moved to the same position, (1000, −800, 0), in a single commit.
        for (NodeId id : ids)
            Component::ModelOrAssemblyTransformHandler(edit.EditNode(id), snapshot, edit).SetPosition({1000, -800, 0});
        Master().Commit(edit);
    }
    // After Arrange, every model must be flagged inside the tray and its box must lie within the
    // build volume, with 1e-3 tolerance at each face.
    tab->Actions()->ArrangeAction()->trigger();
    const SceneGraph::ImmutableSceneGraph snapshot = DesignTest::Snapshot();
    const Base::BoundingBox<float, 3> volume = ControllerSingleton.ActivePrinterProfile().Tray().BuildVolume();
    for (NodeId id : ids) {
        const auto* bbox = snapshot.NodeById(id)->GetComponent<Component::BBoxComponent>();
        EXPECT_TRUE(bbox->isInTrayBounds);
        EXPECT_TRUE((bbox->box.min.array() >= volume.min.array() - 1e-3f).all());
        EXPECT_TRUE((bbox->box.max.array() <= volume.max.array() + 1e-3f).all());
    }
}

TEST_F(DesignWindowTest, ToolStatesFollowTheSelectionAndTheGizmo) {
    Gui::DesignActions* actions = tab->Actions();
    const NodeId plain = DesignTest::LoadModelFile(Stl("Part.stl").toStdString());
    const NodeId imported = DesignTest::LoadModelFile(Stl("Imported.stl").toStdString());
    {
        SceneGraph::ImmutableSceneGraph snapshot = DesignTest::Snapshot();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        // The imported flag is what makes rotation and scaling unavailable for this model.
        edit.EditNode(imported).EditComponent<Voxelization::VoxelGridsComponent>().imported = true;
        Master().Commit(edit);
    }
    explorer->AddTopLevelNode(plain);
    explorer->AddTopLevelNode(imported);
    auto select = [&](NodeId id) {
        explorer->Tree()->clearSelection();
        for (int i = 0; i < explorer->Tree()->topLevelItemCount(); ++i)
            if (Gui::NodeIdFromTreeItem(explorer->Tree()->topLevelItem(i)) == id)
                explorer->Tree()->topLevelItem(i)->setSelected(true);
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool move, rotate, scale, arrangeEnabled;
    };
    // The cases run in order and share state. "frozen" leaves the plain model frozen until "frozen
    // elsewhere" unfreezes it; there the imported model is frozen while the plain one is selected,
    // which keeps the tools but turns Arrange off.
    const Case cases[] = {
        {"plain", [&] { select(plain); }, true, true, true, true},
        {"imported", [&] { select(imported); }, true, false, false, true},
        {"frozen", [&] { select(plain); explorer->FreezeItemsForJob(false); }, false, false, false, false},
        {"frozen elsewhere",
         [&] { explorer->UnfreezeItems(); select(imported); explorer->FreezeSelection(); select(plain); },
         true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(actions->MoveAction()->isEnabled(), c.move);
        EXPECT_EQ(actions->RotateAction()->isEnabled(), c.rotate);
        EXPECT_EQ(actions->ScaleAction()->isEnabled(), c.scale);
        EXPECT_EQ(actions->ArrangeAction()->isEnabled(), c.arrangeEnabled);
        EXPECT_TRUE(actions->SelectAction()->isEnabled());
    }
    explorer->UnfreezeItems();
    select(imported);
    EXPECT_TRUE(actions->RotateAction()->toolTip().contains(QStringLiteral("Rotation is impossible")));
    // During a gizmo drag only the checked tool stays.
    select(plain);
    actions->MoveAction()->trigger();
    // The slots are called by name, as the gizmo's signals would call them. Only the checked tool,
    // Move, stays enabled until the release.
    QMetaObject::invokeMethod(actions, "onGizmoInteractionStarted");
    EXPECT_FALSE(actions->SelectAction()->isEnabled());
    EXPECT_TRUE(actions->MoveAction()->isEnabled());
    EXPECT_FALSE(actions->ArrangeAction()->isEnabled());
    QMetaObject::invokeMethod(actions, "onGizmoReleased");
    EXPECT_TRUE(actions->SelectAction()->isEnabled());
    EXPECT_TRUE(actions->RotateAction()->isEnabled());
}

TEST_F(DesignWindowTest, OptimizeWithoutAJobGivesBackWhatItTook) {
    Gui::DesignActions* actions = tab->Actions();
    // With no selection, Optimize starts disabled. It is forced on here to reach the path where no
    // job is started.
    EXPECT_FALSE(actions->OptimizeAction()->isEnabled());
    const NodeId plain = DesignTest::LoadModelFile(Stl("Part.stl").toStdString());
    explorer->AddTopLevelNode(plain);
    explorer->Tree()->topLevelItem(0)->setSelected(true);
    actions->OptimizeAction()->setEnabled(true);  // as if its rule held
    actions->OptimizeAction()->trigger();
    // With no job, the selection must be unfrozen again, the long-running actions re-enabled and
    // no status message left behind.
    EXPECT_FALSE(explorer->HasFrozenItems());
    EXPECT_TRUE(window->LongRunningActionsEnabled());
    EXPECT_TRUE(window->statusBar()->currentMessage().isEmpty());
}

TEST_F(DesignWindowTest, StoredLoadChoicesRestoreAndOutOfRangeUnitsCountAsMillimetres) {
    struct Case {
        QVariant stored;
        int expected;
    };
    // A stored 3 is kept. Out-of-range values (9, −1) fall back to index 1, and with no stored
    // value the preset 5 stays untouched.
    for (const Case& c : {Case{3, 3}, Case{9, 1}, Case{-1, 1}, Case{QVariant(), 5}}) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        Gui::LoadDialog::lengthUnitIndex_ = 5;
        // A fresh INI file in the test folder, cleared on each pass, so only this case's value is
        // present.
        QSettings settings(QString::fromStdString((folder / "layout.ini").string()), QSettings::IniFormat);
        settings.clear();
        if (c.stored.isValid()) settings.setValue(QStringLiteral("Actions/loadDialogLengthUnitIndex"), c.stored);
        tab->Actions()->RestoreUiState(settings);
        EXPECT_EQ(Gui::LoadDialog::lengthUnitIndex_, c.expected);
    }
}

TEST_F(DesignWindowTest, CentralWidgetShowsTheSingleLayoutAndKeepsItsCamera) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->CentralWidget()->StackedWidget()->count() == 1; }, 5000));
    EXPECT_TRUE(tab->Actions()->LayoutSingleAction()->isChecked());
    Core::TrackballCamera* camera = tab->CentralWidget()->Camera();
    camera->Rotate(30, 10);
    const Eigen::Vector3f eye = camera->Eye();
    // A spontaneous hide (minimise) takes the layout out; the camera stays answerable.
    QHideEvent hide;
    // The hide event is marked spontaneous, as the window system marks one for minimising. The
    // central widget then removes its layout, leaving the stack empty.
    QSpontaneKeyEvent::setSpontaneous(&hide);
    qApp->notify(tab->CentralWidget(), &hide);  // sendEvent would clear the spontaneous mark
    EXPECT_EQ(tab->CentralWidget()->StackedWidget()->count(), 0);
    EXPECT_TRUE(tab->CentralWidget()->Camera()->Eye().isApprox(eye));
    // A repaint puts the layout back, and the camera kept through the hide still has the rotated
    // eye.
    tab->CentralWidget()->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->CentralWidget()->StackedWidget()->count() == 1; }, 5000));
    EXPECT_TRUE(tab->CentralWidget()->Camera()->Eye().isApprox(eye));
}

// Pictures for a person to look at: the window after loading two models, and the load dialog.
TEST_F(DesignWindowTest, ScreenshotsOfTheLoadedWindowAndTheLoadDialog) {
    const QString shots = QStringLiteral(LUMETRA_BINARY_DIR "/screenshots");
    QDir().mkpath(shots);
    QImage dialogImage;
    // The dialog is grabbed after an event pass, so it is drawn, then accepted with the choices
    // from SetUp. Individual models give two top-level items.
    OnNextModal([&](QWidget* dialog) {
        QApplication::processEvents();
        dialogImage = dialog->grab().toImage();
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    Drop({Stl("Bracket.stl", 30), Stl("Cube.stl", 20)});
    ASSERT_TRUE(WaitForTopLevel(2));
    ASSERT_FALSE(dialogImage.isNull());
    dialogImage.save(shots + QStringLiteral("/load-dialog.png"));
    // Selecting the second model puts a selection into the window picture.
    explorer->Tree()->topLevelItem(1)->setSelected(true);
    QApplication::processEvents();
    const QImage windowImage = window->grab().toImage();
    EXPECT_FALSE(windowImage.isNull());
    windowImage.save(shots + QStringLiteral("/design-window.png"));
}

}  // namespace
