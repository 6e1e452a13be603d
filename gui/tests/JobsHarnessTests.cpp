// Jobs launched from the GUI against the real controller, with the main window offscreen and the
// viewport renderer on the CPU driver: load, slice and export with their cards and end reports,
// failures and cancels, saving and opening projects through the File actions, the clean-up of
// failed exports and saves, and the upload cancelled by a printer disconnect.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QImage>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidgetItem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <tuple>

#include "JobsTestSupport.h"
#include "components/GuiComponent.h"
#include "components/VoxelGridStatus.h"
#include "gui/design/SceneExplorer.h"
#include "gui/design/SceneExplorerTreeWidget.h"
#include "gui/jobs/LongRunningJobs.h"
#include "gui/jobs/ProgressTracker.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/jobs/TrackingWidget.h"
#include "gui/jobs/TrackingWidgetKinds.h"
#include "gui/jobs/WorkspaceHooks.h"
#include "gui/kit/FileDialogs.h"
#include "gui/kit/Globals.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/window/ApplicationWindow.h"
#include "gui/window/CommonActions.h"
#include "gui/window/Workspaces.h"
#include "threemf/tests/HostilePackages.h"
#include "voxelization/tests/GcvfStackWriter.h"

namespace {

namespace fs = std::filesystem;

using GuiTest::BoxRecorder;

// Receives the URLs the desktop services would open.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // Each URL handed to Open, in arrival order.
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls the handler by the slot name given, "Open", so this must stay a slot
    // with that name and a QUrl parameter.
    void Open(const QUrl& url) { urls.append(url); }
};

// The printer link as the tests stand it in: it only signals disconnection.
class StandInPrinter : public QObject {
    Q_OBJECT

signals:
    // Given to the jobs through the printerWidget hook. The test emits it to make the upload end.
    void PrinterDisconnected();
};

using GuiTest::BadgeText;

// Writes the eight corners of an axis-aligned cube with one edge length; bits 0, 1 and 2 of i pick
// the x, y and z coordinates (i = 5 gives edge, 0, edge). It then writes twelve triangles, two for
// each face, with OBJ's 1-based vertex indices. Any earlier cube.obj in the folder is overwritten.
fs::path WriteCube(const fs::path& folder, float edge) {
    const fs::path obj = folder / "cube.obj";
    std::ofstream out(obj);
    for (int i = 0; i < 8; ++i)
        out << "v " << (i & 1 ? edge : 0) << " " << (i & 2 ? edge : 0) << " " << (i & 4 ? edge : 0) << "\n";
    out << "f 1 3 2\nf 2 3 4\nf 5 6 7\nf 6 8 7\nf 1 2 5\nf 2 6 5\nf 3 7 4\nf 4 7 8\nf 1 5 3\nf 3 5 7\nf 2 4 6\nf 4 8 6\n";
    return obj;
}

std::string ReadBytes(const fs::path& file) { return GuiTest::ReadFile(file); }

// Every test starts from the SL1 template profile, an empty scene, no settings file, asking on, a
// fresh temporary folder and a new main window. TearDown destroys the window first, then resets
// the globals, the file-dialog handler, the hooks and the file URL handler, and deletes the
// folder.
class JobsHarness : public testing::Test {
protected:
    void SetUp() override {
        GuiTest::SharedApplication();
        GuiTest::SelectTemplateProfile(GuiTest::SL1Template);
        GuiTest::ClearScene();
        fs::remove(GuiTest::SettingsFile());
        Gui::GlobalSettings::ASK_IF_CANCEL_JOB = true;
        folder = GuiTest::MakeTemporaryDirectory();
        window = std::make_unique<Gui::ApplicationWindow>();
    }
    void TearDown() override {
        window.reset();
        Gui::ClearInstancePointers();
        Gui::SetFileDialogHandler({});
        Gui::Hooks() = {};
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        Gui::GlobalSettings::ASK_IF_CANCEL_JOB = true;
        fs::remove_all(folder);
    }

    QString Status() const { return window->statusBar()->currentMessage(); }
    // The end report reaches the status bar after the card has ended; it may lag behind it.
    void ExpectStatus(const QString& expected) const {
        // The wait's result is ignored on purpose: on a timeout, EXPECT_EQ reports the message
        // actually shown.
        GuiTest::WaitUntil([&] { return Status() == expected; }, 10000);
        EXPECT_EQ(Status(), expected);
    }

    // Starts the card and waits up to 300000 ms (five minutes) for its end time. Returns false on
    // a timeout.
    static bool RunToEnd(Gui::TrackingWidget* card) {
        card->Start();
        return GuiTest::WaitUntil([card] { return card->JobState().endTime.isValid(); }, 300000);
    }

