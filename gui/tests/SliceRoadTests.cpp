/*
 * Runs the slice action end to end inside a full application window. It installs a copy of a
 * printer profile under its own id, gives it the colour table's resins, loads a box model and
 * stores ratios 1 and 3 on it. It then triggers slicing, waits for the job to finish and checks
 * the export action, the status text, the sliced count, the layer count and the consumption per
 * material. Afterwards it clears the instance pointers and the scene, selects the previous profile
 * again and deletes the copy.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <memory>

#include "SliceTestSupport.h"
#include "base/Job.h"
#include "gui/jobs/ProgressTracker.h"
#include "gui/slice/MaterialConsumption.h"
#include "gui/slice/SliceActions.h"
#include "gui/slice/SliceSidePanel.h"
#include "gui/slice/SliceTab.h"
#include "gui/window/ApplicationWindow.h"
#include "gui/window/Workspaces.h"

namespace {

// The slice action on the real launchers, controller and slicing job: a 10 mm cube with Cyan 1
// and Magenta 3 on the SL1 tray with the colour table's resins.
TEST(SliceRoad, ASlicedCubeShowsItsConsumptionPerMaterial) {
    // The controller must exist before the scene can be cleared.
    SliceTest::EnsureController();
    SliceTest::ClearScene();
    const std::string sl1 = "173a6a37-462f-445f-a07c-5d5184fda108";
    const Materials::MaterialList resins =
        ControllerSingleton.GetPrinterProfileTemplateByUUID("9b35e1a4-e3a0-4829-935e-88a09db20568")
            ->MaterialConfig().materials;
    // The previous profile is kept so it can be selected again at the end.
    const std::string previous = ControllerSingleton.ActivePrinterProfile().UUID();
    // The template is copied and given a new id, so the copy can be deleted afterwards without
    // touching the template.
    Printer::Profile profile(*ControllerSingleton.GetPrinterProfileTemplateByUUID(sl1));
    profile.SetUUID("slice-road-sl1");
    ControllerSingleton.AddPrinterProfile(profile);
    ASSERT_TRUE(ControllerSingleton.SelectActivePrinterProfile("slice-road-sl1"));
    ControllerSingleton.ActivePrinterProfile().SetMaterials(resins);

    Controller::LoadModelOutput output;
    Base::Job load = ControllerSingleton.LoadModel(
        {std::filesystem::path(LUMETRA_ASSIMP_MODELS_DIR) / "OBJ" / "box.obj", Base::LengthUnitType::CM},
        output, {}, {}, {});
    // Runs the load job synchronously, before the ratios are set.
    load.Run();
    ASSERT_EQ(load.GetStatus(), Base::JobStatus::Completed) << load.GetMessage();
    // The vector has one entry per resin, and only the first two are set, in a 1:3 split.
    Eigen::VectorXd ratios = Eigen::VectorXd::Zero(Eigen::Index(resins.size()));
    ratios[0] = 1;
    ratios[1] = 3;
    SliceTest::SetRatios(output.nodeId, ratios);

    {
        Gui::ApplicationWindow window;
        Gui::SliceTab* tab = Gui::SliceTabInstance;
        QSignalSpy finished(Gui::ProgressTrackerInstance, &Gui::ProgressTracker::JobFinished);
        tab->Actions()->SliceAction()->trigger();
        // Export stays disabled while the slice job runs.
        EXPECT_FALSE(tab->Actions()->ExportAction()->isEnabled());
        // Waits up to 300 seconds for the job. Processing events afterwards lets the queued
        // handlers update the actions and the status bar.
        ASSERT_TRUE(finished.wait(300000));
        QCoreApplication::processEvents();
        EXPECT_TRUE(tab->Actions()->ExportAction()->isEnabled());
        EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Slicing finished!"));

        tab->FullRefresh();
        EXPECT_EQ(tab->SidePanel()->SlicedObjectsCountLabel()->text(), QStringLiteral("1/1"));
        EXPECT_EQ(tab->SidePanel()->SlicedObjectsCountLabel()->styleSheet(), QStringLiteral("color: green;"));
        EXPECT_GE(tab->LayerSlider()->Maximum(), 200);  // 10 mm in 0.05 mm layers
        const auto& rows = tab->SidePanel()->Consumption()->Rows();
        ASSERT_EQ(rows.size(), int(resins.size()));
        const auto millilitres = [&](int row) {
            const QString text = rows[row]->ValueLabel()->text();
            EXPECT_TRUE(text.endsWith(QStringLiteral(" ml"))) << text.toStdString();
            return text.chopped(3).toDouble();
        };
        // The loaded cube holds about 1 ml, so the 1:3 split should give 0.25 ml and 0.75 ml,
        // within a 3 % tolerance.
        EXPECT_NEAR(millilitres(0), 0.25, 0.25 * 0.03);
        EXPECT_NEAR(millilitres(1), 0.75, 0.75 * 0.03);
        // Resins with a zero ratio show a dash.
        for (int row = 2; row < rows.size(); ++row)
            EXPECT_EQ(rows[row]->ValueLabel()->text(), QStringLiteral("-")) << row;
        EXPECT_TRUE(tab->SidePanel()->Consumption()->HintLabel()->isHidden());

        // On an X server: the tab on its own at three layers, for looking at.
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            QWidget* owner = tab->parentWidget();
            // The tab is detached from its owner so it can be shown alone, and it is put back
            // after the grabs.
            tab->setParent(nullptr);
            tab->resize(1280, 800);
            tab->show();
            QCoreApplication::processEvents();
            tab->FullRefresh();
            // Images are saved only when SLICE_SCREENSHOTS names a folder.
            const QString folder = QString::fromLocal8Bit(qgetenv("SLICE_SCREENSHOTS"));
            // Shows the first layer, the middle layer and the last layer.
            for (int layer : {1, tab->LayerSlider()->Maximum() / 2, tab->LayerSlider()->Maximum()}) {
                tab->LayerSlider()->setValue(layer);
                QCoreApplication::processEvents();
                if (!folder.isEmpty())
                    tab->grab().save(folder + QStringLiteral("/slice-layer-%1.png").arg(layer));
            }
            tab->hide();
            tab->setParent(owner);
        }
    }
    // The global instance pointers are cleared once the window has been destroyed.
    Gui::ClearInstancePointers();
    Gui::ApplicationTabWidgetInstance = nullptr;
    SliceTest::ClearScene();
    ControllerSingleton.SelectActivePrinterProfile(previous);
    ControllerSingleton.DeletePrinterProfile("slice-road-sl1");
}

}  // namespace
