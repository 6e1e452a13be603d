/*
 * Builds the print tab: a scrolling page with the printer picture, header text about the active
 * printer profile, two print buttons, the profile selector and the profile settings. PrintActions
 * turns the "print from file" and "print current tray" actions on or off from the printer link,
 * the long-running-actions switch and the scene content. PrintToolBars docks a job progress
 * tracker on the left. The tab registers itself in PrintTabInstance, through which the actions and
 * the workspace hooks find the printer widget; its destructor clears both. ConnectSignals must run
 * after construction, since it wires widgets the constructor creates.
 */
#include "gui/printer/PrintTab.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

#include "controller/Controller.h"
#include "gui/jobs/LongRunningJobs.h"
#include "gui/jobs/ToolBarProgress.h"
#include "gui/jobs/TrackingWidget.h"
#include "gui/jobs/WorkspaceHooks.h"
#include "gui/kit/ApplicationWindowBase.h"
#include "gui/kit/FileDialogs.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/kit/StyleSheet.h"
#include "gui/printer/PrinterProfileSelector.h"
#include "gui/printer/PrinterProfileSettings.h"
#include "gui/printer/QuanticaPrinterWidget.h"
#include "gui/printer/WorkspaceLinks.h"
#include "printer/Profile.h"

namespace Gui {

// Set by the PrintTab constructor and cleared by its destructor; while it is null, every printer
// lookup in this file yields null.
PrintTab* PrintTabInstance = nullptr;

namespace {

// Null either when no tab exists or when the tab's settings hold no printer widget.
QuanticaPrinterWidget* CurrentPrinterWidget() {
    return PrintTabInstance ? PrintTabInstance->PrinterWidget() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Actions

PrintActions::PrintActions(QObject* parent)
    : QObject(parent),
      printFromFileAction(new QAction(GetIcon(QStringLiteral("actionPrintFromFileMenu")), QString(),
                                      parent)),
      printCurrentTrayAction(new QAction(GetIcon(QStringLiteral("actionPrintCurrentTrayMenu")),
                                         QString(), parent)) {
    setObjectName(QStringLiteral("PrintActions"));
    printFromFileAction->setObjectName(QStringLiteral("ActionPrintFromFile"));
    printCurrentTrayAction->setObjectName(QStringLiteral("ActionPrintCurrentTray"));
}

PrintActions::~PrintActions() = default;

void PrintActions::ConnectSignals() {
    connect(printFromFileAction, &QAction::triggered, this, &PrintActions::PrintFromFile);
    if (ApplicationWindowInstance) {
        connect(ApplicationWindowInstance, &ApplicationWindowBase::LongRunningActionsEnabledChanged,
                this, &PrintActions::UpdateAvailability);
    }
    QObject* explorer = WorkspaceLinks::SceneExplorerObject();
    WorkspaceLinks::ConnectIfPresent(explorer, SIGNAL(TopLevelItemAdded(QTreeWidgetItem*)), this,
                                     SLOT(UpdateAvailability()));
    WorkspaceLinks::ConnectIfPresent(explorer, SIGNAL(SelectionChanged()), this,
                                     SLOT(UpdateAvailability()));
    // The printer's connection and upload signals are tied only if a printer widget exists when
    // this runs.
    if (QuanticaPrinterWidget* printer = CurrentPrinterWidget()) {
        for (auto signal : {&QuanticaPrinterWidget::PrinterConnected,
                            &QuanticaPrinterWidget::PrinterDisconnected,
                            &QuanticaPrinterWidget::UploadStarted,
                            &QuanticaPrinterWidget::UploadEnded}) {
            connect(printer, signal, this, &PrintActions::UpdateAvailability);
        }
    }
    // Sets the starting state, so the actions are right before any signal fires.
    UpdateAvailability();
}

void PrintActions::SetTexts() {
    printFromFileAction->setText(tr("Print from file..."));
    SetActionToolTip(printFromFileAction,
                     tr("Print from file: Upload a pre-sliced print job to the Quantica printer. "
                        "Requires an HDF5 file (.hdf5), possibly ZIP compressed (.hdf5.zip / "
                        ".zip), produced by the slicer (export action)."));
    printCurrentTrayAction->setText(tr("Print current tray"));
    SetActionToolTip(printCurrentTrayAction,
                     tr("Print current tray: Compute slices of all visible objects on the tray "
                        "and uploads them to a connected printer."));
}

void PrintActions::UpdateAvailability() {
    // Both actions start disabled, so each early return below leaves both off; a printer that is
    // connected but uploading enables neither.
    printFromFileAction->setEnabled(false);
    printCurrentTrayAction->setEnabled(false);
    QuanticaPrinterWidget* printer = CurrentPrinterWidget();
    if (!printer || !printer->IsConnected() || printer->IsUploading()) return;
    printFromFileAction->setEnabled(true);
    // With no application window, long-running actions count as allowed.
    const bool longRunning =
        !ApplicationWindowInstance || ApplicationWindowInstance->LongRunningActionsEnabled();
    // Printing the tray also needs at least one top-level scene item: connected, idle, allowed,
    // with zero items enables only "print from file".
    printCurrentTrayAction->setEnabled(longRunning && WorkspaceLinks::TopLevelItemCount() > 0);
}

void PrintActions::PrintFromFile() {
    const QString path = GetOpenFileName(
        qobject_cast<QWidget*>(parent()), tr("Print from Quantica HDF5:"), lastDirectory,
        tr("Quantica HDF5 (*.hdf5 *.hdf5.zip *.zip)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    PrintFile(path);
}

void PrintActions::PrintFile(const QString& path) {
    // Remembered as the start folder for the next dialog; canonicalPath gives an empty string if
    // the folder no longer exists.
    lastDirectory = QFileInfo(path).dir().canonicalPath();
    // The launcher may return no card, and then nothing starts.
    if (TrackingWidget* card = LongRunningJobs::UploadSlices(path)) card->Start();
}

// ---------------------------------------------------------------------------------------------
// Tool bars

PrintToolBars::PrintToolBars(QObject* parent) : QObject(parent), progressTracker(nullptr) {
    setObjectName(QStringLiteral("PrintToolBars"));
    // The tracker is made only when the parent is a QMainWindow; otherwise progressTracker stays
    // null.
    if (auto* tab = qobject_cast<QMainWindow*>(parent)) {
        progressTracker = new ToolBarProgressTracker(tab);
        tab->addToolBar(Qt::LeftToolBarArea, progressTracker);
    }
}

PrintToolBars::~PrintToolBars() = default;

// ---------------------------------------------------------------------------------------------
// Tab

PrintTab::PrintTab(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("PrintTab"));
    PrintTabInstance = this;
    setContextMenuPolicy(Qt::NoContextMenu);
    setFocusPolicy(Qt::ClickFocus);

    printActions = new PrintActions(this);
    printToolBars = new PrintToolBars(this);

    printerPicture = new QLabel;
    printerPicture->setObjectName(QStringLiteral("PrintTabPrinterImageWidget"));
    printerPicture->setScaledContents(true);
    // The header text below is capped at the same 332-pixel width as the picture.
    printerPicture->setFixedSize(332, 243);
    headerText = new QLabel;
    headerText->setObjectName(QStringLiteral("PrintTabHeaderText"));
    headerText->setWordWrap(true);
    headerText->setMaximumWidth(332);

    printFromFileButton = new SpectrumActionButton;
    printFromFileButton->setObjectName(QStringLiteral("PrintTabPrintFromFileButton"));
    printButton = new SpectrumActionButton;
    printButton->setObjectName(QStringLiteral("PrintTabPrintButton"));
    auto* buttonLayout = new QVBoxLayout;
    buttonLayout->setObjectName(QStringLiteral("PrintTabExportPrintLayout"));
    for (SpectrumActionButton* button : {printFromFileButton, printButton}) {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        buttonLayout->addWidget(button);
        // Both buttons start hidden; nothing in this file shows them.
        button->hide();
    }

    auto* headerWidget = new QWidget;
    headerWidget->setObjectName(QStringLiteral("PrintTabHeaderWidget"));
    auto* headerLayout = new QGridLayout(headerWidget);
    headerLayout->setObjectName(QStringLiteral("PrintTabHeaderLayout"));
    // Grid: the picture spans rows 0 and 1 of column 0, a 36-pixel spacer fills column 1, the
    // header text takes row 0 of columns 2 and 3, and the buttons take row 1 of column 2.
    headerLayout->addWidget(printerPicture, 0, 0, 2, 1, Qt::AlignLeft);
    headerLayout->addItem(new QSpacerItem(36, 1, QSizePolicy::Minimum, QSizePolicy::Expanding), 0,
                          1, 2, 1);
    headerLayout->addWidget(headerText, 0, 2, 1, 2, Qt::AlignLeft);
    headerLayout->addLayout(buttonLayout, 1, 2, 1, 1, Qt::AlignLeft);

    // Made without a parent; adding them to outerLayout below reparents them to outerWidget.
    profileSelector = new PrinterProfileSelector(nullptr);
    profileSettings = new PrinterProfileSettings(nullptr);
    for (QWidget* widget : {headerWidget, static_cast<QWidget*>(profileSelector),
                            static_cast<QWidget*>(profileSettings)}) {
        widget->setMaximumWidth(700);
    }

    auto* outerWidget = new QWidget;
    outerWidget->setObjectName(QStringLiteral("PrintTabOuterWidget"));
    outerWidget->setContentsMargins(36, 36, 30, 36);
    auto* outerLayout = new QVBoxLayout(outerWidget);
    outerLayout->setObjectName(QStringLiteral("PrintTabOuterLayout"));
    outerLayout->setAlignment(Qt::AlignHCenter);
    outerLayout->setSpacing(36);
    outerLayout->addWidget(headerWidget);
    outerLayout->addWidget(profileSelector);
    outerLayout->addWidget(profileSettings);
    outerLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* scrollArea = new QScrollArea;
    scrollArea->setObjectName(QStringLiteral("PrintTabScrollArea"));
    scrollArea->setFocusPolicy(Qt::ClickFocus);
    scrollArea->setWidget(outerWidget);
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The minimum width comes from the content's size hint, because the horizontal scroll bar is
    // always off.
    scrollArea->setMinimumWidth(scrollArea->sizeHint().width());
    scrollArea->setMinimumHeight(300);
    setCentralWidget(scrollArea);

    // The job launchers reach the printer link through these entries.
    WorkspaceHooks& hooks = Hooks();
    // These two hooks look the printer up again on each call, so they follow whichever tab is
    // registered.
    hooks.printerWidget = [] { return static_cast<QObject*>(CurrentPrinterWidget()); };
    hooks.printerUrl = [] {
        QuanticaPrinterWidget* printer = CurrentPrinterWidget();
        return printer ? printer->PrinterUrl() : QUrl();
    };
    // This hook instead holds the printer widget found now; QPointer turns null if that widget is
    // destroyed, and the upload then fails with a message instead of calling into it.
    hooks.uploadPrintJob = [printer = QPointer<QuanticaPrinterWidget>(PrinterWidget())](
                               Base::JobHandle handle, const QString& path) {
        if (!printer) return handle.Failed("Printer is not connected");
        return printer->UploadPrintJob(handle, path);
    };
}

PrintTab::~PrintTab() {
    // Cleared so the job launchers stop reaching into this tab once it is gone.
    WorkspaceHooks& hooks = Hooks();
    hooks.printerWidget = nullptr;
    hooks.printerUrl = nullptr;
    hooks.uploadPrintJob = nullptr;
    // Cleared only if it still points here, so a newer tab's registration is kept.
    if (PrintTabInstance == this) PrintTabInstance = nullptr;
}

QuanticaPrinterWidget* PrintTab::PrinterWidget() const {
    return profileSettings ? profileSettings->PrinterWidget() : nullptr;
}

void PrintTab::ConnectSignals() {
    printFromFileButton->setDefaultAction(printActions->PrintFromFileAction());
    printButton->setDefaultAction(printActions->PrintCurrentTrayAction());
    // A new active profile in the selector reloads the settings, and metadata edits in the
    // settings refresh the selector's list.
    connect(profileSelector, &PrinterProfileSelector::ActiveProfileChanged, profileSettings,
            &PrinterProfileSettings::ReloadActiveProfile);
    connect(profileSelector, &PrinterProfileSelector::ProfileListUpdated, profileSettings,
            &PrinterProfileSettings::UpdateDeleteButtonState);
    connect(profileSettings, &PrinterProfileSettings::ActiveProfileMetaDataChanged, profileSelector,
            &PrinterProfileSelector::UpdateProfileList);
    // Either change rewrites the header with the profile's name, description and picture.
    connect(profileSettings, &PrinterProfileSettings::ActiveProfileChanged, this, [this] { SetTexts(); });
    connect(profileSettings, &PrinterProfileSettings::ActiveProfileMetaDataChanged, this,
            [this] { SetTexts(); });
    // Duplicate, save-as-template and delete sit in the settings panel but act through the
    // selector, which keeps the profile list.
    connect(profileSettings->DuplicateAction(), &QAction::triggered, profileSelector,
            &PrinterProfileSelector::DuplicateProfile);
    connect(profileSettings->SaveAsTemplateAction(), &QAction::triggered, profileSelector,
            &PrinterProfileSelector::SaveProfileAsTemplate);
    connect(profileSettings->DeleteAction(), &QAction::triggered, profileSelector,
            &PrinterProfileSelector::DeleteProfile);
    // The lock is worked out again whenever imported status changes, the first job starts or all
    // jobs end.
    WorkspaceLinks::ConnectIfPresent(WorkspaceLinks::SceneExplorerObject(),
                                     SIGNAL(ImportedStatusUpdated()), this,
                                     SLOT(updatePrinterProfileOptionsAvailability()));
    QObject* tracker = WorkspaceLinks::ProgressTrackerObject();
    WorkspaceLinks::ConnectIfPresent(tracker, SIGNAL(FirstJobStart()), this,
                                     SLOT(updatePrinterProfileOptionsAvailability()));
    WorkspaceLinks::ConnectIfPresent(tracker, SIGNAL(AllJobsEnded()), this,
                                     SLOT(updatePrinterProfileOptionsAvailability()));
}

void PrintTab::SetTexts() {
    // Without a running controller there is no profile to read, so the header keeps its current
    // content.
    if (!WorkspaceLinks::ControllerRunning()) return;
    const Printer::Profile& profile = ControllerSingleton.ActivePrinterProfile();
    headerText->setText(
        QStringLiteral("<style>%1</style><span class=\"heading size-m\">%2</span><br/><span "
                       "class=\"body size-l\">%3</span><br/><br/><span class=\"body "
                       "size-s\">%4</span>")
            .arg(TypographyStyleSheet(), tr("Printer profile"),
                 ShownText(profile.Name()).toHtmlEscaped(),
                 ShownText(profile.Description()).toHtmlEscaped()));
    // The picture is looked up by the profile's template UUID; if no such resource image exists,
    // the previous picture stays.
    const QPixmap picture(QStringLiteral(":/Resources/Images/Printers/%0.png")
                              .arg(QString::fromStdString(profile.TemplateUUID())));
    if (!picture.isNull()) printerPicture->setPixmap(picture);
}

void PrintTab::SaveUiState(QSettings& settings) {
    settings.setValue(QStringLiteral("printTabGeometry"), saveGeometry());
    // Both sides use state version 0, which saveState and restoreState pair on.
    settings.setValue(QStringLiteral("printTabWindowState"), saveState(0));
}

void PrintTab::RestoreUiState(QSettings& settings) {
    const QVariant geometry = settings.value(QStringLiteral("printTabGeometry"));
    // A missing key gives an invalid variant, and then the current geometry or state is kept.
    if (geometry.isValid()) restoreGeometry(geometry.toByteArray());
    const QVariant state = settings.value(QStringLiteral("printTabWindowState"));
    if (state.isValid()) restoreState(state.toByteArray(), 0);
}

void PrintTab::updatePrinterProfileOptionsAvailability() {
    // Options stay open only with no imported items and no running jobs; one running job with an
    // empty scene still locks the selector, the three buttons and parameter editing.
    const bool allowed = !(WorkspaceLinks::HasImportedItems() || WorkspaceLinks::HasRunningJobs());
    profileSelector->setEnabled(allowed);
    for (SpectrumActionButton* button : {profileSettings->DuplicateButton(),
                                         profileSettings->SaveAsTemplateButton(),
                                         profileSettings->DeleteButton()}) {
        button->setEnabled(allowed);
    }
    profileSettings->EnablePrinterParametersModification(allowed);
}

}  // namespace Gui