    // Loads the model through its launcher with all of the printer's one material.
    uint32_t Load(const fs::path& file, Base::LengthUnitType unit) {
        // The unit is passed as the enum's int value.
        Gui::TrackingWidget* card = Gui::LongRunningJobs::LoadModels(QString::fromStdString(file.string()), int(unit));
        EXPECT_NE(card, nullptr);
        EXPECT_EQ(card->JobState().title, QStringLiteral("Loading"));
        EXPECT_TRUE(RunToEnd(card));
        EXPECT_EQ(BadgeText(card), QStringLiteral("Complete"));
        ExpectStatus(QStringLiteral("Loading of models finished!"));
        SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
        const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
        // The loaded model is taken to be the last child of the root.
        const uint32_t id = snapshot.NodeById(snapshot.RootId())->Children().back();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        // Gives the model a single material ratio of 1 and material source 0, so slicing and
        // export have a material to use.
        edit.EditNode(id).EditComponent<Component::MaterialRatiosComponent>().value = Eigen::VectorXd::Ones(1);
        Component::SetMaterialSource(edit.EditNode(id), 0);
        master.Commit(edit);
        return id;
    }

    // The title and dpi description checked are those of the SL1 template chosen in SetUp.
    void Slice() {
        Gui::TrackingWidget* card = Gui::LongRunningJobs::Slice();
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->JobState().title, QStringLiteral("Slicing"));
        EXPECT_EQ(card->JobState().description, QStringLiteral("[538, 538, 508] dpi"));
        ASSERT_TRUE(RunToEnd(card));
        EXPECT_EQ(BadgeText(card), QStringLiteral("Complete"));
        ExpectStatus(QStringLiteral("Slicing finished!"));
    }

    fs::path folder;
    std::unique_ptr<Gui::ApplicationWindow> window;
};

const fs::path Bunny = fs::path(LUMETRA_TESTDATA_DIR) / "bunny" / "bunny.obj";

TEST_F(JobsHarness, LoadSliceAndExportTheBunnyWithThumbnails) {
    BoxRecorder boxes;
    Load(Bunny, Base::LengthUnitType::DM);
    Slice();
    const fs::path target = folder / "bunny-slices";
    // ExportSlices only builds the card; RunToEnd starts it.
    Gui::TrackingWidget* card = Gui::LongRunningJobs::ExportSlices(QString::fromStdString(target.string()));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->JobState().title, QStringLiteral("Exporting"));
    EXPECT_EQ(card->JobState().description, QStringLiteral("bunny-slices"));
    ASSERT_TRUE(RunToEnd(card));
    EXPECT_EQ(BadgeText(card), QStringLiteral("Complete")) << card->JobState().failureMessage.toStdString();
    ExpectStatus(QStringLiteral("Exporting of slices finished!"));
    // A successful run raises no message box.
    EXPECT_TRUE(boxes.boxes.empty());

    // The thumbnails are copied into the build tree so they can be looked at after the run.
    const fs::path pictures = fs::path(LUMETRA_BINARY_DIR) / "jobs-thumbnails";
    fs::create_directories(pictures);
    for (const auto& [name, width, height] : {std::tuple{"thumbnail400x400.png", 400, 400},
                                             std::tuple{"thumbnail800x480.png", 800, 480}}) {
        SCOPED_TRACE(name);
        const fs::path file = target / "thumbnail" / name;
        const QImage image(QString::fromStdString(file.string()));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(width, height));
        const QRgb background = image.pixel(0, 0);
        int other = 0;
        // Samples every fourth pixel in each direction; a 400 by 400 image gives 10000 samples.
        // More than 100 samples that differ from the corner pixel show that something was drawn.
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4) other += image.pixel(x, y) != background;
        EXPECT_GT(other, 100);
        fs::copy_file(file, pictures / name, fs::copy_options::overwrite_existing);
    }

    // The folder button opens the folder that holds the slice set.
    UrlCatcher catcher;
    // File URLs go to the catcher instead of the desktop; TearDown removes the handler.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
    auto* layout = card->findChild<QGridLayout*>(QStringLiteral("TrackingWidgetLayout"));
    // Cell (0, 1) of the card's layout holds the folder button, and cell (0, 2) is empty.
    auto* button = qobject_cast<Gui::SpectrumActionButton*>(layout->itemAtPosition(0, 1)->widget());
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->toolTip().contains(QStringLiteral("Open file location")));
    EXPECT_EQ(layout->itemAtPosition(0, 2), nullptr);
    button->click();
    ASSERT_EQ(catcher.urls.size(), 1);
    // The URL opened is the folder that holds the export target, not the target itself.
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    // Three cards: load, slice and export.
    EXPECT_EQ(Gui::ProgressTrackerInstance->JobList()->Cards().size(), 3);

    // The window with the tracker shown, for a look at the three cards.
    window->TabWidget()->Actions()->ViewProgressTrackerAction()->setChecked(true);
    // The window is shown and grabbed to a PNG beside the thumbnails.
    window->show();
    QCoreApplication::processEvents();
    window->grab().save(QString::fromStdString((pictures / "window-with-cards.png").string()));
}

