// The card of one long operation in the progress tracker: it owns the operation's Base::Job,
// starts it on a worker thread, polls its progress every 50 ms on the GUI thread, lists running
// sub-jobs, offers cancelling, and once the job has ended shows a badge ("Complete", "Error",
// "Canceled"; "Complete" in the warning colour when the completed job left a message). The job's
// callbacks only emit the card's signals, which reach the GUI thread queued; a subclass per kind of
// operation creates the job and adds its own end handling.
#pragma once

#include <QDateTime>
#include <QFrame>
#include <QString>
#include <QVector>
#include <memory>

#include "base/Job.h"

class QGridLayout;
class QProgressBar;
class QTimer;

namespace Gui {

class ElidedLabel;
class SpectrumActionButton;
class SpectrumBadge;
class SpectrumDivider;

// What the card knows of its job, kept after the job is gone.
struct TrackedJobState {
    Base::JobType type = Base::JobType::Generic;
    Base::JobStatus status = Base::JobStatus::NotStarted;
    QString title;
    QString description;
    QString detail;
    QDateTime startTime;
    QDateTime endTime;
    QDateTime lastUpdateTime;
    QString failureMessage;
    // What a completed job says it left undone; the card then ends with a warning.
    QString warningMessage;
};

// Registers Base::SubJobHandle with Qt's meta-types (once), so that it can travel queued.
void RegisterSubJobHandleMetaType();

class TrackingWidget : public QFrame {
    Q_OBJECT

public:
    static const QString TIME_FORMAT;

    TrackingWidget();
    // Waits for a job that still runs (its callbacks no longer reach the card).
    ~TrackingWidget() override;

    void SetJob(std::unique_ptr<Base::Job> job);
    void SetTitle(const QString& title);
    void SetDescription(const QString& description);
    void SetDetail(const QString& detail);
    void Start();
    const TrackedJobState& JobState() const { return state; }
    void UpdateToolTip();
    bool HasJob() const { return job != nullptr; }

    // Caches the job's type and status (Gui::TrackJob).
    void CacheJobTypeAndStatus();

    // The three callbacks every kind hands to its job: the end and new sub-jobs become signals.
    Base::JobOnFinished FinishedCallback();
    Base::JobOnProgress ProgressCallback();
    Base::JobOnSubJob SubJobCallback();

signals:
    void JobStarted();
    void JobProgress(float value);
    void JobFinished();
    void JobSubjob(Base::SubJobHandle subJob);
    void SubJobFinished(Base::SubJobHandle subJob);

public slots:
    virtual void Cancel();
    virtual void OnApplicationClosure();
    // Cancels the job and blocks until its worker has returned; nothing without a job.
    virtual void CancelAndWait();

protected:
    virtual void OnProgressUpdated() {}
    // Cuts the job's callbacks off the card, cancels the job when asked to, and waits for its
    // worker; the card holds no job afterwards. A kind whose job writes into the kind's own
    // members calls this in its destructor, before those members go.
    void ReleaseJob(bool cancel);

    QGridLayout* Layout() const { return layout; }
    // The 240-pixel rule in the card's font.
    QString FormatToolTip(const QString& text) const;
    // A folder button in the first row (where the expand button was), opening folder.
    void AddOpenFolderButton(SpectrumActionButton*& button, const QString& folder);

private slots:
    void onJobStatusPolled();
    void onJobFinished();
    void onJobSubJob(Base::SubJobHandle subJob);
    void onJobExpandProgresButtonClicked();

private:
    struct SubJobRow {
        Base::SubJobHandle handle;
        ElidedLabel* label;
        QProgressBar* progressBar;
    };
    // Shared with the job's callbacks; the card detaches itself before it goes.
    struct Relay;

    QGridLayout* layout;
    ElidedLabel* titleLabel;
    ElidedLabel* descriptionLabel;
    SpectrumDivider* divider;
    QProgressBar* progressBar;
    SpectrumActionButton* cancelButton;
    SpectrumActionButton* expandButton;
    SpectrumBadge* statusBadge = nullptr;
    TrackedJobState state;
    std::unique_ptr<Base::Job> job;
    QTimer* pollTimer;
    QVector<SubJobRow> subJobRows;
    bool expanded = false;
    std::shared_ptr<Relay> relay;
};

// Adds the card to the progress tracker and caches its job's type and status.
void TrackJob(TrackingWidget* card);

}  // namespace Gui

Q_DECLARE_METATYPE(Base::SubJobHandle)
