/*
 * Builds the active printer profile's editing panel and writes each edit straight into the
 * controller's active profile. ReloadActiveProfile fills the fields from that profile with the
 * field signals detached, so loading never writes back. After that, the field slots store the
 * name, location, description, Prusa print mode and voxel size, and announce each change with a
 * signal. Voxel size is edited as dots per inch, converted with 25.4 mm per inch and clamped to
 * the printer's bounds. An empty fieldConnections list marks the fields as detached, and it stays
 * empty until ConnectSignals runs.
 */
#include "gui/printer/PrinterProfileSettings.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "controller/Controller.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/printer/LegacySettingsExplorer.h"
#include "gui/printer/MaterialMixtureConfig.h"
#include "gui/printer/QuanticaPrinterWidget.h"
#include "gui/printer/WorkspaceLinks.h"
#include "printer/Profile.h"
#include "printer/PrusaPrintModes.h"

namespace Gui {

namespace {

// Shared by the validator, the line edit's length limit and the cut shown for longer stored names.
constexpr int MAX_NAME_LENGTH = 100;
// The description field holds the whole description up to this length, which it lays out at
// once; a longer one it shows cut, like the labels.
constexpr int MAX_EDITED_DESCRIPTION_LENGTH = 10000;
// dpi and voxel size in mm convert both ways by dividing this value: 600 dpi is 25.4 / 600 ≈
// 0.0423 mm.
constexpr float MM_PER_INCH = 25.4f;

// Looked up on every call, so each use reaches whichever profile is active at that moment.
Printer::Profile& ActiveProfile() { return ControllerSingleton.ActivePrinterProfile(); }

// A Prusa profile is told apart by its manufacturer string alone; it gets the print mode combo and
// locked dpi fields.
bool IsPrusa(const Printer::ProfileData& profile) { return profile.Manufacturer() == "Prusa"; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Name validator

QValidator::State ProfileNameValidator::validateImpl(QString& input, int&) const {
    const QString trimmed = input.trimmed();
    // Blank or padded names count as Intermediate rather than Invalid, so typing can go on: " Lab"
    // trims to 3 characters against 4.
    if (trimmed.isEmpty() || trimmed.size() < input.size()) return Intermediate;
    if (input.size() > MAX_NAME_LENGTH) return Invalid;
    const std::string name = input.toStdString();
    const std::string activeUuid = ActiveProfile().UUID();
    for (const Printer::Profile& profile : ControllerSingleton.GetPrinterProfiles()) {
        // The active profile is skipped, so keeping its own name passes, while another profile's
        // name stays Intermediate.
        if (profile.UUID() != activeUuid && profile.Name() == name) return Intermediate;
    }
    return Acceptable;
}

void ProfileNameValidator::fixup(QString& input) const {
    // A rejected name is replaced by the result of MakeUniqueProfileName, trimmed.
    input = MakeUniqueProfileName(input, true).trimmed();
}

// ---------------------------------------------------------------------------------------------
// Panel

PrinterProfileSettings::PrinterProfileSettings(QWidget* parent)
    : QWidget(parent),
      contentLayout(new QGridLayout(this)),
      tabWidget(new QTabWidget(this)),
      nameLabel(new SpectrumFieldLabelRequired),
      nameEdit(new SelectAllLineEdit),
      nameHelp(new QLabel),
      locationLabel(new QLabel),
      locationEdit(new SelectAllLineEdit),
      locationHelp(new QLabel),
      descriptionLabel(new QLabel),
      descriptionEdit(new QPlainTextEdit),
      duplicateButton(new SpectrumActionButton),
      duplicateAction(new QAction(GetIcon(QStringLiteral("duplicate")), QString(), this)),
      saveAsTemplateButton(new SpectrumActionButton),
      saveAsTemplateAction(new QAction(GetIcon(QStringLiteral("actionSavePrinterProfileAsTemplate")),
                                       QString(), this)),
      deleteButton(new SpectrumActionButton),
      deleteAction(new QAction(GetIcon(QStringLiteral("delete")), QString(), this)),
      printerWidget(new QuanticaPrinterWidget(nullptr)),
      settingsPage(new QWidget),
      legacySettings(new LegacySettingsExplorer(settingsPage)),
      printModeLabel(new QLabel),
      printModeCombo(CreateComboBox(nullptr)),
      dpiLabel(new QLabel) {
    // Widgets created without a parent are adopted by the layouts below; printerWidget is never
    // put in a layout, so the destructor deletes it.
    setObjectName(QStringLiteral("PrinterProfileSettings"));
    contentLayout->setObjectName(QStringLiteral("PrinterProfileSettingsContentLayout"));
    tabWidget->setObjectName(QStringLiteral("PrinterProfileSettingsTabWidget"));
    tabWidget->setFocusPolicy(Qt::ClickFocus);
    tabWidget->tabBar()->installEventFilter(new WheelEventIgnoreFilter(tabWidget->tabBar()));
    contentLayout->addWidget(tabWidget);

    // Stops typing past the limit that the validator also checks.
    nameEdit->setMaxLength(MAX_NAME_LENGTH);
    nameEdit->setValidator(new ProfileNameValidator(nameEdit));
    nameHelp->setProperty("class", QStringLiteral("help"));
    locationHelp->setProperty("class", QStringLiteral("help"));
    duplicateButton->setObjectName(QStringLiteral("PrinterProfileSettingsDuplicateButton"));
    saveAsTemplateButton->setObjectName(QStringLiteral("PrinterProfileSettingsSaveAsTemplateButton"));
    deleteButton->setObjectName(QStringLiteral("PrinterProfileSettingsDeleteButton"));
    duplicateAction->setObjectName(QStringLiteral("ActionDuplicatePrinterProfile"));
    saveAsTemplateAction->setObjectName(QStringLiteral("ActionSavePrinterProfileAsTemplate"));
    deleteAction->setObjectName(QStringLiteral("ActionDeletePrinterProfile"));
    for (SpectrumActionButton* button : {duplicateButton, saveAsTemplateButton, deleteButton}) {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }

    auto* profileContent = new QWidget;
    profileContent->setObjectName(QStringLiteral("PrinterProfileSettingsProfileTab"));
    auto* profileGrid = new QGridLayout(profileContent);
    profileGrid->addWidget(nameLabel, 0, 0, 1, 4, Qt::AlignLeft);
    profileGrid->addWidget(nameEdit, 1, 0, 1, 4);
    profileGrid->addWidget(nameHelp, 2, 0, 1, 4);
    profileGrid->addWidget(locationLabel, 3, 0, 1, 4);
    profileGrid->addWidget(locationEdit, 4, 0, 1, 4);
    profileGrid->addWidget(locationHelp, 5, 0, 1, 4);
    profileGrid->addWidget(descriptionLabel, 6, 0, 1, 4);
    profileGrid->addWidget(descriptionEdit, 7, 0, 1, 4);
    profileGrid->addItem(new QSpacerItem(1, 16, QSizePolicy::Expanding, QSizePolicy::Fixed), 8, 0,
                         1, 4);
    profileGrid->addWidget(duplicateButton, 9, 1);
    profileGrid->addWidget(saveAsTemplateButton, 9, 2);
    profileGrid->addWidget(deleteButton, 9, 3);

    // Only the voxel sizes a printer can have: the profile files refuse any other.
    const double coarsestDpi = MM_PER_INCH / Printer::MaxVoxelSizeMM;
    const double finestDpi = MM_PER_INCH / Printer::MinVoxelSizeMM;
    const DoubleSpinBoxSettings dpiSettings{coarsestDpi, finestDpi, 600.0, 50.0, 2, true};
    // The X, Y and Z fields are all built from the same settings and get their parent when the
    // grid takes them.
    for (QDoubleSpinBox*& field : dpiFields) field = dpiSettings.Create(nullptr);
    dpiLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The item data 0, 1 and 2 is cast to Printer::Prusa::PrintMode by SetTexts and the slots;
    // SetTexts also supplies the item texts.
    for (int mode = 0; mode < 3; ++mode) printModeCombo->addItem(QString(), mode);
    auto* parametersContent = new QWidget;
    parametersContent->setObjectName(QStringLiteral("PrinterProfileSettingsPrinterContent"));
    auto* parametersGrid = new QGridLayout(parametersContent);
    parametersGrid->addWidget(printModeLabel, 0, 0);
    parametersGrid->addWidget(printModeCombo, 0, 1, 1, 3);
    parametersGrid->addWidget(dpiLabel, 1, 0);
    for (int axis = 0; axis < 3; ++axis) parametersGrid->addWidget(dpiFields[axis], 1, axis + 1);

    auto* materialsContent = new QWidget;
    materialsContent->setObjectName(QStringLiteral("PrinterProfileSettingsMaterialsContent"));

    profilePage = makePage(profileContent);
    parametersPage = makePage(parametersContent);
    materialsPage = makePage(materialsContent);
    // Only the materials tab gets its title here; the other two get theirs in SetTexts.
    tabWidget->addTab(profilePage, GetIcon(QStringLiteral("printerProfileTab")), QString());
    tabWidget->addTab(parametersPage, GetIcon(QStringLiteral("printerParametersTab")), QString());
    tabWidget->addTab(materialsPage, GetIcon(QStringLiteral("colorFillTab")),
                      tr("Printer materials"));
    tabWidget->setCurrentIndex(0);

    // The settings page keeps the empty page; it is not one of the tabs.
    auto* settingsLayout = new QVBoxLayout(settingsPage);
    settingsLayout->addWidget(legacySettings);
    settingsLayout->addStretch();
    // Parented to the panel so it is deleted with it, and kept hidden.
    settingsPage->setParent(this);
    settingsPage->hide();

    // A plain text edit sends no editingFinished, so losing focus is what stores the description
    // (see eventFilter).
    descriptionEdit->installEventFilter(this);
    // This runs before ConnectSignals, while fieldConnections is still empty, so the fields are
    // filled and stay detached.
    ReloadActiveProfile();
    UpdateDeleteButtonState();
    // Skipped when no settings manager exists yet.
    if (SettingsManagerInstance) {
        SettingsManagerInstance->SetPrinterSettingsWidgets(
            PrinterSettingsWidgets{this, dpiFields[0], dpiFields[1], dpiFields[2]});
    }
}

// printerWidget has no parent, so nothing else deletes it.
PrinterProfileSettings::~PrinterProfileSettings() { delete printerWidget; }

QWidget* PrinterProfileSettings::makePage(QWidget* content) {
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    // Adds 24 px above and below, and the stretch keeps short content at the top of the page.
    pageLayout->setContentsMargins(0, 24, 0, 24);
    pageLayout->addWidget(content, 0, Qt::AlignTop);
    pageLayout->addStretch();
    return page;
}

void PrinterProfileSettings::ConnectSignals() {
    // Each button takes its text, icon and enabled state from its action, so SetTexts and
    // UpdateDeleteButtonState work through the actions.
    duplicateButton->setDefaultAction(duplicateAction);
    saveAsTemplateButton->setDefaultAction(saveAsTemplateAction);
    deleteButton->setDefaultAction(deleteAction);
    connect(tabWidget, &QTabWidget::tabBarClicked, this, &PrinterProfileSettings::onTabBarClicked);
    connect(tabWidget, &QTabWidget::currentChanged, this, &PrinterProfileSettings::onCurrentChanged);
    connectFieldSignals();
}

void PrinterProfileSettings::SetTexts() {
    tabWidget->setTabText(tabWidget->indexOf(profilePage), tr("Printer profile"));
    tabWidget->setTabText(tabWidget->indexOf(parametersPage), tr("Printer parameters"));
    nameLabel->Label()->setText(tr("Name"));
    nameHelp->setText(tr("Unique identifier for this profile"));
    locationLabel->setText(tr("Location"));
    locationHelp->setText(tr("Physical location of the printer, eg. <b>Machine Shop</b>"));
    descriptionLabel->setText(tr("Description"));
    printModeLabel->setText(tr("Prusa SL1 print mode:"));
    dpiLabel->setText(tr("Printer voxel size X/Y/Z (dpi):"));
    duplicateAction->setText(tr("Duplicate"));
    saveAsTemplateAction->setText(tr("Save as template"));
    deleteAction->setText(tr("Delete"));
    for (int i = 0; i < printModeCombo->count(); ++i) {
        const auto mode = static_cast<Printer::Prusa::PrintMode>(printModeCombo->itemData(i).toInt());
        printModeCombo->setItemText(
            i, QString::fromStdString(Printer::Prusa::ModeConfig(mode).displayName));
    }
    const QString tip = tr("Voxel size of the target printer. For optimal results, it should be "
                           "set according to the specification of the particular printer.");
    dpiLabel->setToolTip(WrapToolTipText(tip, ToolTipNeedsJustifying(dpiLabel, tip)));
}

void PrinterProfileSettings::connectFieldSignals() {
    // Dropped first, so a second call does not connect each slot twice.
    disconnectFieldSignals();
    fieldConnections = {
        connect(nameEdit, &QLineEdit::editingFinished, this,
                &PrinterProfileSettings::onProfileNameChanged),
        connect(locationEdit, &QLineEdit::editingFinished, this,
                &PrinterProfileSettings::onProfileMetaDataChanged),
        connect(printModeCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
                &PrinterProfileSettings::onPrusaPrintModeChanged),
    };
    // A change in any one of the three fields stores all three axes.
    for (QDoubleSpinBox* field : dpiFields) {
        fieldConnections.append(connect(field, qOverload<double>(&QDoubleSpinBox::valueChanged),
                                        this, &PrinterProfileSettings::onVoxelSizeChanged));
    }
}

void PrinterProfileSettings::disconnectFieldSignals() {
    for (const QMetaObject::Connection& connection : fieldConnections) disconnect(connection);
    fieldConnections.clear();
}

bool PrinterProfileSettings::eventFilter(QObject* watched, QEvent* event) {
    // Acts only while attached, so a focus change before ConnectSignals does not write to the
    // profile.
    if (watched == descriptionEdit && event->type() == QEvent::FocusOut &&
        !fieldConnections.isEmpty()) {
        onProfileMetaDataChanged();
    }
    return QWidget::eventFilter(watched, event);
}

void PrinterProfileSettings::ReloadActiveProfile() {
    if (!WorkspaceLinks::ControllerRunning()) return;
    // Remembered so that the constructor's call, made before ConnectSignals, leaves the fields
    // detached.
    const bool attached = !fieldConnections.isEmpty();
    // Detached while filling; otherwise each dpi setValue would store a voxel size and the mode
    // combo would reset all three axes from its mode.
    disconnectFieldSignals();
    const Printer::Profile& profile = ActiveProfile();
    // A text too long for its field shows cut; the profile keeps the whole text until the user
    // edits the field (the setters leave the fields unmodified).
    nameShownCut = IsShownCut(profile.Name(), MAX_NAME_LENGTH);
    nameEdit->setText(ShownText(profile.Name(), MAX_NAME_LENGTH));
    locationShownCut = IsShownCut(profile.Location());
    locationEdit->setText(ShownText(profile.Location()));
    descriptionShownCut = IsShownCut(profile.Description(), MAX_EDITED_DESCRIPTION_LENGTH);
    descriptionEdit->setPlainText(ShownText(profile.Description(), MAX_EDITED_DESCRIPTION_LENGTH));
    const bool prusa = IsPrusa(profile);
    printModeLabel->setVisible(prusa);
    printModeCombo->setVisible(prusa);
    if (prusa) {
        // A missing or unknown mode leaves the combo and the property as they are.
        const auto [found, modeName] = profile.GetKeyValue<std::string>("mode");
        try {
            if (!found) throw std::invalid_argument("no \"mode\" property");
            const auto mode = Printer::Prusa::ModeFromDisplayName(modeName);
            // Selects the combo item whose data matches the profile's mode.
            printModeCombo->setCurrentIndex(printModeCombo->findData(static_cast<int>(mode)));
        } catch (const std::exception& error) {
            // One handler covers both the missing key and a failed name lookup, and either case
            // only logs a warning.
            BaseLogger.Log(Base::Logger::Severity::Warning,
                           Base::Format("Printer profile \"%s\" has no valid print mode: %s",
                                        Base::Excerpt(profile.Name()).c_str(), error.what()),
                           "", 0);
        }
    }
    const Eigen::Vector3f& voxelSize = profile.VoxelSize();
    // A voxel size of 0.05 mm shows as 25.4 / 0.05 = 508 dpi.
    for (int axis = 0; axis < 3; ++axis) dpiFields[axis]->setValue(MM_PER_INCH / voxelSize[axis]);
    printModeCombo->setEnabled(true);
    // For a Prusa profile the print mode decides the voxel size, so the dpi fields are disabled.
    for (QDoubleSpinBox* field : dpiFields) field->setEnabled(!prusa);
    if (attached) connectFieldSignals();
    emit ActiveProfileChanged();
}

void PrinterProfileSettings::UpdateDeleteButtonState() {
    if (!WorkspaceLinks::ControllerRunning()) return;
    // Enabled only with at least two profiles, so deleting one always leaves another for
    // DeleteProfile to make active.
    deleteAction->setEnabled(ControllerSingleton.GetPrinterProfiles().size() >= 2);
}

void PrinterProfileSettings::EnablePrinterParametersModification(bool enable) {
    printModeCombo->setEnabled(enable);
    // The controller is checked before ActiveProfile is used; without a running controller the
    // fields follow enable alone.
    const bool prusa = WorkspaceLinks::ControllerRunning() && IsPrusa(ActiveProfile());
    for (QDoubleSpinBox* field : dpiFields) field->setEnabled(enable && !prusa);
}

void PrinterProfileSettings::onTabBarClicked(int index) {
    // The materials tab acts as a button: clicking it opens the materials configuration.
    if (tabWidget->widget(index) == materialsPage) OpenMaterialsConfiguration();
}

void PrinterProfileSettings::onCurrentChanged(int index) {
    // Whenever the materials tab becomes current, the last other tab is restored; from tab 1,
    // reaching tab 2 sets tab 1 again, and that change records lastTab as 1.
    if (tabWidget->widget(index) == materialsPage) {
        tabWidget->setCurrentIndex(lastTab);
    } else {
        lastTab = index;
    }
}

void PrinterProfileSettings::onProfileNameChanged() {
    // A cut name the user has not edited is not written, so the full stored name survives.
    if (nameShownCut && !nameEdit->isModified()) return;
    const std::string name = nameEdit->text().toStdString();
    // Nothing is stored or sent when the name is unchanged.
    if (name == ActiveProfile().Name()) return;
    ActiveProfile().SetName(name);
    emit ActiveProfileMetaDataChanged();
}

void PrinterProfileSettings::onProfileMetaDataChanged() {
    // Each field follows the same cut rule as the name, but the signal below is sent even when
    // neither field was written.
    if (!locationShownCut || locationEdit->isModified())
        ActiveProfile().SetLocation(locationEdit->text().toStdString());
    if (!descriptionShownCut || descriptionEdit->document()->isModified())
        ActiveProfile().SetDescription(descriptionEdit->toPlainText().toStdString());
    emit ActiveProfileMetaDataChanged();
}

void PrinterProfileSettings::storeVoxelSizeFromFields() {
    Eigen::Vector3f voxelSize;
    // Each axis converts dpi to mm, so 600 dpi gives 25.4 / 600 ≈ 0.0423 mm.
    for (int axis = 0; axis < 3; ++axis) {
        // Kept inside the bounds also where the division rounds past them.
        voxelSize[axis] = std::clamp(MM_PER_INCH / static_cast<float>(dpiFields[axis]->value()),
                                     Printer::MinVoxelSizeMM, Printer::MaxVoxelSizeMM);
    }
    // All three axes are written together as one vector.
    ActiveProfile().SetVoxelSize(voxelSize);
    emit ActiveProfileVoxelSizeChanged();
}

void PrinterProfileSettings::onVoxelSizeChanged() { storeVoxelSizeFromFields(); }

void PrinterProfileSettings::onPrusaPrintModeChanged() {
    // Ignored for profiles that are not Prusa, where the combo is hidden.
    if (!IsPrusa(ActiveProfile())) return;
    const auto mode = static_cast<Printer::Prusa::PrintMode>(printModeCombo->currentData().toInt());
    const Printer::Prusa::PrintModeConfig& config = Printer::Prusa::ModeConfig(mode);
    // The mode is stored by its display name, the form ReloadActiveProfile reads back.
    ActiveProfile().SetKeyValue<const std::string&>("mode", config.displayName);
    for (int axis = 0; axis < 3; ++axis) {
        // Blocked so that each setValue does not store a half-updated triple; the single store
        // below writes all three axes and sends one voxel size signal.
        const QSignalBlocker blocker(dpiFields[axis]);
        dpiFields[axis]->setValue(MM_PER_INCH / config.voxelSize[axis]);
    }
    storeVoxelSizeFromFields();
}

}  // namespace Gui