// The loading, assembly and import cards hand their output record to the job, which writes the
// new node's id into it when it completes: a card destroyed while its job runs (closing the window
// does) stops the job before that record goes, so nothing is added behind the card's back.
TEST_F(JobsHarness, DestroyingALoadOrImportCardStopsItsJobBeforeItsOutputGoes) {
    // A stack of 60 slices, 240 by 240 pixels each, in one material.
    GcvfTest::StackDescription stack;
    stack.xDpi = stack.yDpi = "537.566162";
    stack.thicknessNm = "50000";
    stack.width = stack.height = 240;
    stack.sliceCount = 60;
    const GcvfTest::Color orange{250, 107, 12, 255};
    const GcvfTest::Color white{255, 255, 255, 255};
    stack.materials = {{"Prusament Resin Tough Prusa Orange", orange, {}, {}}};
    const fs::path config = GcvfTest::WriteStack(
        folder / "stack", stack, [&](std::uint64_t s, std::uint64_t c, std::uint64_t r) {
            // A disc centred at (120, 120) whose radius is 110 minus the slice index: 110 at slice
            // 0 and 51 at slice 59. At column 120, row 10, slice 0: 0 + 110 * 110 <= 110 * 110, so
            // the pixel is orange.
            const double x = double(c) - 120.0, y = double(r) - 120.0, radius = 110.0 - double(s);
            return x * x + y * y <= radius * radius ? orange : white;
        });
    const QString bunny = QString::fromStdString(Bunny.string());
    struct Case {
        const char* kind;
        std::function<Gui::TrackingWidget*()> make;
    };
    // Each card kind is built directly rather than through a launcher.
    const Case cases[] = {
        {"loading",
         [&] { return new Gui::TrackingWidgetLoading(bunny, Base::LengthUnitType::CM); }},
        {"assembly",
         [&] {
             return new Gui::TrackingWidgetLoadingAssembly({bunny, bunny},
                                                           Base::LengthUnitType::CM);
         }},
        {"importing",
         [&] { return new Gui::TrackingWidgetImporting(QString::fromStdString(config.string())); }},
    };
    // Counts the root's children as the scene's object count.
    const auto objectCount = [] {
        const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
        return snapshot.NodeById(snapshot.RootId())->Children().size();
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.kind);
        const std::size_t before = objectCount();
        Gui::TrackingWidget* card = test.make();
        bool running = false;
        // The first sub-job signal shows the job is under way. Using the card as context drops the
        // connection when the card goes.
        QObject::connect(card, &Gui::TrackingWidget::JobSubjob, card, [&] { running = true; });
        card->Start();
        ASSERT_TRUE(GuiTest::WaitUntil([&] { return running; }));
        ASSERT_TRUE(card->HasJob());
        // Deleted mid-run; the queued events are then run so that any late addition would already
        // be counted.
        delete card;
        QCoreApplication::processEvents();
        EXPECT_EQ(objectCount(), before);
    }
}

TEST_F(JobsHarness, FailedLoadShowsTheErrorEverywhere) {
    BoxRecorder boxes;
    // A path that does not exist. The unit is passed as a raw int.
    Gui::TrackingWidget* card = Gui::LongRunningJobs::LoadModels(QStringLiteral("/no/such/model.obj"), 4);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(RunToEnd(card));
    // The box can arrive after the card ends, so the wait's result is ignored and the count is
    // asserted below.
    GuiTest::WaitUntil([&] { return !boxes.boxes.empty(); }, 5000);
    EXPECT_EQ(BadgeText(card), QStringLiteral("Error"));
    const QString message = card->JobState().failureMessage;
    EXPECT_FALSE(message.isEmpty());
    // The badge tooltip must contain the first 20 characters of the failure message.
    EXPECT_TRUE(card->findChild<Gui::SpectrumBadge*>()->toolTip().contains(message.left(20)));
    ExpectStatus(QStringLiteral("Loading of models failed!"));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Loading of models failure"));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Loading of models failed!"));
    // The box's informative text carries the full failure message.
    EXPECT_EQ(boxes.boxes[0].informative, message);
}

TEST_F(JobsHarness, CancelThroughTheQuestionAndDontAskAgainIsKept) {
    Load(Bunny, Base::LengthUnitType::DM);
    Gui::TrackingWidget* card = Gui::LongRunningJobs::Slice();
    ASSERT_NE(card, nullptr);
    card->Start();
    card->findChild<Gui::SpectrumActionButton*>(QStringLiteral("TrackingWidgetJobCancelButton"))->click();
    auto* question = card->findChild<QMessageBox*>();
    ASSERT_NE(question, nullptr);
    // Ticked and answered Yes: the job is canceled and asking stays off.
    question->checkBox()->setChecked(true);
    question->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return card->JobState().endTime.isValid(); }));
    EXPECT_EQ(BadgeText(card), QStringLiteral("Canceled"));
    ExpectStatus(QStringLiteral("Slicing canceled!"));
    EXPECT_FALSE(Gui::GlobalSettings::ASK_IF_CANCEL_JOB);
    // The layout save writes the flag under the layout's name, as the string "false", in the INI
    // settings file.
    window->SaveLayout(QStringLiteral("last"), true);
    QSettings settings(QString::fromStdString(GuiTest::SettingsFile().string()), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("last/GlobalSettings/ASK_IF_CANCEL_JOB")).toString(),
              QStringLiteral("false"));
    // Restored into a fresh run's flag.
    Gui::GlobalSettings::ASK_IF_CANCEL_JOB = true;
    window->RestoreLayout(QStringLiteral("last"));
    EXPECT_FALSE(Gui::GlobalSettings::ASK_IF_CANCEL_JOB);
}

