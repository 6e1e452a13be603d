// The dock that lists the cards of all launched jobs: running jobs on top, newest first, then the
// finished ones, most recently finished first. It keeps the last progress of every running job,
// publishes their average, and says when the first job starts and the last one ends.
#pragma once

#include <QDockWidget>
#include <QMap>

#include "gui/kit/InterfaceUiClass.h"

class QScrollArea;
class QVBoxLayout;

namespace Gui {

class DockWidgetTitleBar;
class SpectrumActionButton;
class TrackingWidget;

class ProgressTrackerJobList : public QWidget {
    Q_OBJECT

public:
    explicit ProgressTrackerJobList(QWidget* parent = nullptr);
    ~ProgressTrackerJobList() override;

    void InsertStartedJob(QWidget* card);
    // Directly below the cards of the jobs still running.
    void InsertFinishedJob(QWidget* card, int runningJobs);
    void RemoveJob(QWidget* card);
    // Deletes the cards whose job has ended.
    void DeleteFinishedJobs();
    // The cards in list order.
    QList<TrackingWidget*> Cards() const;

private:
    QScrollArea* scrollArea;
    QWidget* content;
    QVBoxLayout* contentLayout;
};

class ProgressTracker : public QDockWidget, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit ProgressTracker(QWidget* parent = nullptr);
    ~ProgressTracker() override;

    void AddTrackingWidget(QWidget* card);
    bool HasRunningJobs() const { return !progress.isEmpty(); }
    ProgressTrackerJobList* JobList() const { return jobList; }

    void ConnectSignals() override;
    void SetTexts() override;

signals:
    void FirstJobStart();
    void AverageProgress(float value);
    void AllJobsEnded();
    void JobFinished(Gui::TrackingWidget* job);
    void Closed();

public slots:
    void DeleteFinishedJobs();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onTrackedJobStarted();
    void onTrackedJobProgress(float value);
    void onTrackedJobFinished();

private:
    DockWidgetTitleBar* titleBar;
    SpectrumActionButton* clearFinishedButton;
    SpectrumActionButton* hideButton;
    QWidget* contentWidget;
    QVBoxLayout* contentLayout;
    ProgressTrackerJobList* jobList;
    QMap<QWidget*, float> progress;
};

// The window's progress tracker; null while no window exists.
extern ProgressTracker* ProgressTrackerInstance;

}  // namespace Gui
