/*
 * Tests the materials configuration dialog and its opener against the controller's active printer
 * profile. SetUp saves the profile's material config, installs the three-material config from
 * Config and creates a dialog. TearDown deletes the dialog through a QPointer, which is null once
 * the object has been destroyed, and restores the saved config. Modal message boxes are handled by
 * a zero-delay single-shot timer queued before the blocking call, which reads the box and accepts
 * it. The tests cover name validation, adding and deleting rows, locking, loading, saving, long
 * texts, refused files and the opener.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <numeric>

#include "base/tests/TestSupport.h"
#include "components/VoxelGridStatus.h"
#include "components/VoxelGridsComponent.h"
#include "controller/Controller.h"
#include "gui/kit/FileDialogs.h"
#include "gui/kit/Globals.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/kit/WidgetKit.h"
#include "gui/printer/MaterialMixtureConfig.h"
#include "gui/tests/GuiTestSupport.h"
#include "gui/tests/JobsTestSupport.h"
#include "gui/tests/PrinterTestSupport.h"
#include "materials/MaterialConfigJson.h"
#include "printer/Profile.h"
#include "scenegraph/MasterSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"
#include "scenegraph/Node.h"

using Gui::MaterialMixtureConfig;

namespace {

// Every material gets the same manufacturer and colour; the name is "Resin " followed by the
// display name.
Materials::Material Named(const std::string& friendlyName) {
    Materials::Material material;
    material.manufacturer = "Maker";
    material.name = "Resin " + friendlyName;
    material.friendlyName = friendlyName;
    material.displayColor = Eigen::Vector4f(0.2f, 0.4f, 0.6f, 1.0f);
    return material;
}

Materials::MaterialConfig Config(int count) {
    Materials::MaterialConfig config;
    // The display names are M0, M1 and so on.
    for (int i = 0; i < count; ++i) config.materials.push_back(Named("M" + std::to_string(i)));
    config.elephantFoot = {0.5f, 0.25f, 3.0f};
    return config;
}

class PrinterMaterials : public ::testing::Test {
protected:
    void SetUp() override {
        GuiTest::SharedApplication();
        GuiTest::EnsureController();
        original = profile().MaterialConfig();
        profile().SetMaterialConfig(Config(3));
        // Created after the three-material config is installed, so it opens with three rows.
        dialog = new MaterialMixtureConfig(nullptr);
    }
    void TearDown() override {
        delete dialog.data();
        profile().SetMaterialConfig(original);
    }
    static Printer::Profile& profile() { return ControllerSingleton.ActivePrinterProfile(); }
    QStringList DisplayNames() const {
        QStringList names;
        for (auto* row : dialog->Rows()) names << row->friendlyNameEdit->text();
        return names;
    }
    QStringList Ids() const {
        QStringList ids;
        for (auto* row : dialog->Rows()) ids << row->idLabel->text();
        return ids;
    }
    // A row counts as red when its display-name edit has any style sheet at all.
    bool Red(int row) const {
        return !dialog->Rows()[row]->friendlyNameEdit->styleSheet().isEmpty();
    }
    QString WriteConfig(const Materials::MaterialConfig& config, const QString& name) {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(Materials::SaveMaterialConfig(config, path.toStdString()));
        return path;
    }

    QTemporaryDir folder;
    QPointer<MaterialMixtureConfig> dialog;
    Materials::MaterialConfig original;
};

}  // namespace

TEST_F(PrinterMaterials, ValidationAddDeleteAndLock) {
    EXPECT_EQ(dialog->windowTitle(), "Materials configuration");
    EXPECT_EQ(Ids(), (QStringList{"1", "2", "3"}));
    EXPECT_TRUE(dialog->ConfirmButton()->isEnabled());
    EXPECT_TRUE(dialog->Rows()[0]->supportCheckBox->isHidden());

    // Display names edited into place: which rows turn red and whether Confirm is possible.
    struct Case {
        QStringList names;
        std::vector<bool> red;
        bool confirm;
    };
    // Duplicate names are found without regard to case, so "Resin A" and "resin a" are both red. A
    // name of only spaces is red. The test expects "A " and "A" not to clash, so spaces are not
    // trimmed before comparing. Any red row disables Confirm.
    const Case cases[] = {
        {{"Resin A", "resin a", "C"}, {true, true, false}, false},
        {{"Resin A", "Resin B", "C"}, {false, false, false}, true},
        {{"   ", "B", "C"}, {true, false, false}, false},
        {{"A ", "A", "C"}, {false, false, false}, true},
        {{"Cyan", "cyan", "CYAN"}, {true, true, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.join("|").toStdString());
        for (int i = 0; i < 3; ++i) dialog->Rows()[i]->friendlyNameEdit->setText(c.names[i]);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Red(i), c.red[i]) << i;
        EXPECT_EQ(dialog->ConfirmButton()->isEnabled(), c.confirm);
    }

    // Adding names the row after the count; deleting renumbers without gaps.
    dialog->AddButton()->click();
    EXPECT_EQ(DisplayNames().last(), "Material 4");
    dialog->onMaterialDeleteButtonClicked(dialog->Rows()[1]);
    EXPECT_EQ(Ids(), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(DisplayNames(), (QStringList{"Cyan", "CYAN", "Material 4"}));
    // After the rename, the rows are Cyan, Material 3, Material 4, and adding another gives a
    // second "Material 4", so both last rows turn red.
    dialog->Rows()[1]->friendlyNameEdit->setText("Material 3");
    dialog->AddButton()->click();
    EXPECT_EQ(DisplayNames().last(), "Material 4");
    EXPECT_TRUE(Red(2) && Red(3));
    while (dialog->Rows().size() < 7) dialog->addNewMaterial();
    EXPECT_FALSE(dialog->AddButton()->isEnabled());
    dialog->Rows()[6]->deleteButton->click();
    EXPECT_TRUE(dialog->AddButton()->isEnabled());

    // Locked: look and save only; unlocked again, the rules come back.
    dialog->setMaterials(Config(3));
    dialog->setModifiable(false);
    EXPECT_FALSE(dialog->toolTip().isEmpty());
    EXPECT_FALSE(dialog->Rows()[0]->friendlyNameEdit->isEnabled());
    EXPECT_FALSE(dialog->Rows()[0]->deleteButton->isEnabled());
    EXPECT_FALSE(dialog->Rows()[0]->colorButton->isEnabled());
    EXPECT_FALSE(dialog->LoadButton()->isEnabled());
    EXPECT_FALSE(dialog->AddButton()->isEnabled());
    EXPECT_FALSE(dialog->ConfirmButton()->isEnabled());
    EXPECT_TRUE(dialog->SaveButton()->isEnabled());
    EXPECT_TRUE(dialog->CancelButton()->isEnabled());
    dialog->setModifiable(true);
    EXPECT_TRUE(dialog->toolTip().isEmpty());
    EXPECT_TRUE(dialog->Rows()[0]->friendlyNameEdit->isEnabled());
    EXPECT_TRUE(dialog->ConfirmButton()->isEnabled());

    // With no materials, Confirm is disabled.
    dialog->setMaterials(Materials::MaterialConfig{});
    EXPECT_FALSE(dialog->ConfirmButton()->isEnabled());
}

TEST_F(PrinterMaterials, LoadKeepsEverythingPendingUntilConfirm) {
    const Materials::MaterialConfig before = profile().MaterialConfig();
    const QString shipped = QString::fromStdString(
        (std::filesystem::path(LUMETRA_SOURCE_DIR) / "data" / "materials" / "QuanticaResins.json")
            .string());
    const Materials::MaterialConfig file = Materials::LoadMaterialConfig(shipped.toStdString());
    // The shipped file holds 6 materials, against 3 in the profile.
    ASSERT_EQ(file.materials.size(), 6u);

    // Cancel after a load changes nothing.
    dialog->loadFromFile(shipped);
    EXPECT_EQ(DisplayNames().size(), 6);
    // Cancel after a load leaves the profile's materials and elephant-foot height as they were.
    dialog->CancelButton()->click();
    EXPECT_EQ(profile().MaterialConfig().materials.size(), before.materials.size());
    EXPECT_FLOAT_EQ(profile().MaterialConfig().elephantFoot.heightMM, before.elephantFoot.heightMM);

    // Confirm applies materials and elephant-foot settings together.
    dialog = new MaterialMixtureConfig(nullptr);
    dialog->loadFromFile(shipped);
    dialog->onConfirm();
    EXPECT_TRUE(dialog->ProfileStored());
    const Materials::MaterialConfig& after = profile().MaterialConfig();
    ASSERT_EQ(after.materials.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(after.materials[i].name, file.materials[i].name);
        EXPECT_EQ(after.materials[i].friendlyName, file.materials[i].friendlyName);
        EXPECT_EQ(after.materials[i].isSupport, file.materials[i].isSupport);
        // The colour button keeps 16 bits per channel.
        EXPECT_TRUE(after.materials[i].displayColor.isApprox(file.materials[i].displayColor, 1e-4f));
    }
    EXPECT_FLOAT_EQ(after.elephantFoot.heightMM, file.elephantFoot.heightMM);
    EXPECT_FLOAT_EQ(after.elephantFoot.offsetMM, file.elephantFoot.offsetMM);
}

// A materials file may hold texts of megabytes: the fields show a bounded piece that ends in the
// ellipsis, names are compared whole, the rows yield nothing the user did not edit, and what the
// user types replaces the whole text.
TEST_F(PrinterMaterials, LongTextsAreShownCutAndKeptWhole) {
    // Repeats word until the text holds at least 262144 bytes, then appends end.
    auto longText = [](const std::string& word, const std::string& end) {
        std::string text;
        while (text.size() < (256u << 10)) text += word;
        return text + end;
    };
    Materials::MaterialConfig config = Config(3);
    Materials::Material& first = config.materials[0];
    // The piece ends in a two-byte UTF-8 character, so the byte length and the character count
    // differ.
    first.manufacturer = longText("Hersteller-\xC3\xA9 ", "");
    first.name = longText("Harz ", "");
    first.friendlyName = longText("Anzeige ", "A");
    // Differs from the first display name only past the shown piece.
    config.materials[1].friendlyName = longText("Anzeige ", "B");
    dialog->loadFromFile(WriteConfig(config, "long.json"));
    ASSERT_EQ(dialog->Rows().size(), 3);

    const QChar ellipsis(0x2026);
    struct Shown {
        const char* what;
        QString text;
        QString start;
    };
    const auto* row0 = dialog->Rows()[0];
    const auto* row1 = dialog->Rows()[1];
    const Shown shown[] = {
        {"manufacturer", row0->manufacturerEdit->text(),
         QString::fromUtf8("Hersteller-\xC3\xA9 Hersteller")},
        {"name", row0->nameEdit->text(), "Harz Harz"},
        {"display name", row0->friendlyNameEdit->text(), "Anzeige Anzeige"},
        {"second display name", row1->friendlyNameEdit->text(), "Anzeige Anzeige"},
    };
    for (const Shown& field : shown) {
        SCOPED_TRACE(field.what);
        EXPECT_LE(field.text.size(), Gui::kShownTextCharacters);
        EXPECT_TRUE(field.text.endsWith(ellipsis)) << field.text.right(20).toStdString();
        EXPECT_TRUE(field.text.startsWith(field.start)) << field.text.left(40).toStdString();
    }
    // The two display names look the same on screen but are not red, because names are compared
    // whole.
    EXPECT_EQ(row0->friendlyNameEdit->text(), row1->friendlyNameEdit->text());
    EXPECT_FALSE(Red(0) || Red(1));
    EXPECT_TRUE(dialog->ConfirmButton()->isEnabled());

    // Unedited, the rows yield the whole texts.
    const auto same = [](const Materials::Material& a, const Materials::Material& b) {
        return a.manufacturer == b.manufacturer && a.name == b.name &&
               a.friendlyName == b.friendlyName;
    };
    Materials::MaterialList yielded = dialog->materials();
    ASSERT_EQ(yielded.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(same(yielded[i], config.materials[i])) << i;

    // What the user types is yielded; the other fields stay whole.
    dialog->show();
    QApplication::processEvents();
    auto* nameEdit = dialog->Rows()[0]->nameEdit;
    nameEdit->setFocus();
    nameEdit->selectAll();
    QTest::keyClicks(nameEdit, "Short");
    auto* displayEdit = dialog->Rows()[1]->friendlyNameEdit;
    const QString piece = displayEdit->text();
    displayEdit->setFocus();
    // Moves the cursor to the end without selecting, so "!" is appended to the shown piece. The
    // test expects the stored name to become exactly that piece plus "!".
    displayEdit->end(false);
    QTest::keyClicks(displayEdit, "!");
    yielded = dialog->materials();
    EXPECT_EQ(yielded[0].name, "Short");
    EXPECT_TRUE(yielded[0].manufacturer == first.manufacturer) << yielded[0].manufacturer.size();
    EXPECT_TRUE(yielded[0].friendlyName == first.friendlyName) << yielded[0].friendlyName.size();
    EXPECT_EQ(QString::fromStdString(yielded[1].friendlyName), piece + "!");
    // After the edit the two display names differ, so neither is red.
    EXPECT_FALSE(Red(0) || Red(1));

    // Confirm stores the whole texts that were not edited.
    dialog->onConfirm();
    const Materials::MaterialList& stored = profile().MaterialConfig().materials;
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_TRUE(stored[0].manufacturer == first.manufacturer);
    EXPECT_EQ(stored[0].name, "Short");
    EXPECT_TRUE(stored[2].friendlyName == config.materials[2].friendlyName);
}

TEST_F(PrinterMaterials, RefusedLoadsAndFailedSavesShowAnErrorBox) {
    QFile broken(folder.filePath("broken.json"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Truncated JSON that cannot be parsed.
    broken.write("{\"materials\": [");
    broken.close();
    const QString tooMany = WriteConfig(Config(300), "many.json");
    for (const QString& path : {broken.fileName(), tooMany}) {
        SCOPED_TRACE(path.toStdString());
        QString boxText;
        // The timer fires once the modal box runs its loop; if no box is open, boxText stays empty
        // and the checks after the load fail.
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxText = box->windowTitle() + "|" + box->text();
                box->accept();
            }
        });
        dialog->loadFromFile(path);
        EXPECT_TRUE(boxText.startsWith("Error parsing material file|An error occurred"));
        EXPECT_TRUE(boxText.contains(path));
        // A refused load keeps the three rows it had.
        EXPECT_EQ(dialog->Rows().size(), 3);
    }
    // The 300-material file was really written, so it is refused for its content and not for being
    // empty.
    EXPECT_TRUE(QFileInfo(tooMany).size() > 0);

    // Saving: ".json" appended unless present (case-sensitive); an unwritable file is named.
    dialog->saveToFile(folder.filePath("mixture"));
    dialog->saveToFile(folder.filePath("mixture.JSON"));
    EXPECT_TRUE(QFile::exists(folder.filePath("mixture.json")));
    EXPECT_TRUE(QFile::exists(folder.filePath("mixture.JSON.json")));
    // Saving remembers the folder, as an absolute path, for the next file dialog.
    EXPECT_EQ(Gui::LastMaterialsConfigFolder, QDir(folder.path()).absolutePath());
    const Materials::MaterialConfig saved =
        Materials::LoadMaterialConfig(folder.filePath("mixture.json").toStdString());
    EXPECT_EQ(saved.materials.size(), 3u);
    EXPECT_FLOAT_EQ(saved.elephantFoot.exponent, 3.0f);

    // The parent folders do not exist, so the save fails and the box names the path.
    const QString unwritable = folder.filePath("missing/folder/mixture.json");
    QString boxText;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxText = box->text();
            box->accept();
        }
    });
    dialog->saveToFile(unwritable);
    EXPECT_TRUE(boxText.contains(unwritable)) << boxText.toStdString();
}

// A refused file is named in the box and in the log with the reason, quoting the file only in a
// short piece: a file larger than the reader takes is refused before it is read.
TEST_F(PrinterMaterials, RefusedFilesAreNamedWithTheReasonQuotedShort) {
    struct Case {
        const char* name;
        std::string content;
        std::uintmax_t size;  // the content padded to this many bytes (sparse)
        const char* reason;
    };
    const std::string start = "{\"materials\": [{\"manufacturer\": \"";
    // An unterminated 4 MiB string must be reported by quoting only its start. A file of
    // MaxConfigFileBytes + 1 = 33554433 bytes is refused by its size before being read. 200000
    // nested arrays exceed the depth limit of 100 levels.
    const Case cases[] = {
        {"string of 4 MiB never closed", start + std::string(4u << 20, 'x'), 0,
         "missing closing quote; last read: '\"xxx"},
        {"file beyond the size bound", start, Materials::MaxConfigFileBytes + 1,
         "holds 33554433 bytes, more than the 32 MiB a materials file is read up to"},
        {"200000 levels of arrays",
         "{\"materials\": [], \"x\": " + std::string(200000, '[') + std::string(200000, ']') + "}",
         0, "the JSON text nests deeper than 100 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath("refused.json");
        TestSupport::WriteFile(path.toStdString(), c.content);
        // resize_file pads the file with zero bytes up to the given size.
        if (c.size != 0) std::filesystem::resize_file(path.toStdString(), c.size);
        QString boxText;
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxText = box->text();
                box->accept();
            }
        });
        // Collects the log lines written during the load.
        TestSupport::LogCapture log;
        dialog->loadFromFile(path);
        const std::vector<std::string> lines = log.Lines();
        EXPECT_TRUE(boxText.contains(path)) << boxText.toStdString();
        EXPECT_TRUE(boxText.contains(QString::fromUtf8(c.reason))) << boxText.toStdString();
        // The box stays under 1000 characters and the log under 1000 bytes in total, even for
        // inputs of megabytes.
        EXPECT_LT(boxText.size(), 1000) << boxText.left(1000).toStdString();
        const std::size_t logged = std::accumulate(
            lines.begin(), lines.end(), std::size_t{0},
            [](std::size_t sum, const std::string& line) { return sum + line.size(); });
        EXPECT_LT(logged, 1000u);
        EXPECT_EQ(dialog->Rows().size(), 3);
    }
}

// The opener, driven as a user would: Cancel keeps the slicing results, Confirm drops them all.
TEST_F(PrinterMaterials, OpenerDropsEveryVoxelGridOnlyOnConfirm) {
    // The fixture's dialog is deleted early so that the opener's dialog is the only modal widget;
    // TearDown then finds the QPointer null.
    delete dialog.data();
    GuiTest::ClearScene();
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    uint32_t model = 0;
    // A stand-in for slicing results: the grids are only ever tested for presence here.
    const auto owner = std::make_shared<int>(0);
    // The aliasing constructor makes marker share owner's control block, so no VoxelGrids is ever
    // constructed or destroyed.
    const auto marker = std::shared_ptr<Voxelization::VoxelGrids>(
        owner, reinterpret_cast<Voxelization::VoxelGrids*>(owner.get()));
    // Adds the box model once, then gives it grids and commits the edit, so each pass starts with
    // a sliced model.
    auto slice = [&] {
        SceneGraph::MutableSceneGraph edit = master.Read().Edit();
        if (model == 0) model = GuiTest::AddBoxModel(edit, edit.RootId(), "box", {0, 0, 0}, {1, 1, 1});
        Component::EditVoxelGridsComponent(edit.EditNode(model)).voxelGrids = marker;
        master.Commit(edit);
    };
    auto sliced = [&] { return Component::IsVoxelized(*master.Read().NodeById(model)); };
    const QString shipped = QString::fromStdString(
        (std::filesystem::path(LUMETRA_SOURCE_DIR) / "data" / "materials" / "QuanticaResins.json")
            .string());
    for (bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirm" : "cancel");
        slice();
        ASSERT_TRUE(sliced());
        // Acts on the dialog the opener shows: loads the 6 shipped materials, then confirms or
        // cancels. A failed ASSERT_NE returns only from this lambda.
        QTimer::singleShot(0, [&] {
            auto* opened = qobject_cast<MaterialMixtureConfig*>(QApplication::activeModalWidget());
            ASSERT_NE(opened, nullptr);
            EXPECT_TRUE(opened->IsModifiable());
            opened->loadFromFile(shipped);
            if (confirm) {
                opened->onConfirm();
            } else {
                opened->CancelButton()->click();
            }
        });
        // Blocks until the dialog closes. Confirm drops the grids and stores 6 materials; Cancel
        // keeps both the grids and the 3 materials.
        Gui::OpenMaterialsConfiguration();
        EXPECT_EQ(sliced(), !confirm);
        EXPECT_EQ(profile().MaterialConfig().materials.size(), confirm ? 6u : 3u);
    }
    GuiTest::ClearScene();
}

TEST_F(PrinterMaterials, FileButtonsAskThroughTheFileDialogs) {
    std::vector<Gui::FileDialogRequest> requests;
    const QString target = folder.filePath("mixture");
    // The handler records each request, answers the save with the target path without its
    // extension, and answers the load with an empty list, which counts as cancelled. The previous
    // handler is put back afterwards.
    const Gui::FileDialogHandler previous =
        Gui::SetFileDialogHandler([&](const Gui::FileDialogRequest& request) {
            requests.push_back(request);
            return request.kind == Gui::FileDialogRequest::Kind::SaveFile ? QStringList{target}
                                                                         : QStringList{};
        });
    dialog->SaveButton()->click();
    dialog->LoadButton()->click();  // cancelled: nothing changes
    Gui::SetFileDialogHandler(previous);

    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].caption, "Save materials configuration to:");
    EXPECT_EQ(requests[0].filter, "Materials configuration file (*.json)");
    // The save appended ".json" to the chosen path.
    EXPECT_TRUE(QFile::exists(target + ".json"));
    EXPECT_EQ(requests[1].caption, "Load materials configuration from:");
    // The load dialog starts in the data/materials folder.
    EXPECT_TRUE(requests[1].directory.endsWith("data/materials")) << requests[1].directory.toStdString();
    EXPECT_EQ(dialog->Rows().size(), 3);
}