TEST_F(JobsHarness, SaveThenOpenThroughTheFileActions) {
    BoxRecorder boxes;
    const uint32_t cube = Load(WriteCube(folder, 5.0f), Base::LengthUnitType::MM);
    const fs::path project = folder / "project";
    std::vector<Gui::FileDialogRequest::Kind> asked;
    // Records each dialog kind and answers with a path without an extension. The save adds ".3mf".
    Gui::SetFileDialogHandler([&](const Gui::FileDialogRequest& request) {
        asked.push_back(request.kind);
        return QStringList{QString::fromStdString(project.string())};
    });
    Gui::CommonActions* actions = window->TabWidget()->Actions();
    actions->SaveProjectAction()->trigger();
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return Status() == QStringLiteral("Saving of project finished!"); }));
    ASSERT_TRUE(fs::exists(folder / "project.3mf"));
    // Two cards: the load and the save.
    EXPECT_EQ(Gui::ProgressTrackerInstance->JobList()->Cards().size(), 2);

    // Not a project: the failure is reported and the document stays.
    const fs::path garbage = folder / "garbage.3mf";
    std::ofstream(garbage) << "not a package";
    // This handler records nothing, so the failed open stays out of the list of kinds asked.
    Gui::SetFileDialogHandler([&](const Gui::FileDialogRequest&) {
        return QStringList{QString::fromStdString(garbage.string())};
    });
    actions->OpenProjectAction()->trigger();
    ExpectStatus(QStringLiteral("Opening of project failed!"));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Opening of project failure"));
    EXPECT_TRUE(boxes.boxes[0].informative.startsWith(QStringLiteral("Loading of project ")));
    boxes.boxes.clear();
    // The failed open leaves the scene as it was, with the cube still in it.
    EXPECT_NE(ControllerSingleton.SceneGraph().Read().NodeById(cube), nullptr);

    GuiTest::ClearScene();
    Gui::SetFileDialogHandler([&](const Gui::FileDialogRequest& request) {
        asked.push_back(request.kind);
        // The second open names the saved file with its extension.
        return QStringList{QString::fromStdString(project.string() + ".3mf")};
    });
    actions->OpenProjectAction()->trigger();
    // Only the save and the successful open asked through the recording handlers.
    EXPECT_EQ(asked, (std::vector<Gui::FileDialogRequest::Kind>{Gui::FileDialogRequest::Kind::SaveFile,
                                                                Gui::FileDialogRequest::Kind::OpenFile}));
    ExpectStatus(QStringLiteral("Opening of project finished!"));
    EXPECT_TRUE(boxes.boxes.empty());
    const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
    // The preview workspace adds its scene beside the objects after every open.
    std::vector<const SceneGraph::Node*> objects;
    for (uint32_t child : snapshot.NodeById(snapshot.RootId())->Children()) {
        const SceneGraph::Node* node = snapshot.NodeById(child);
        // Keeps only models and assemblies, leaving out the preview's scene.
        if (Component::IsModelOrAssembly(*node)) objects.push_back(node);
    }
    ASSERT_EQ(objects.size(), 1u);
    const SceneGraph::Node* opened = objects[0];
    EXPECT_TRUE(Component::IsModel(*opened));
    const auto* ratios = opened->GetComponent<Component::MaterialRatiosComponent>();
    ASSERT_NE(ratios, nullptr);
    // The material ratios saved are read back as a single 1.
    EXPECT_EQ(ratios->value, Eigen::VectorXd::Ones(1));
    EXPECT_NE(opened->GetComponent<Gui::GuiComponent>(), nullptr);
    // Opening a project leaves the tracker with no cards.
    EXPECT_TRUE(Gui::ProgressTrackerInstance->JobList()->Cards().isEmpty());
}

// The project has no place for textures: the save completes, and its card says which models lose
// theirs.
TEST_F(JobsHarness, SavingATexturedModelWarnsOnTheCardNamingIt) {
    const uint32_t spot =
        Load(fs::path(LUMETRA_TESTDATA_DIR) / "spot" / "spot.obj", Base::LengthUnitType::MM);
    // The model's name as stored in the scene, which the warning must quote.
    const std::string name =
        Component::Name(*ControllerSingleton.SceneGraph().Read().NodeById(spot));
    const fs::path project = folder / "spot.3mf";
    Gui::TrackingWidget* card =
        Gui::LongRunningJobs::SaveProject(QString::fromStdString(project.string()));
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(RunToEnd(card));
    EXPECT_EQ(BadgeText(card), QStringLiteral("Complete"));
    EXPECT_EQ(card->JobState().warningMessage.toStdString(),
              "The project does not keep textures; reopened, these models are untextured: \"" +
                  name + "\".");
    // A warning makes the badge use the "notice" variant while the save still counts as complete.
    EXPECT_EQ(card->findChild<Gui::SpectrumBadge*>()->property("variant").toString(),
              QStringLiteral("notice"));
    ExpectStatus(QStringLiteral("Saving of project finished!"));
    EXPECT_TRUE(fs::is_regular_file(project));
}

