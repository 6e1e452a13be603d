/*
 * Defines the actions that belong to no single workspace and the paths they run through. Opening a
 * project starts a controller job and then blocks in a local event loop behind a window-modal
 * progress dialog until the job reports back. On success it tells the explorer, the slice and
 * preview workspaces and the settings manager to refresh. Saving hands the file to a tracked
 * long-running job. The four layout actions forward to the main window's layout methods.
 * ConnectSignals must run after the global instances it reads exist, or those links are skipped.
 */
#include "gui/window/CommonActions.h"

#include <QAction>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QSettings>
#include <QStatusBar>

#include "controller/Controller.h"
#include "gui/jobs/LongRunningJobs.h"
#include "gui/jobs/ProgressTracker.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/jobs/TrackingWidget.h"
#include "gui/kit/FileDialogs.h"
#include "gui/kit/Globals.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/window/ApplicationWindow.h"
#include "gui/window/Workspaces.h"
#include "scenegraph/MutableSceneGraph.h"

namespace Gui {

namespace {

const char* const ProjectFilter = "3D Manufacturing Format (3MF) (*.3mf)";

// Actions are parented to the given object, so each is deleted with it; the object name lets other
// code find it with findChild.
QAction* MakeAction(QObject* parent, const char* objectName) {
    auto* action = new QAction(parent);
    action->setObjectName(QString::fromLatin1(objectName));
    return action;
}

// Connects signal to the slot of the same receiver when the receiver declares it.
void ConnectIfDeclared(QObject* sender, const char* signal, QObject* receiver,
                       const char* slotSignature) {
    // The explorer and the workspaces may be absent or may lack the slot, and then no link is made
    // and nothing fails.
    if (receiver == nullptr) return;
    if (receiver->metaObject()->indexOfSlot(slotSignature) < 0) return;
    // The "1" prefix is the form Qt's SLOT macro gives a slot signature, so the string-based
    // connect treats it as a slot.
    QObject::connect(sender, signal, receiver, (QByteArray("1") + slotSignature).constData());
}

}  // namespace

CommonActions::CommonActions(QObject* parent)
    : QObject(parent),
      openProject(MakeAction(this, "ActionOpenProject")),
      saveProject(MakeAction(this, "ActionSaveProject")),
      uiResetOnNextStart(MakeAction(this, "ActionUiResetOnNextStart")),
      uiDefault(MakeAction(this, "ActionUiDefault")),
      uiSave(MakeAction(this, "ActionUiSave")),
      uiLoad(MakeAction(this, "ActionUiLoad")),
      viewProgressTracker(MakeAction(this, "ActionViewProgressTracker")) {
    setObjectName(QStringLiteral("CommonActions"));
    openProject->setIcon(GetIcon(QStringLiteral("actionOpenProjectMenu")));
    saveProject->setIcon(GetIcon(QStringLiteral("actionSaveProjectMenu")));
    viewProgressTracker->setIcon(GetIcon(QStringLiteral("widgetProgressTrackerMenu")));
    // The tracker toggle starts unchecked; RestoreUiState may check it later from the settings
    // file.
    viewProgressTracker->setCheckable(true);
    viewProgressTracker->setChecked(false);
}

CommonActions::~CommonActions() = default;

void CommonActions::ConnectSignals() {
    // Opening a project is disabled while any job runs; the two tracker signals re-evaluate that
    // when the first job starts and when the last one ends.
    if (ProgressTrackerInstance != nullptr) {
        connect(ProgressTrackerInstance, &ProgressTracker::FirstJobStart, this,
                &CommonActions::UpdateOpenProjectEnabled);
        connect(ProgressTrackerInstance, &ProgressTracker::AllJobsEnded, this,
                &CommonActions::UpdateOpenProjectEnabled);
    }
    connect(openProject, &QAction::triggered, this, &CommonActions::onOpenProject);
    connect(saveProject, &QAction::triggered, this, &CommonActions::onSaveProject);

    // Once a project has replaced the document, the finished job cards from before are dropped.
    if (ProgressTrackerInstance != nullptr) {
        connect(this, &CommonActions::openProjectSuccess, ProgressTrackerInstance,
                &ProgressTracker::DeleteFinishedJobs);
    }
    // The explorer and the slice and preview workspaces re-read the replaced document.
    QObject* explorer =
        ApplicationWindowInstance != nullptr
            ? ApplicationWindowInstance->findChild<QObject*>(QStringLiteral("SceneExplorer"))
            : nullptr;
    ConnectIfDeclared(this, SIGNAL(openProjectSuccess()), explorer,
                      "RegenerateOnMasterSceneGraphChanged()");
    ConnectIfDeclared(this, SIGNAL(openProjectSuccess()), SliceTabInstance,
                      "UpdateOnSceneGraphChange()");
    ConnectIfDeclared(this, SIGNAL(openProjectSuccess()), PreviewTabInstance,
                      "UpdateOnSceneGraphChange()");
    if (SettingsManagerInstance != nullptr) {
        connect(this, &CommonActions::openProjectSuccess, SettingsManagerInstance,
                &SettingsManager::CurrentMaterialsChanged);
        connect(this, &CommonActions::openProjectSuccess, SettingsManagerInstance,
                &SettingsManager::ViewportUpdateRequired);
    }

    connect(uiResetOnNextStart, &QAction::triggered, this, &CommonActions::onUiResetOnNextStart);
    connect(uiDefault, &QAction::triggered, this, &CommonActions::onUiDefault);
    connect(uiSave, &QAction::triggered, this, &CommonActions::onUiSave);
    connect(uiLoad, &QAction::triggered, this, &CommonActions::onUiLoad);
    if (ProgressTrackerInstance != nullptr) {
        // Checking the toggle shows the tracker and unchecking hides it. Closing the tracker
        // itself unchecks the action, so the action never stays checked while the tracker is
        // hidden.
        connect(viewProgressTracker, &QAction::toggled, ProgressTrackerInstance,
                &QWidget::setVisible);
        connect(ProgressTrackerInstance, &ProgressTracker::Closed, viewProgressTracker,
                [this] { viewProgressTracker->setChecked(false); });
    }
    // Sets the initial enabled state, because jobs may already be running before either tracker
    // signal fires.
    UpdateOpenProjectEnabled();
}

void CommonActions::SetTexts() {
    openProject->setText(tr("&Open project..."));
    SetActionToolTip(openProject, tr("Open a .3mf file and replace the state of the application"));
    saveProject->setText(tr("&Save project..."));
    SetActionToolTip(saveProject, tr("Save the state of the application to a .3mf file"));
    uiResetOnNextStart->setText(tr("&Reset on next start"));
    uiDefault->setText(tr("&Default"));
    uiSave->setText(tr("&Save"));
    uiLoad->setText(tr("&Load"));
    viewProgressTracker->setText(tr("&Progress tracker"));
    SetActionToolTip(viewProgressTracker, tr("Show/Hide the Progress tracker"));
}

void CommonActions::SaveUiState(QSettings& settings) {
    settings.setValue(QStringLiteral("GlobalSettings/ASK_IF_CANCEL_JOB"),
                      GlobalSettings::ASK_IF_CANCEL_JOB);
    settings.setValue(QStringLiteral("CommonActions/viewProgressTracker"),
                      viewProgressTracker->isChecked());
}

void CommonActions::RestoreUiState(QSettings& settings) {
    const QString ask = QStringLiteral("GlobalSettings/ASK_IF_CANCEL_JOB");
    // Only keys present in the file change anything; a missing key keeps the current value.
    // Checking the tracker action also emits toggled, which shows the tracker once ConnectSignals
    // has linked it.
    if (settings.contains(ask)) GlobalSettings::ASK_IF_CANCEL_JOB = settings.value(ask).toBool();
    const QString view = QStringLiteral("CommonActions/viewProgressTracker");
    if (settings.contains(view)) viewProgressTracker->setChecked(settings.value(view).toBool());
}

void CommonActions::UpdateOpenProjectEnabled() {
    // With no tracker there are no jobs to wait for, so opening stays enabled.
    openProject->setEnabled(ProgressTrackerInstance == nullptr ||
                            !ProgressTrackerInstance->HasRunningJobs());
}

void CommonActions::onOpenProject() {
    // Each dialog starts in its own last folder and falls back to the other one; with neither set,
    // the folder is empty.
    const QString folder = !lastOpenedFolder.isEmpty() ? lastOpenedFolder : lastSavedFolder;
    const QString file = GetOpenFileName(ApplicationWindowInstance, tr("Open project from:"),
                                         folder, tr(ProjectFilter));
    if (file.isEmpty()) return;
    // The stored folder is the canonical path of the chosen file's directory.
    lastOpenedFolder = QFileInfo(QFileInfo(file).absolutePath()).canonicalFilePath();

    QProgressDialog dialog(ApplicationWindowInstance,
                           Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    // The range of 1000 matches the scaling of job progress below; for example, a progress of 0.25
    // becomes 250.
    dialog.setRange(0, 1000);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setWindowTitle(tr("Opening project..."));
    dialog.setLabelText(tr("Opening %1").arg(QFileInfo(file).fileName()));
    // With auto-reset, the dialog resets itself once the value reaches 1000.
    dialog.setAutoReset(true);
    if (auto* bar = dialog.findChild<QProgressBar*>()) bar->setTextVisible(false);

    Controller::OpenProjectSettings settings;
    settings.path = file.toStdString();
    // Runs once the file has been read, so that the GUI components follow the newly loaded scene
    // graph.
    settings.afterLoad = [](const SceneGraph::ImmutableSceneGraph&,
                            SceneGraph::MutableSceneGraph& edit) { UpdateGuiComponents(edit); };
    Base::Job job = ControllerSingleton.OpenProject(
        std::move(settings),
        [this](Base::JobStatus status, std::string message) {
            emit openProjectFinished(static_cast<int>(status), QString::fromStdString(message));
        },
        [this](float progress) {
            // A progress of zero is never sent, so the dialog's value stays unset until real
            // progress arrives.
            if (progress > 0.0f) emit openProjectProgress(static_cast<int>(1000.0f * progress));
        },
        nullptr);

    {
        QEventLoop loop;
        // Cancel only asks the job to stop; the loop still waits for the finished signal, which
        // then carries the Canceled status.
        connect(&dialog, &QProgressDialog::canceled, this, [&job] { job.Cancel(); });
        connect(this, &CommonActions::openProjectProgress, &dialog, &QProgressDialog::setValue);
        // The lambda holds the dialog and the loop by reference. That is valid only because the
        // loop runs inside this scope and the finished signal ends it before they go.
        connect(this, &CommonActions::openProjectFinished, &loop,
                [&](int status, const QString& message) {
                    switch (static_cast<Base::JobStatus>(status)) {
                        case Base::JobStatus::Completed:
                            ShowStatus(tr("Opening of project finished!"));
                            emit openProjectSuccess();
                            // What the opening assumed (an unknown unit read as millimetres):
                            // opening has no job card, so a box says it.
                            if (!message.isEmpty()) {
                                // The progress dialog is reset first so that it no longer sits
                                // over the message box.
                                dialog.reset();
                                ShowWarningMessage(
                                    ApplicationWindowInstance, tr("Opening of project"),
                                    tr("Opening of project finished with a warning."), message);
                            }
                            break;
                        case Base::JobStatus::Failed:
                            dialog.reset();
                            ShowStatus(tr("Opening of project failed!"));
                            ShowErrorMessage(ApplicationWindowInstance,
                                             tr("Opening of project failure"),
                                             tr("Opening of project failed!"), message);
                            break;
                        // A cancel shows only a status message and no box.
                        case Base::JobStatus::Canceled:
                            ShowStatus(tr("Opening of project canceled!"));
                            break;
                        default:
                            break;
                    }
                    // Ends the local loop for every status, including ones the switch does not
                    // name, so the call always returns.
                    loop.exit();
                });
        // The dialog appears only if opening takes longer than half a second.
        dialog.setMinimumDuration(500);
        job.RunAsync();
        loop.exec();
        // Later progress signals from the job no longer reach the dialog.
        disconnect(this, &CommonActions::openProjectProgress, &dialog, nullptr);
    }
    // Waits for the job to finish completely before the job object goes out of scope.
    job.Wait();
}

void CommonActions::onSaveProject() {
    const QString folder = !lastSavedFolder.isEmpty() ? lastSavedFolder : lastOpenedFolder;
    QString file = GetSaveFileName(ApplicationWindowInstance, tr("Save project to:"), folder,
                                   tr(ProjectFilter));
    if (file.isEmpty()) return;
    // A name without the extension gets ".3mf" appended; for example, "part" becomes "part.3mf".
    if (!file.endsWith(QStringLiteral(".3mf"))) file += QStringLiteral(".3mf");
    lastSavedFolder = QFileInfo(file).absolutePath();
    ShowStatus(tr("Saving Project..."));
    // The job card is started only when the save job gave one back.
    if (TrackingWidget* card = LongRunningJobs::SaveProject(file)) card->Start();
}

// The main window whose layouts the user-interface actions save and restore.
ApplicationWindow* CommonActions::Window() {
    // Gives null when there is no window instance or when it is not an ApplicationWindow; each
    // layout slot then does nothing.
    return qobject_cast<ApplicationWindow*>(ApplicationWindowInstance);
}

void CommonActions::onUiResetOnNextStart() {
    if (ApplicationWindow* window = Window()) window->ResetLayoutOnNextStart();
}

void CommonActions::onUiDefault() {
    if (ApplicationWindow* window = Window()) window->RestoreLayout(QStringLiteral("default"));
}

void CommonActions::onUiLoad() {
    if (ApplicationWindow* window = Window()) window->RestoreLayout(QStringLiteral("saved"));
}

void CommonActions::onUiSave() {
    ApplicationWindow* window = Window();
    if (window == nullptr) return;
    QMessageBox box(window);
    box.setWindowIcon(GetIcon(QStringLiteral("application")));
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(tr("Save current user interface?"));
    box.setText(tr("Save current user interface?"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    // No is the default, so pressing Enter keeps the layout stored before. Yes overwrites the
    // "saved" layout that the Load action restores.
    if (box.exec() == QMessageBox::Yes) window->SaveLayout(QStringLiteral("saved"), true);
}

}  // namespace Gui
