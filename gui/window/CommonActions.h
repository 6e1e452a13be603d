// The actions that belong to no single workspace: opening and saving a project, the four layout
// commands of the user interface and the toggle of the progress tracker. Opening a project runs
// behind a window-modal progress dialog; saving is a tracked job.
#pragma once

#include <QObject>
#include <QString>

#include "gui/kit/InterfaceUiClass.h"

class QAction;

namespace Gui {

class ApplicationWindow;

class CommonActions : public QObject, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit CommonActions(QObject* parent = nullptr);
    ~CommonActions() override;

    void ConnectSignals() override;
    void SetTexts() override;
    void SaveUiState(QSettings& settings) override;
    void RestoreUiState(QSettings& settings) override;

    void UpdateOpenProjectEnabled();

    QAction* OpenProjectAction() const { return openProject; }
    QAction* SaveProjectAction() const { return saveProject; }
    QAction* ViewProgressTrackerAction() const { return viewProgressTracker; }

signals:
    void openProjectProgress(int progress);
    void openProjectFinished(int status, QString msg);
    void openProjectSuccess();

public slots:
    void onOpenProject();
    void onSaveProject();
    void onUiResetOnNextStart();
    void onUiDefault();
    void onUiSave();
    void onUiLoad();

private:
    static ApplicationWindow* Window();

    QAction* openProject;
    QAction* saveProject;
    QAction* uiResetOnNextStart;
    QAction* uiDefault;
    QAction* uiSave;
    QAction* uiLoad;
    QAction* viewProgressTracker;
    QString lastOpenedFolder;
    QString lastSavedFolder;
};

}  // namespace Gui