// A 3MF model whose unit the format does not know loads as millimetres, and its card says so
// naming the unit.
TEST_F(JobsHarness, LoadingAThreeMfOfAnUnknownUnitWarnsOnTheCardNamingIt) {
    namespace hostile = ThreeMFTest::hostile;
    // A one-tetrahedron model with a single build item.
    std::string xml = hostile::model(hostile::tetrahedron(1, hostile::soundTriangles()),
                                     R"(<item objectid="1"/>)");
    // Replaces the first "millimeter" (10 characters) with "cm", a unit name the format does not
    // define.
    xml.replace(xml.find("millimeter"), 10, "cm");
    const fs::path file = folder / "cm.3mf";
    hostile::writeModel(file, xml);
    // Millimetres are also the unit the load is asked to use.
    Gui::TrackingWidget* card = Gui::LongRunningJobs::LoadModels(
        QString::fromStdString(file.string()), int(Base::LengthUnitType::MM));
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(RunToEnd(card));
    EXPECT_EQ(BadgeText(card), QStringLiteral("Complete"));
    EXPECT_EQ(card->JobState().warningMessage.toStdString(),
              "The 3MF file \"" + file.string() +
                  "\" gives its numbers in the unknown unit \"cm\"; they are read as millimetres.");
    EXPECT_EQ(card->findChild<Gui::SpectrumBadge*>()->property("variant").toString(),
              QStringLiteral("notice"));
    ExpectStatus(QStringLiteral("Loading of models finished!"));
}

// File > Open project of a 3MF whose unit the format does not know: the project opens in
// millimetres and, as opening has no card, a warning box says so in the words of the model's
// load. Its object has no name: the scene explorer shows it by the name every message uses, the
// preview's refusal too.
TEST_F(JobsHarness, OpeningAProjectOfAnUnknownUnitWarnsAndItsUnnamedObjectIsShownByName) {
    namespace hostile = ThreeMFTest::hostile;
    BoxRecorder boxes;
    std::string xml =
        hostile::model(hostile::tetrahedron(1, hostile::soundTriangles()),
                       R"(<item objectid="1" transform="1 0 0 0 1 0 0 0 1 20 20 0"/>)");
    xml.replace(xml.find("millimeter"), 10, "cm");
    const fs::path file = folder / "cm.3mf";
    hostile::writeModel(file, xml);
    Gui::SetFileDialogHandler([&](const Gui::FileDialogRequest&) {
        return QStringList{QString::fromStdString(file.string())};
    });
    window->TabWidget()->Actions()->OpenProjectAction()->trigger();
    ExpectStatus(QStringLiteral("Opening of project finished!"));
    // Opening has no card, so the warning comes as a box.
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return !boxes.boxes.empty(); }, 5000));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Opening of project"));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Opening of project finished with a warning."));
    EXPECT_EQ(boxes.boxes[0].informative.toStdString(),
              "The 3MF file \"" + file.string() +
                  "\" gives its numbers in the unknown unit \"cm\"; they are read as millimetres.");
    const QList<QTreeWidgetItem*> items =
        Gui::SceneExplorer::TopLevelItems(Gui::SceneExplorerInstance->Tree());
    ASSERT_EQ(items.size(), 1);
    // The unnamed object is listed under the same name the messages use.
    EXPECT_EQ(items[0]->text(0), QStringLiteral("Unnamed model"));
    // The preview's refusal of a model without ratios names it so too.
    boxes.boxes.clear();
    // The model has no material ratios, so the preview refuses it with one box that lists the
    // model.
    EXPECT_FALSE(Gui::CheckPreviewRenderable(true));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // Zero-width spaces (U+200B) are removed from the box text before matching.
    EXPECT_TRUE(boxes.boxes[0].text.remove(QChar(0x200B)).contains(
        QStringLiteral("<li>Unnamed model</li>")))
        << boxes.boxes[0].text.toStdString();
}

