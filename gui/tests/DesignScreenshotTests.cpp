// Pictures of the design workspace's pieces for a person to look at (written below the build
// folder); each test also checks that its picture is not blank.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <filesystem>

#include "DesignTestSupport.h"
#include "core/Camera.h"
#include "gui/design/Compass.h"
#include "gui/design/SceneExplorer.h"
#include "gui/design/SceneExplorerTreeWidget.h"
#include "gui/kit/SpectrumWidgets.h"

namespace {

// The folder sits below the build directory named by LUMETRA_BINARY_DIR. mkpath creates it and any
// missing parents, and succeeds if it already exists, so the tests can save in any order. For
// example, "compass" becomes <build>/screenshots/compass.png.
QString ShotPath(const char* name) {
    const QString folder = QStringLiteral(LUMETRA_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
}

// More than one colour: the widget drew something.
bool HasContent(const QImage& image) {
    // Every pixel is compared with the top-left one, stepping two rows and two columns at a time.
    // On the 120×120 compass grab that is 60×60 = 3600 checks. A picture in one single colour
    // gives false.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (image.pixel(x, y) != first) return true;
    return false;
}

TEST(DesignScreenshots, Compass) {
    GuiTest::SharedApplication();
    // The eye is off every axis and aims at the origin, so the compass is drawn for a tilted view.
    auto camera = std::make_shared<Core::TrackballCamera>(Eigen::Vector3f(-100, -150, 120), Eigen::Vector3f(0, 0, 0));
    QWidget backdrop;
    // A plain white backdrop gives HasContent one colour that the compass's drawing must differ
    // from. The compass is its child, placed at the top-left corner.
    backdrop.setStyleSheet(QStringLiteral("background: white;"));
    backdrop.resize(120, 120);
    Gui::Compass compass(camera, &backdrop);
    compass.move(0, 0);
    backdrop.show();
    // This lets the show and paint events run before the grab. Without it the picture can be
    // empty.
    QApplication::processEvents();
    const QImage image = backdrop.grab().toImage();
    EXPECT_TRUE(HasContent(image));
    image.save(ShotPath("compass"));
}

TEST(DesignScreenshots, ExplorerContextMenu) {
    // The scene is emptied first, so the two models added below are top-level items 0 and 1.
    DesignTest::ClearScene();
    {
        SceneGraph::MutableSceneGraph edit = DesignTest::Master().Edit();
        DesignTest::AddModel(edit, edit.RootId(), {"Part"});
        DesignTest::AddModel(edit, edit.RootId(), {"Part_001"});
        // The commit publishes the edit to the master scene graph, which
        // RegenerateOnMasterSceneGraphChanged reads to build the tree.
        DesignTest::Master().Commit(edit);
    }
    Gui::SceneExplorer explorer;
    explorer.ConnectSignals();
    explorer.SetTexts();
    explorer.RegenerateOnMasterSceneGraphChanged();
    // Both items are selected, so the context menu is built for a selection of two.
    explorer.Tree()->topLevelItem(0)->setSelected(true);
    explorer.Tree()->topLevelItem(1)->setSelected(true);
    explorer.resize(360, 240);
    explorer.show();
    QApplication::processEvents();
    explorer.grab().save(ShotPath("explorer"));
    QMenu* menu = explorer.ContextMenu();
    // The popup is laid out by the event pass that follows. The menu is hidden after the grab so
    // it does not stay open.
    menu->popup(QPoint(0, 0));
    QApplication::processEvents();
    const QImage image = menu->grab().toImage();
    menu->hide();
    EXPECT_TRUE(HasContent(image));
    image.save(ShotPath("explorer-context-menu"));
}

}  // namespace
