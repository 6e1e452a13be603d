/*
 * Exercises the print tab's printer profile widgets against the controller shared by the whole
 * test program: the profile selector, the settings panel with its name, mode and dpi fields, the
 * materials tab, the print actions and the profile store on disk. Each PrintTabTest case builds a
 * fresh tab, wires it with ConnectAllSignals and SetAllTexts, drives it with synthetic key, wheel,
 * mouse and focus events or direct calls, and then checks both the widgets and the active profile.
 * Because every case works on one controller, SetUp records the active profile and the profile
 * list, and TearDown restores the active profile and deletes each profile added since. The last
 * test checks the legacy settings page alone, without the fixture.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QWheelEvent>
#include <nlohmann/json.hpp>

#include "base/PathManager.h"
#include "controller/Controller.h"
#include "controller/PrinterProfileStore.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/printer/LegacySettingsExplorer.h"
#include "gui/printer/MaterialMixtureConfig.h"
#include "gui/printer/PrintTab.h"
#include "gui/printer/PrinterProfileSelector.h"
#include "gui/printer/PrinterProfileSettings.h"
#include "gui/printer/QuanticaPrinterWidget.h"
#include "gui/tests/FakePrinterServer.h"
#include "gui/tests/GuiTestSupport.h"
#include "gui/tests/JobsTestSupport.h"
#include "gui/tests/PrinterTestSupport.h"
#include "gui/window/ApplicationWindow.h"
#include "printer/Profile.h"
#include "printer/ProfileJson.h"

using GuiTest::SL1Template;

namespace {

// Returns a reference to the controller's active profile, so tests both read it and change it in
// place through this helper.
Printer::Profile& Active() { return ControllerSingleton.ActivePrinterProfile(); }

// Collects item texts of the half-open range [from, to); with from 0 and to ProfileCount() it
// yields only the profile entries and leaves out the separator and the templates.
QStringList ComboTexts(const QComboBox* combo, int from, int to) {
    QStringList texts;
    for (int i = from; i < to; ++i) texts << combo->itemText(i);
    return texts;
}

// A print tab built and wired as the window's tree walk does it.
class PrintTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        GuiTest::SharedApplication();
        GuiTest::EnsureController();
        // Recorded before a template is selected, so TearDown can return to the profile that was
        // active when the case began.
        originalActive = Active().UUID();
        // Only UUIDs are kept, because TearDown finds the added profiles by comparing UUIDs.
        for (const Printer::Profile& profile : ControllerSingleton.GetPrinterProfiles()) {
            originalProfiles.push_back(profile.UUID());
        }
        // Each case starts with the SL1 template's profile selected, which the mode and dpi checks
        // below depend on.
        GuiTest::SelectTemplateProfile(SL1Template);
        // Window tests leave the tab widget's pointer behind (only the window clears it); no
        // window exists here.
        if (Gui::ApplicationWindowInstance == nullptr) Gui::ApplicationTabWidgetInstance = nullptr;
        // Built only after the active profile is set; the two calls that follow wire and label it
        // as the window's tree walk does.
        tab = std::make_unique<Gui::PrintTab>();
        Gui::ConnectAllSignals(*tab);
        Gui::SetAllTexts(*tab);
        // A fixed size gives the tab bar rectangles and the screenshot the same geometry in every
        // case.
        tab->resize(900, 1000);
    }
    // The controller is shared by the whole test program: its store goes back as it was.
    void TearDown() override {
        // The tab goes first, so none of its widgets reacts to the selection change and the
        // deletions below.
        tab.reset();
        ControllerSingleton.SelectActivePrinterProfile(originalActive);
        // Gathered first and deleted in a second loop, so no profile is deleted while
        // GetPrinterProfiles() is being walked.
        std::vector<std::string> added;
        for (const Printer::Profile& profile : ControllerSingleton.GetPrinterProfiles()) {
            if (std::find(originalProfiles.begin(), originalProfiles.end(), profile.UUID()) ==
                originalProfiles.end()) {
                added.push_back(profile.UUID());
            }
        }
        for (const std::string& uuid : added) ControllerSingleton.DeletePrinterProfile(uuid);
    }
    Gui::PrinterProfileSelector& selector() { return *tab->ProfileSelector(); }
    Gui::PrinterProfileSettings& settings() { return *tab->ProfileSettings(); }
    // The combo holds the profiles in sorted order, then one empty separator item, then one entry
    // with an icon for each template.
    QComboBox& combo() { return *selector().ComboBox(); }
    // ASSERT_GE in a void helper returns only from this helper, so a caller keeps running after a
    // missing text and should check for failure itself.
    void Choose(const QString& text) {
        const int index = combo().findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo().setCurrentIndex(index);
    }
    // Template entries carry the template UUID as item data; findData gives -1 when no entry
    // matches.
    int TemplateIndex(const char* uuid) { return combo().findData(QString::fromLatin1(uuid)); }

    // Some cases replace it after changing the active profile, so the new tab loads that profile;
    // TearDown resets it.
    std::unique_ptr<Gui::PrintTab> tab;
    std::string originalActive;
    std::vector<std::string> originalProfiles;
};

}  // namespace

// Adds three copies of the SL1 template and checks sort order, separator and template entries, the
// key guards at the last profile, and the frozen look of a disabled selector.
TEST_F(PrintTabTest, SelectorListsProfilesThenTemplatesAndGuardsTheKeys) {
    for (const char* name : {"Beta", "Alpha", "alpha"}) {
        Printer::Profile profile(*ControllerSingleton.GetPrinterProfileTemplateByUUID(SL1Template));
        // Each copy gets a distinct UUID, so TearDown finds all three as added and deletes them.
        profile.SetUUID(std::string("sort-") + name);
        profile.SetName(name);
        ControllerSingleton.AddPrinterProfile(std::move(profile));
    }
    QSignalSpy changed(&selector(), &Gui::PrinterProfileSelector::ActiveProfileChanged);
    // Rebuilding the list keeps the same active profile, so ActiveProfileChanged must not be
    // emitted.
    selector().UpdateProfileList();
    EXPECT_EQ(changed.count(), 0);
    const int count = selector().ProfileCount();
    const QStringList profiles = ComboTexts(&combo(), 0, count);
    QStringList sorted = profiles;
    // Compares UTF-8 bytes, where uppercase sorts before lowercase: Alpha, Beta, alpha.
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    EXPECT_EQ(profiles, sorted);
    EXPECT_LT(profiles.indexOf("Alpha"), profiles.indexOf("Beta"));
    EXPECT_LT(profiles.indexOf("Beta"), profiles.indexOf("alpha"));
    EXPECT_EQ(combo().itemData(combo().currentIndex()).toString().toStdString(), Active().UUID());
    EXPECT_TRUE(combo().itemText(count).isEmpty());  // the separator
    // After the profiles come one separator and one item per template, so combo().count() - count
    // - 1 equals the number of templates.
    EXPECT_EQ(combo().count() - count - 1,
              static_cast<int>(ControllerSingleton.GetPrinterProfileTemplates().size()));
    EXPECT_FALSE(combo().itemIcon(count + 1).isNull());

    // On the last profile, Down, Page Down and the wheel stay among the profiles; End goes there.
    combo().setCurrentIndex(count - 1);
    // From the last profile, these keys would move a plain combo onto the separator or the
    // templates; the selector keeps the index.
    for (int key : {Qt::Key_Down, Qt::Key_PageDown}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&combo(), &press);
        EXPECT_EQ(combo().currentIndex(), count - 1) << key;
    }
    // An angle delta of -120 is one wheel notch downward.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&combo(), &wheel);
    EXPECT_EQ(combo().currentIndex(), count - 1);
    combo().setCurrentIndex(0);
    // From index 0, End lands on the last profile, not on the last template.
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QApplication::sendEvent(&combo(), &end);
    EXPECT_EQ(combo().currentIndex(), count - 1);

    // While disabled the selector shows its frozen icon and gives the combo a tooltip; enabling
    // hides the icon and clears the tooltip.
    selector().setEnabled(false);
    EXPECT_FALSE(selector().FrozenIcon()->isHidden());
    EXPECT_FALSE(combo().toolTip().isEmpty());
    selector().setEnabled(true);
    EXPECT_TRUE(selector().FrozenIcon()->isHidden());
    EXPECT_TRUE(combo().toolTip().isEmpty());
}

// Follows a profile from template through duplicate, rename, print modes and deletion, checking
// the combo, the fields and the stored profile at each step.
TEST_F(PrintTabTest, TemplatesDuplicatesNamesModesAndDelete) {
    const std::string templateName =
        ControllerSingleton.GetPrinterProfileTemplateByUUID(SL1Template)->Name();
    const QString name = QString::fromStdString(templateName);
    combo().setCurrentIndex(TemplateIndex(SL1Template));  // "<name>" or, when taken, "<name> 2"
    // The second pick always finds the plain name taken, so the created name carries a suffix
    // after a space.
    combo().setCurrentIndex(TemplateIndex(SL1Template));
    const QString created = QString::fromStdString(Active().Name());
    EXPECT_TRUE(created.startsWith(name + " ")) << created.toStdString();
    EXPECT_EQ(Active().Description(), "Printer profile based on template \"" + templateName + "\"");
    EXPECT_EQ(combo().currentText(), created);
    EXPECT_EQ(settings().NameEdit()->text(), created);

    // Duplicating appends " 2" to the active name, so "X 2" becomes "X 2 2", and makes the copy
    // active.
    settings().DuplicateAction()->trigger();
    EXPECT_EQ(QString::fromStdString(Active().Name()), created + " 2");
    EXPECT_EQ(combo().currentText(), created + " 2");
    EXPECT_TRUE(settings().DeleteAction()->isEnabled());

    // Another profile's name: the invalid look; Return makes it unique and stores it.
    settings().NameEdit()->setFocus();
    settings().NameEdit()->selectAll();
    // Typing another profile's name only marks the field with the invalid class; the stored name
    // stays unchanged until Return.
    QTest::keyClicks(settings().NameEdit(), created);
    EXPECT_EQ(settings().NameEdit()->property("class").toString(), "invalid");
    EXPECT_EQ(Active().Name(), (created + " 2").toStdString());
    // Return makes the typed duplicate unique, and here that yields the profile's own current name
    // again.
    QTest::keyClick(settings().NameEdit(), Qt::Key_Return);
    EXPECT_EQ(settings().NameEdit()->text(), created + " 2");
    settings().NameEdit()->selectAll();
    QTest::keyClicks(settings().NameEdit(), "Renamed SL1");
    QTest::keyClick(settings().NameEdit(), Qt::Key_Return);
    EXPECT_EQ(Active().Name(), "Renamed SL1");
    EXPECT_GE(combo().findText("Renamed SL1"), 0);
    EXPECT_TRUE(tab->HeaderText()->text().contains("Renamed SL1"));

    // Print modes of a Prusa printer; the dpi fields follow and stay locked.
    struct Case {
        const char* mode;
        double z;
    };
    // Z dpi per mode: Fast 254, UltraDetail 1016, Normal 508; x and y stay at 540.43 in every
    // mode.
    const Case modes[] = {{"Fast", 254.0}, {"UltraDetail", 1016.0}, {"Normal", 508.0}};
    QComboBox* modeCombo = settings().PrintModeCombo();
    EXPECT_FALSE(settings().PrintModeLabel()->isHidden());
    for (const Case& c : modes) {
        SCOPED_TRACE(c.mode);
        modeCombo->setCurrentIndex(modeCombo->findText(c.mode));
        EXPECT_EQ(Active().GetKeyValue<std::string>("mode").second, c.mode);
        EXPECT_EQ(settings().DpiField(0)->text(), "540.43");
        EXPECT_EQ(settings().DpiField(1)->text(), "540.43");
        EXPECT_DOUBLE_EQ(settings().DpiField(2)->value(), c.z);
        // Voxel size in mm is 25.4 over dpi: Normal gives 25.4 / 508 = 0.05 mm.
        EXPECT_NEAR(Active().VoxelSize().z(), 25.4 / c.z, 1e-6);
        // For this printer the dpi fields only display the mode's values and cannot be edited.
        EXPECT_FALSE(settings().DpiField(0)->isEnabled());
    }

    // A profile without a valid mode: reload keeps the combo and the property.
    Active().SetKeyValue<const std::string&>("mode", std::string("Turbo"));
    const int before = modeCombo->currentIndex();
    // Reloading a profile whose mode is not in the combo must neither change the combo's selection
    // nor overwrite the stored "Turbo".
    settings().ReloadActiveProfile();
    EXPECT_EQ(modeCombo->currentIndex(), before);
    EXPECT_EQ(Active().GetKeyValue<std::string>("mode").second, "Turbo");
    Active().SetKeyValue<const std::string&>("mode", std::string("Normal"));

    // Delete selects the following profile.
    const int index = combo().currentIndex();
    const int count = selector().ProfileCount();
    // Wrapping with modulo covers deleting the last profile: at index 4 of 5, item 0 is expected
    // to become active.
    const QString next = combo().itemText((index + 1) % count);
    const std::string deleted = Active().UUID();
    settings().DeleteAction()->trigger();
    EXPECT_EQ(QString::fromStdString(Active().Name()), next);
    EXPECT_EQ(combo().findData(QString::fromStdString(deleted)), -1);
    EXPECT_EQ(selector().ProfileCount(), count - 1);
}

// A profile file may hold names and descriptions of megabytes: every widget shows a bounded piece
// that ends in the ellipsis, the fields write back nothing the user did not edit, and what the
// user types replaces the whole text.
TEST_F(PrintTabTest, LongProfileTextsAreShownCutAndKeptWhole) {
    // Repeats the word until the text holds at least 256 KiB of bytes; it may overshoot by part of
    // one word.
    auto longText = [](const std::string& word) {
        std::string text;
        while (text.size() < (256u << 10)) text += word;
        return text;
    };
    const std::string name = longText("Drucker-\xC3\xA9 ");
    const std::string location = longText("Halle ");
    const std::string description = longText("Beschreibung <b>\xE2\x82\xAC</b> ");
    Printer::Profile profile(*ControllerSingleton.GetPrinterProfileTemplateByUUID(SL1Template));
    profile.SetUUID("long-texts");
    profile.SetName(name);
    profile.SetLocation(location);
    profile.SetDescription(description);
    ControllerSingleton.AddPrinterProfile(std::move(profile));
    ControllerSingleton.SelectActivePrinterProfile("long-texts");
    // Rebuilt so the tab is constructed with the long-text profile already active.
    tab = std::make_unique<Gui::PrintTab>();
    Gui::ConnectAllSignals(*tab);
    Gui::SetAllTexts(*tab);
    tab->resize(900, 1000);
    // Shown, and the event loop run, so pending updates reach the widgets before their texts are
    // read.
    tab->show();
    QApplication::processEvents();

    const QChar ellipsis(0x2026);
    struct Shown {
        const char* what;
        QString text;
        int bound;
    };
    // The selector and the location field are bounded by kShownTextCharacters, the name field by
    // its own maxLength, and the description field by 10000 characters.
    const Shown shown[] = {
        {"selector", combo().currentText(), Gui::kShownTextCharacters},
        {"name field", settings().NameEdit()->text(), settings().NameEdit()->maxLength()},
        {"location field", settings().LocationEdit()->text(), Gui::kShownTextCharacters},
        {"description field", settings().DescriptionEdit()->toPlainText(), 10000},
    };
    for (const Shown& field : shown) {
        SCOPED_TRACE(field.what);
        EXPECT_LE(field.text.size(), field.bound);
        EXPECT_TRUE(field.text.endsWith(ellipsis)) << field.text.right(20).toStdString();
        // Each piece begins like one of the three source texts, so the widgets show the start of a
        // text rather than its end.
        EXPECT_TRUE(field.text.startsWith(QString::fromUtf8("Drucker-\xC3\xA9 Drucker")) ||
                    field.text.startsWith(QStringLiteral("Halle Halle")) ||
                    field.text.startsWith(QStringLiteral("Beschreibung <b>")));
    }
    // The header is rich text: the description's markup is shown as text.
    const QString header = tab->HeaderText()->text();
    // The header shows all its pieces cut, so its size stays bounded even though each source text
    // is 256 KiB.
    EXPECT_LT(header.size(), 4 * Gui::kShownTextCharacters + 2000);
    EXPECT_TRUE(header.contains(QStringLiteral("Beschreibung &lt;b&gt;"))) << header.toStdString();
    EXPECT_FALSE(header.contains(QStringLiteral("<b>")));

    // Leaving the fields unedited keeps the whole texts.
    emit settings().NameEdit()->editingFinished();
    emit settings().LocationEdit()->editingFinished();
    QFocusEvent focusOut(QEvent::FocusOut);
    QApplication::sendEvent(settings().DescriptionEdit(), &focusOut);
    // EXPECT_TRUE with == keeps failure output down to the sizes instead of printing megabytes of
    // text.
    EXPECT_TRUE(Active().Name() == name) << Active().Name().size();
    EXPECT_TRUE(Active().Location() == location) << Active().Location().size();
    EXPECT_TRUE(Active().Description() == description) << Active().Description().size();

    // What the user types is stored.
    settings().NameEdit()->setFocus();
    settings().NameEdit()->selectAll();
    QTest::keyClicks(settings().NameEdit(), "Short name");
    QTest::keyClick(settings().NameEdit(), Qt::Key_Return);
    EXPECT_EQ(Active().Name(), "Short name");
    EXPECT_EQ(combo().currentText(), "Short name");
    QPlainTextEdit* descriptionEdit = settings().DescriptionEdit();
    // Once edited, the shown piece, ellipsis included, becomes the whole description: the stored
    // text is the piece plus "!".
    const QString piece = descriptionEdit->toPlainText();
    descriptionEdit->moveCursor(QTextCursor::End);
    QTest::keyClicks(descriptionEdit, "!");
    QApplication::sendEvent(descriptionEdit, &focusOut);
    EXPECT_EQ(QString::fromStdString(Active().Description()), piece + "!");
    // Location was never edited, so its full text must survive the other fields' writes.
    EXPECT_TRUE(Active().Location() == location);
}

// A Quantica profile has no print mode label, and its dpi fields can be edited until parameter
// modification is locked.
TEST_F(PrintTabTest, VoxelSizeFieldsOfOtherPrintersAndTheLock) {
    GuiTest::SelectTemplateProfile(GuiTest::QuanticaTemplate);
    selector().UpdateProfileList();
    settings().ReloadActiveProfile();
    EXPECT_TRUE(settings().PrintModeLabel()->isHidden());
    EXPECT_TRUE(settings().DpiField(0)->isEnabled());
    QSignalSpy voxelSize(&settings(), &Gui::PrinterProfileSettings::ActiveProfileVoxelSizeChanged);
    const float y = Active().VoxelSize().y();
    // Toggles between 700 and 650 so the value always changes and exactly one signal is emitted.
    settings().DpiField(0)->setValue(settings().DpiField(0)->value() == 700.0 ? 650.0 : 700.0);
    EXPECT_EQ(voxelSize.count(), 1);
    // X follows 25.4 / dpi, so 700 dpi gives about 0.0363 mm, while y keeps its previous value.
    EXPECT_FLOAT_EQ(Active().VoxelSize().x(),
                    25.4f / static_cast<float>(settings().DpiField(0)->value()));
    EXPECT_NEAR(Active().VoxelSize().y(), y, 1e-5);

    tab->updatePrinterProfileOptionsAvailability();
    EXPECT_TRUE(selector().isEnabled());
    // The lock disables the dpi fields and the mode combo, but the name stays editable.
    settings().EnablePrinterParametersModification(false);
    EXPECT_FALSE(settings().DpiField(0)->isEnabled());
    EXPECT_FALSE(settings().PrintModeCombo()->isEnabled());
    EXPECT_TRUE(settings().NameEdit()->isEnabled());
    settings().EnablePrinterParametersModification(true);
    EXPECT_TRUE(settings().DpiField(0)->isEnabled());
}

// Whatever is typed, the fields give a voxel size a printer can have: the profile written at
// exit reads again at the next start.
TEST_F(PrintTabTest, VoxelSizeFieldsStayWithinWhatAPrinterCanBe) {
    GuiTest::SelectTemplateProfile(GuiTest::QuanticaTemplate);
    selector().UpdateProfileList();
    settings().ReloadActiveProfile();
    // 100000 dpi would mean 0.000254 mm and 0.5 dpi 50.8 mm; the stored x must stay within
    // MinVoxelSizeMM and MaxVoxelSizeMM, and the JSON round trip must not throw.
    for (const double dpi : {100000.0, 5080.0, 25.4, 0.5}) {
        SCOPED_TRACE(dpi);
        settings().DpiField(0)->setValue(dpi);
        const float x = Active().VoxelSize().x();
        EXPECT_GE(x, Printer::MinVoxelSizeMM);
        EXPECT_LE(x, Printer::MaxVoxelSizeMM);
        EXPECT_NO_THROW(Printer::ProfileFromJson(Printer::ProfileToJson(Active())));
    }
}

TEST_F(PrintTabTest, MaterialsTabOpensTheDialogAndKeepsThePreviousTab) {
    QTabWidget* tabs = settings().TabWidget();
    // Tab 1 is made current before the click so the test can see that it stays current afterwards.
    tabs->setCurrentIndex(1);
    tab->show();
    bool opened = false;
    // A zero timer queued before the click runs inside the modal dialog's event loop if the click
    // opens it, and cancels it there; otherwise opened stays false.
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<Gui::MaterialMixtureConfig*>(QApplication::activeModalWidget())) {
            opened = true;
            dialog->CancelButton()->click();
        }
    });
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, Qt::NoModifier,
                      tabs->tabBar()->tabRect(2).center());
    EXPECT_TRUE(opened);
    EXPECT_EQ(tabs->currentIndex(), 1);
    tabs->setCurrentIndex(2);  // by keyboard: no dialog, the last tab stays
    EXPECT_EQ(tabs->currentIndex(), 1);
}

// Checks that the print actions depend on a printer connection, on a model in the scene for the
// tray action, and on no upload running.
TEST_F(PrintTabTest, PrintActionsFollowConnectionUploadAndScene) {
    // Starts with an empty scene, so models left by other cases cannot enable the tray action.
    GuiTest::ClearScene();
    GuiTest::FakePrinterServer printer;
    Gui::PrintActions* actions = tab->Actions();
    QAction* fromFile = actions->PrintFromFileAction();
    QAction* tray = actions->PrintCurrentTrayAction();
    // Before any connection both buttons are hidden and both actions are disabled.
    EXPECT_TRUE(tab->PrintButton()->isHidden());
    EXPECT_TRUE(tab->PrintFromFileButton()->isHidden());
    EXPECT_FALSE(fromFile->isEnabled() || tray->isEnabled());

    Gui::QuanticaPrinterWidget* widget = tab->PrinterWidget();
    widget->ConnectSignals();
    widget->SetTexts();
    widget->HostField()->setText(printer.Host());
    widget->SetConnectWait(GuiTest::FakePrinterConnectWaitMs);
    widget->onConnectButtonClicked();
    ASSERT_TRUE(widget->IsConnected());
    EXPECT_TRUE(fromFile->isEnabled());
    // Printing from a file needs only the connection; the tray action also needs something in the
    // scene.
    EXPECT_FALSE(tray->isEnabled());

    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    // Edits a copy of the current snapshot and commits it; UpdateAvailability is then called by
    // hand so the actions see the new scene.
    SceneGraph::MutableSceneGraph edit = master.Read().Edit();
    GuiTest::AddBoxModel(edit, edit.RootId(), "box", {0, 0, 0}, {1, 1, 1});
    master.Commit(edit);
    actions->UpdateAvailability();
    EXPECT_TRUE(fromFile->isEnabled());
    EXPECT_TRUE(tray->isEnabled());

    // While an upload runs both wait; they return at its end.
    GuiTest::FakePrinterServer::Knobs held;
    // Keeps the fake server's upload open, so the job runs until it is cancelled.
    held.holdUploadOpen = true;
    printer.SetKnobs(held);
    QTemporaryDir folder;
    QFile file(folder.filePath("tray.hdf5.zip"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("slices");
    file.close();
    GuiTest::UploadRun run(*widget, file.fileName());
    // The upload runs on the thread pool, so the action state is polled through the event loop
    // instead of checked at once.
    ASSERT_TRUE(GuiTest::WaitFor([&] { return !fromFile->isEnabled(); }));
    EXPECT_FALSE(tray->isEnabled());
    // Cancel only requests the end; WaitUntilFinished waits for the finish callback.
    run.job.Cancel();
    ASSERT_TRUE(run.WaitUntilFinished());
    ASSERT_TRUE(GuiTest::WaitFor([&] { return fromFile->isEnabled(); }));
    EXPECT_TRUE(tray->isEnabled());

    // Changing the host field drops the connection state, so both actions turn off at once.
    widget->HostField()->setText("10.0.0.1");
    EXPECT_FALSE(fromFile->isEnabled() || tray->isEnabled());
    GuiTest::ClearScene();
}

// The program's shutdown writes the store; a new store on the same folder, as at the next start,
// lists the same profiles. Run in a child process, since the controller starts once per process.
TEST_F(PrintTabTest, ProfilesSurviveARestartOfTheStore) {
    // The threadsafe style runs the child as a fresh run of the test binary, so the child's
    // Shutdown does not affect the parent's controller.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto restart = [this] {
            // Adding a duplicate makes the store hold more than one profile, which the exit code
            // below requires.
            settings().DuplicateAction()->trigger();
            std::vector<std::pair<std::string, std::string>> before;
            for (const Printer::Profile& profile : ControllerSingleton.GetPrinterProfiles()) {
                before.emplace_back(profile.UUID(), profile.Name());
            }
            tab.reset();
            // Shutdown writes the profiles to disk; the store below reads the templates file and
            // the appdata folder back as a fresh start would.
            ControllerSingleton.Shutdown();
            Controller::PrinterProfileStore store(
                PathManager.AbsolutePath("data/printers") / "templates.json",
                PathManager.AbsolutePath("appdata/printers"));
            std::vector<std::pair<std::string, std::string>> after;
            for (const Printer::Profile& profile : store.Profiles()) {
                after.emplace_back(profile.UUID(), profile.Name());
            }
            // Both lists are sorted because the store's order need not match the controller's.
            std::sort(before.begin(), before.end());
            std::sort(after.begin(), after.end());
            // _Exit ends the child at once without destructors or gtest teardown; code 0 only if
            // the lists hold more than one profile and match.
            std::_Exit(before.size() > 1 && after == before ? 0 : 1);
    };
    EXPECT_EXIT(restart(), ::testing::ExitedWithCode(0), "");
}

// Under xvfb (gui.PrintTabUnderXvfb) the shot is the real window; offscreen it is drawn as well.
TEST_F(PrintTabTest, ScreenshotShowsPictureHeaderSelectorAndSettings) {
    ASSERT_FALSE(tab->PrinterPicture()->pixmap(Qt::ReturnByValue).isNull());
    // The picture label has a fixed size of 332 by 243.
    EXPECT_EQ(tab->PrinterPicture()->size(), QSize(332, 243));
    EXPECT_TRUE(tab->HeaderText()->text().contains(QString::fromStdString(Active().Name())));
    EXPECT_TRUE(tab->HeaderText()->text().contains(QString::fromStdString(Active().Description())));
    tab->show();
    // Short wait so the shown tab is painted before it is grabbed.
    QTest::qWait(50);
    const QImage shot = tab->grab().toImage();
    // Saved under the build directory, where other tools can pick up the image.
    const std::filesystem::path folder = std::filesystem::path(LUMETRA_BINARY_DIR) / "snapshots";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(shot.save(QString::fromStdString((folder / "print-tab.png").string())));
    EXPECT_TRUE(selector().isVisible());
    EXPECT_TRUE(settings().isVisible());
    // The printer widget is not visible in this tab's default state, while the selector and
    // settings are.
    EXPECT_FALSE(tab->PrinterWidget()->isVisible());
}

// The legacy settings page has a title and an object name but no layout items, and saving UI state
// writes no keys to the settings file.
TEST(PrinterLegacySettings, BlankPageWithATitleAndNoStoredState) {
    GuiTest::SharedApplication();
    Gui::LegacySettingsExplorer page;
    page.SetTexts();
    page.show();
    EXPECT_EQ(page.windowTitle(), "Settings");
    EXPECT_EQ(page.objectName(), "LegacySettingsExplorer");
    EXPECT_EQ(page.layout()->count(), 0);
    QTemporaryDir folder;
    QSettings settings(folder.filePath("settings.ini"), QSettings::IniFormat);
    Gui::SaveAllUiStates(page, settings);
    EXPECT_TRUE(settings.allKeys().isEmpty());
}