TEST_F(JobsHarness, FailedOrCanceledExportsAndSavesKeepWhatWasThere) {
    BoxRecorder boxes;
    const fs::path existing = folder / "existing";
    fs::create_directories(existing / "keep");
    std::ofstream(existing / "keep.txt") << "mine";
    std::ofstream(existing / "keep" / "inner.txt") << "mine too";
    // Relative paths of everything below root, at any depth.
    const auto entries = [](const fs::path& root) {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(root)) names.insert(entry.path().lexically_relative(root).string());
        return names;
    };
    const std::set<std::string> before = entries(existing);

    // An empty tray: the exporter's own failure, nothing left behind.
    const fs::path fresh = folder / "fresh";
    // With an empty tray both exports fail. The fresh target is never created and the existing
    // folder keeps its entries.
    for (const fs::path& target : {fresh, existing}) {
        SCOPED_TRACE(target.filename().string());
        Gui::TrackingWidget* card = Gui::LongRunningJobs::ExportSlices(QString::fromStdString(target.string()));
        ASSERT_NE(card, nullptr);
        ASSERT_TRUE(RunToEnd(card));
        GuiTest::WaitUntil([&] { return !boxes.boxes.empty(); }, 5000);
        EXPECT_EQ(BadgeText(card), QStringLiteral("Error"));
        // The failure comes from the exporter: its message mentions "exportable".
        EXPECT_TRUE(card->JobState().failureMessage.contains(QStringLiteral("exportable")));
        ExpectStatus(QStringLiteral("Exporting of slices failed!"));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Exporting failure"));
        boxes.boxes.clear();
    }
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(entries(existing), before);

    // A canceled export takes back what it wrote.
    Load(Bunny, Base::LengthUnitType::DM);
    Slice();
    Gui::TrackingWidget* exporting = Gui::LongRunningJobs::ExportSlices(QString::fromStdString(fresh.string()));
    ASSERT_NE(exporting, nullptr);
    exporting->Start();
    // Canceled right after Start. The test expects no fresh folder afterwards.
    exporting->CancelAndWait();
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return exporting->JobState().endTime.isValid(); }));
    EXPECT_EQ(BadgeText(exporting), QStringLiteral("Canceled"));
    EXPECT_FALSE(fs::exists(fresh));

    // A folder of the user's files is never the export's to write into.
    Gui::TrackingWidget* refused = Gui::LongRunningJobs::ExportSlices(QString::fromStdString(existing.string()));
    ASSERT_NE(refused, nullptr);
    ASSERT_TRUE(RunToEnd(refused));
    GuiTest::WaitUntil([&] { return !boxes.boxes.empty(); }, 5000);
    EXPECT_EQ(BadgeText(refused), QStringLiteral("Error"));
    EXPECT_TRUE(refused->JobState().failureMessage.contains(QStringLiteral("not the folder of an earlier slice export")))
        << refused->JobState().failureMessage.toStdString();
    boxes.boxes.clear();
    EXPECT_EQ(entries(existing), before);
    EXPECT_EQ(GuiTest::ReadFile(existing / "keep.txt"), "mine");

    // A canceled save, and a failed one, leave an existing project as it was.
    const fs::path project = folder / "kept.3mf";
    Gui::TrackingWidget* first = Gui::LongRunningJobs::SaveProject(QString::fromStdString(project.string()));
    ASSERT_TRUE(RunToEnd(first));
    // The bytes of a first good save, which the canceled and the failed saves must leave
    // unchanged.
    const std::string saved = ReadBytes(project);
    ASSERT_FALSE(saved.empty());
    Gui::TrackingWidget* canceled = Gui::LongRunningJobs::SaveProject(QString::fromStdString(project.string()));
    canceled->Start();
    canceled->CancelAndWait();
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return canceled->JobState().endTime.isValid(); }));
    EXPECT_EQ(BadgeText(canceled), QStringLiteral("Canceled"));
    ExpectStatus(QStringLiteral("Saving of project canceled!"));
    EXPECT_EQ(ReadBytes(project), saved);
    // The parent folder does not exist, so this save fails.
    Gui::TrackingWidget* failed = Gui::LongRunningJobs::SaveProject(QString::fromStdString((folder / "no" / "such.3mf").string()));
    ASSERT_TRUE(RunToEnd(failed));
    EXPECT_EQ(BadgeText(failed), QStringLiteral("Error"));
    EXPECT_EQ(ReadBytes(project), saved);
}

TEST_F(JobsHarness, EndHandlersRunCardKindTrackerReportCaller) {
    Load(WriteCube(folder, 4.0f), Base::LengthUnitType::MM);
    Gui::TrackingWidget* card =
        Gui::LongRunningJobs::SaveProject(QString::fromStdString((folder / "order.3mf").string()));
    ASSERT_NE(card, nullptr);
    std::vector<std::string> seen;
    // Records, at each end handler, which of three end effects are already present: the badge, the
    // folder button and the status report.
    const auto stage = [&](const char* name) {
        std::string entry = name;
        if (!BadgeText(card).isEmpty()) entry += " badge";
        // The card's first grid layout; cell (0, 1) may be empty, hence the null check.
        QLayoutItem* cell = card->findChild<QGridLayout*>()->itemAtPosition(0, 1);
        if (cell != nullptr && cell->widget()->toolTip().contains(QStringLiteral("Open file location")))
            entry += " button";
        if (Status() == QStringLiteral("Saving of project finished!")) entry += " report";
        seen.push_back(entry);
    };
    // The tracker's JobFinished fires for every card, so only this card is recorded.
    QObject::connect(Gui::ProgressTrackerInstance, &Gui::ProgressTracker::JobFinished, window.get(),
                     [&](Gui::TrackingWidget* finished) {
                         if (finished == card) stage("tracker");
                     });
    QObject::connect(card, &Gui::TrackingWidget::JobFinished, window.get(), [&] { stage("caller"); });
    ASSERT_TRUE(RunToEnd(card));
    // The tracker sees the badge and the button but not yet the report. The caller sees all three,
    // so the order is card, tracker, report, caller.
    EXPECT_EQ(seen, (std::vector<std::string>{"tracker badge button", "caller badge button report"}));
}

TEST_F(JobsHarness, ExportThumbnailsFollowTheFileFormat) {
    {
        SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
        SceneGraph::MutableSceneGraph edit = master.Read().Edit();
        // A box model on the tray, committed directly to the scene graph.
        GuiTest::AddBoxModel(edit, edit.RootId(), "box", {10, 10, 0}, {20, 30, 5});
        master.Commit(edit);
    }
    // The printable objects are the explorer's: it lists what was committed behind its back.
    Gui::SceneExplorerInstance->RegenerateOnMasterSceneGraphChanged();
    Controller::ExportSlicesSettings settings = Gui::SettingsManager::Current().GetExportSlicesSettings();
    // Fills the settings' thumbnail list: ten views, each 1100 by 1100 pixels, in the order
    // checked.
    Gui::TrackingWidgetExportSlices::RenderQuanticaThumbnails(settings);
    std::vector<std::string> names;
    for (const auto& thumbnail : settings.exporter.thumbnails) {
        names.push_back(thumbnail.name);
        EXPECT_EQ(thumbnail.image->Width(), 1100u);
        EXPECT_EQ(thumbnail.image->Height(), 1100u);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"top_view", "content_view", "tray_view_0", "tray_view_45",
                                               "tray_view_90", "tray_view_135", "tray_view_180", "tray_view_225",
                                               "tray_view_270", "tray_view_315"}));

    // A format without a writer: no pictures, a job all the same (which fails and touches nothing).
    BoxRecorder boxes;
    // A format combo whose only item is the gcvf format.
    QComboBox format;
    format.addItem(QStringLiteral("Stratasys (.gcvf)"), 2u);
    // Only the last slot gets a widget, the format combo; every other slot is null.
    Gui::SettingsManagerInstance->SetSliceSettingsWidgets({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, &format});
    const fs::path target = folder / "gcvf";
    fs::create_directories(target);
    std::ofstream(target / "mine.txt") << "mine";
    Gui::TrackingWidget* card = Gui::LongRunningJobs::ExportSlices(QString::fromStdString(target.string()));
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(RunToEnd(card));
    // The job fails with this message and leaves the target's existing file in place.
    EXPECT_EQ(card->JobState().failureMessage, QStringLiteral("No exporter modules available"));
    EXPECT_TRUE(fs::exists(target / "mine.txt"));
}

// The pictures of the print show the objects as they print: a selected object gets no outline.
TEST_F(JobsHarness, ExportThumbnailsLeaveTheSelectionOut) {
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    uint32_t box = 0;
    {
        SceneGraph::MutableSceneGraph edit = master.Read().Edit();
        box = GuiTest::AddBoxModel(edit, edit.RootId(), "box", {10, 10, 0}, {20, 30, 5});
        master.Commit(edit);
    }
    Gui::SceneExplorerInstance->RegenerateOnMasterSceneGraphChanged();
    // Renders the Prusa thumbnails from the current settings and returns them.
    const auto thumbnails = [] {
        Controller::ExportSlicesSettings settings =
            Gui::SettingsManager::Current().GetExportSlicesSettings();
        Gui::TrackingWidgetExportSlices::RenderPrusaThumbnails(settings);
        return settings.exporter.thumbnails;
    };
    const auto plain = thumbnails();
    {
        SceneGraph::MutableSceneGraph edit = master.Read().Edit();
        // Marks the box as selected in its GUI component.
        edit.EditNode(box).EditComponent<Gui::GuiComponent>().selected = true;
        master.Commit(edit);
    }
    const auto selected = thumbnails();
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_EQ(selected.size(), 2u);
    for (size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(plain[i].name);
        // Each picture with the box selected must compare equal to its unselected one.
        EXPECT_TRUE(*selected[i].image == *plain[i].image);
    }
}

TEST_F(JobsHarness, PrinterDisconnectCancelsTheUploadWithoutAsking) {
    StandInPrinter printer;
    std::atomic<bool> uploading{false};
    // The hooks return the printer object, a fixed URL, and an upload that runs until it is
    // canceled.
    Gui::Hooks().printerWidget = [&] { return static_cast<QObject*>(&printer); };
    Gui::Hooks().printerUrl = [] { return QUrl(QStringLiteral("http://printer.local:80")); };
    Gui::Hooks().uploadPrintJob = [&](Base::JobHandle handle, QString path) {
        EXPECT_EQ(path, QStringLiteral("/tmp/print.sl1"));
        uploading = true;
        while (!handle.IsCanceled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return handle.Canceled();
    };
    Gui::TrackingWidget* card = Gui::LongRunningJobs::UploadSlices(QStringLiteral("/tmp/print.sl1"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->JobState().title, QStringLiteral("Uploading Slices"));
    EXPECT_EQ(card->JobState().description, QStringLiteral("http://printer.local:80"));
    card->Start();
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return uploading.load(); }));
    // The disconnect cancels the upload with no question, even though asking is on.
    emit printer.PrinterDisconnected();
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return card->JobState().endTime.isValid(); }));
    EXPECT_EQ(card->findChild<QMessageBox*>(), nullptr);
    EXPECT_EQ(BadgeText(card), QStringLiteral("Canceled"));
    ExpectStatus(QStringLiteral("Uploading of slices canceled!"));
    // Once ended, a later disconnect reaches nothing.
    emit printer.PrinterDisconnected();
    EXPECT_EQ(Gui::LongRunningJobs::Optimize(7), nullptr);
}

TEST_F(JobsHarness, PreviewLauncherTakesTheShownViewsCameraAndReports) {
    const Core::TrackballCamera designCamera({10, -20, 30}, {1, 2, 3});
    // Returns a camera only for the design workspace, the one shown.
    Gui::Hooks().viewCamera = [&](QWidget* workspace) -> std::optional<Core::TrackballCamera> {
        if (workspace == static_cast<QWidget*>(Gui::DesignTabInstance)) return designCamera;
        return std::nullopt;
    };
    Gui::Hooks().surfaceRoughness = [] { return 0.25f; };
    Gui::Hooks().selectedRigId = [] { return 42u; };
    std::optional<Core::TrackballCamera> given;
    float roughness = 0;
    unsigned rig = 0;
    // Records the arguments the launcher passes and returns a card whose job completes at once; it
    // has no progress or sub-job callback.
    Gui::Hooks().makePreviewCard = [&](const Core::TrackballCamera& camera, float r, unsigned id) {
        given = camera;
        roughness = r;
        rig = id;
        auto* card = new Gui::TrackingWidget();
        card->SetJob(std::make_unique<Base::Job>([](Base::JobHandle handle) { return handle.Completed(); },
                                                 card->FinishedCallback(), nullptr, nullptr,
                                                 Base::JobType::Previewing));
        return card;
    };
    Gui::TrackingWidget* card = Gui::LongRunningJobs::RenderPreview();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->Eye(), designCamera.Eye());
    EXPECT_FLOAT_EQ(roughness, 0.25f);
    EXPECT_EQ(rig, 42u);
    ASSERT_TRUE(RunToEnd(card));
    ExpectStatus(QStringLiteral("Preview rendering finished!"));

    // Without the preview workspace nothing starts and the box says so.
    BoxRecorder boxes;
    // With no preview-card maker, RenderPreview returns no card and shows a failure box.
    Gui::Hooks().makePreviewCard = {};
    EXPECT_EQ(Gui::LongRunningJobs::RenderPreview(), nullptr);
    GuiTest::WaitUntil([&] { return !boxes.boxes.empty(); }, 5000);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Preview rendering failure"));
}

// Run in a process whose Vulkan loader finds no driver (see gui/CMakeLists.txt).
TEST(JobsWithoutVulkan, ExportWhoseRendererCannotStartStartsNothing) {
    // Skipped unless the environment variable is set.
    if (std::getenv("LUMETRA_TEST_WITHOUT_VULKAN") == nullptr) GTEST_SKIP() << "needs a process without Vulkan";
    GuiTest::SharedApplication();
    GuiTest::SelectTemplateProfile(GuiTest::SL1Template);
    GuiTest::ClearScene();
    {
        SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
        SceneGraph::MutableSceneGraph edit = master.Read().Edit();
        GuiTest::AddBoxModel(edit, edit.RootId(), "box", {0, 0, 0}, {5, 5, 5});
        master.Commit(edit);
    }
    Gui::ApplicationWindow window;
    Gui::SceneExplorerInstance->RegenerateOnMasterSceneGraphChanged();
    BoxRecorder boxes;
    const fs::path target = GuiTest::MakeTemporaryDirectory() / "slices";
    // With no renderer, the launcher returns no card. It shows a failure box and a status message,
    // tracks nothing and creates no target folder.
    EXPECT_EQ(Gui::LongRunningJobs::ExportSlices(QString::fromStdString(target.string())), nullptr);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Exporting failure"));
    EXPECT_FALSE(boxes.boxes[0].informative.isEmpty());
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Exporting of slices failed!"));
    EXPECT_TRUE(Gui::ProgressTrackerInstance->JobList()->Cards().isEmpty());
    EXPECT_FALSE(Gui::ProgressTrackerInstance->HasRunningJobs());
    EXPECT_FALSE(fs::exists(target));
    // A plain TEST has no TearDown, so the instance pointers are cleared here.
    Gui::ClearInstancePointers();
}

}  // namespace

#include "JobsHarnessTests.moc"
