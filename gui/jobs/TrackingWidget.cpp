/*
 * Shows one launched job as a card: a title, description, progress bar, cancel button, optional
 * sub-job rows and, once the job ends, a status badge and tooltip times. The worker thread reaches
 * the card only through a mutex-guarded Relay. Its finished and sub-job callbacks emit Qt signals
 * that run the card's slots in the GUI thread. A 50 ms poll timer, started by Start(), reads job
 * and sub-job progress, removes finished sub-job rows and re-emits progress as JobProgress.
 * onJobFinished tears the running-state widgets down, adds the badge, waits for the job and drops
 * it.
 */
#include "gui/jobs/TrackingWidget.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QMessageBox>
#include <QMetaType>
#include <QProgressBar>
#include <QTimer>
#include <QUrl>
#include <mutex>

#include "gui/jobs/ProgressTracker.h"
#include "gui/kit/Globals.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/kit/WidgetKit.h"

namespace Gui {

// Hours:minutes:seconds followed by day/month/year in parentheses, used for every time in badges
// and tooltips.
const QString TrackingWidget::TIME_FORMAT = QStringLiteral("HH:mm:ss (dd/MM/yyyy)");

// Shared between the card and every callback it hands out. A callback keeps the Relay alive after
// the card is gone and finds card null.
struct TrackingWidget::Relay {
    std::mutex mutex;
    TrackingWidget* card = nullptr;
};

namespace {

// Whole percent of a progress value, truncated and clamped to 0..100 (NaN gives 0).
int Percent(float progress) {
    // For example, 0.456 gives 45.6, which truncates to 45; 1.2 gives 100.
    const float scaled = progress * 100.0f;
    if (scaled >= 100.0f) return 100;
    if (scaled > 0.0f) return static_cast<int>(scaled);
    return 0;
}

QString FormatTime(const QDateTime& time) { return time.toString(TrackingWidget::TIME_FORMAT); }

// A job's plain-text message inside a rich-text tooltip: names from files stay text, one line per
// line.
QString MessageAsHtml(const QString& message) {
    return message.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

}  // namespace

// Sub-job handles cross threads through the queued JobSubjob signal, which needs the type
// registered. The static makes the registration happen once.
void RegisterSubJobHandleMetaType() {
    static const int id = qRegisterMetaType<Base::SubJobHandle>("Base::SubJobHandle");
    (void)id;
}

// Created without a parent; TrackJob hands it to the progress tracker.
TrackingWidget::TrackingWidget() : QFrame(nullptr), relay(std::make_shared<Relay>()) {
    relay->card = this;
    RegisterSubJobHandleMetaType();
    setObjectName(QStringLiteral("TrackingWidget"));
    setAutoFillBackground(true);
    setFrameShape(QFrame::Box);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("TrackingWidgetLayout"));
    layout->setSpacing(0);

    titleLabel = new ElidedLabel(tr("Operation in progress..."), this);
    titleLabel->setObjectName(QStringLiteral("TrackingWidgetTitle"));
    titleLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    titleLabel->setIndent(0);
    layout->addWidget(titleLabel, 0, 0, 1, 1);

    expandButton = new SpectrumActionButton(this);
    expandButton->setObjectName(QStringLiteral("TrackingWidgetJobExpandButton"));
    expandButton->setIcon(GetIcon(QStringLiteral("chevronDown")));
    expandButton->setToolTip(FormatWidgetToolTip(expandButton, tr("Show/Hide detailed progress")));
    expandButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    expandButton->SetQuiet(true);
    expandButton->setEnabled(false);
    expandButton->hide();
    layout->addWidget(expandButton, 0, 1, 1, 1);

    cancelButton = new SpectrumActionButton(this);
    cancelButton->setObjectName(QStringLiteral("TrackingWidgetJobCancelButton"));
    cancelButton->setIcon(GetIcon(QStringLiteral("cancel")));
    cancelButton->setToolTip(FormatWidgetToolTip(cancelButton, tr("Cancel")));
    cancelButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    cancelButton->SetQuiet(true);
    layout->addWidget(cancelButton, 0, 2, 1, 1);

    descriptionLabel = new ElidedLabel(this);
    descriptionLabel->setObjectName(QStringLiteral("TrackingWidgetDescriptionLabel"));
    descriptionLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    descriptionLabel->setIndent(0);
    // The three title-row columns already exist here, so columnCount() spans the full width.
    layout->addWidget(descriptionLabel, 1, 0, 1, layout->columnCount());

    divider = new SpectrumDivider(this);
    layout->addWidget(divider, 2, 0, 1, layout->columnCount());

    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("TrackingWidgetJobProgressBar"));
    progressBar->setTextVisible(false);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    layout->addWidget(progressBar, 3, 0, 1, layout->columnCount());

    pollTimer = new QTimer(this);
    pollTimer->setInterval(50);
    pollTimer->setSingleShot(false);

    connect(pollTimer, &QTimer::timeout, this, &TrackingWidget::onJobStatusPolled);
    connect(cancelButton, &QToolButton::clicked, this, [this] { Cancel(); });
    connect(expandButton, &QToolButton::clicked, this, &TrackingWidget::onJobExpandProgresButtonClicked);
    connect(this, &TrackingWidget::JobFinished, this, &TrackingWidget::onJobFinished);
    connect(this, &TrackingWidget::JobSubjob, this, &TrackingWidget::onJobSubJob);
}

TrackingWidget::~TrackingWidget() { ReleaseJob(false); }

// After the lock releases, no callback can emit into this card any longer. A callback already
// holding the lock finishes its emit first.
void TrackingWidget::ReleaseJob(bool cancel) {
    // The worker may still report: from here on its callbacks reach nothing. Then wait for it
    // (the job's destructor does).
    {
        std::lock_guard<std::mutex> lock(relay->mutex);
        relay->card = nullptr;
    }
    subJobRows.clear();
    if (cancel && job != nullptr) job->Cancel();
    job.reset();
}

Base::JobOnFinished TrackingWidget::FinishedCallback() {
    // Runs in the worker thread. Emitting under the lock means ReleaseJob cannot clear the card in
    // the middle of an emit. Qt queues the signal to onJobFinished in the card's thread.
    return [relay = relay](Base::JobStatus, std::string) {
        std::lock_guard<std::mutex> lock(relay->mutex);
        if (relay->card != nullptr) emit relay->card->JobFinished();
    };
}

// Returns an empty callback; progress reaches the card through the poll timer instead.
Base::JobOnProgress TrackingWidget::ProgressCallback() { return {}; }

Base::JobOnSubJob TrackingWidget::SubJobCallback() {
    return [relay = relay](Base::SubJobHandle subJob) {
        std::lock_guard<std::mutex> lock(relay->mutex);
        if (relay->card != nullptr) emit relay->card->JobSubjob(subJob);
    };
}

void TrackingWidget::SetJob(std::unique_ptr<Base::Job> newJob) { job = std::move(newJob); }

void TrackingWidget::SetTitle(const QString& title) {
    state.title = title;
    titleLabel->SetFullText(title);
}

void TrackingWidget::SetDescription(const QString& description) {
    state.description = description;
    descriptionLabel->SetFullText(description);
}

void TrackingWidget::SetDetail(const QString& detail) {
    state.detail = detail;
    UpdateToolTip();
}

// Does nothing before SetJob, so TrackJob must come after the job is set.
void TrackingWidget::CacheJobTypeAndStatus() {
    if (job == nullptr) return;
    state.type = job->GetType();
    state.status = job->GetStatus();
}

void TrackingWidget::Start() {
    if (job == nullptr) return;
    state.startTime = QDateTime::currentDateTime();
    job->RunAsync();
    state.status = job->GetStatus();
    UpdateToolTip();
    // Polling starts only after RunAsync, every 50 ms until onJobFinished stops it.
    pollTimer->start();
    emit JobStarted();
}

QString TrackingWidget::FormatToolTip(const QString& text) const { return FormatWidgetToolTip(this, text); }

void TrackingWidget::onJobStatusPolled() {
    // Skipped while the job is not running, for example before RunAsync or after it ends.
    if (job == nullptr || !job->IsRunning()) return;
    const float progress = job->GetProgress();
    const int percent = Percent(progress);
    // JobProgress is emitted only when the whole percent changes, so the tracker's average updates
    // at most about a hundred times per job.
    if (percent != progressBar->value()) {
        progressBar->setValue(percent);
        emit JobProgress(progress);
        state.lastUpdateTime = QDateTime::currentDateTime();
        UpdateToolTip();
        OnProgressUpdated();
    }
    // The index advances only when no row was removed, because removeAt shifts the next row into
    // slot i. Rows neither running nor finished are left as they are.
    for (int i = 0; i < subJobRows.size();) {
        SubJobRow& row = subJobRows[i];
        if (row.handle.IsRunning()) {
            row.progressBar->setValue(Percent(row.handle.GetProgress()));
        } else if (row.handle.IsFinished()) {
            emit SubJobFinished(row.handle);
            RemoveWidgetFromLayout(layout, row.label);
            RemoveWidgetFromLayout(layout, row.progressBar);
            subJobRows.removeAt(i);
            continue;
        }
        ++i;
    }
}

void TrackingWidget::onJobSubJob(Base::SubJobHandle subJob) {
    if (job == nullptr) return;
    const QString text = QStringFromUtf8View(Base::GetJobTypeName(subJob.GetType()));
    auto* label = new ElidedLabel(text, this);
    label->setObjectName(QStringLiteral("TrackingWidgetSubJobLabel"));
    label->setToolTip(FormatWidgetToolTip(label, text));
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label->setIndent(0);
    auto* bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("TrackingWidgetSubJobProgressBar"));
    bar->setValue(0);
    bar->setTextVisible(false);
    label->hide();
    bar->hide();
    // Each addWidget raises rowCount(), so the bar lands on the row below its label.
    layout->addWidget(label, layout->rowCount(), 0, 1, layout->columnCount());
    layout->addWidget(bar, layout->rowCount(), 0, 1, layout->columnCount());
    // New rows follow the card's current expanded state.
    label->setVisible(expanded);
    bar->setVisible(expanded);
    subJobRows.append({subJob, label, bar});
    if (expandButton != nullptr) {
        expandButton->setEnabled(true);
        expandButton->show();
    }
}

void TrackingWidget::onJobExpandProgresButtonClicked() {
    // The icon is chosen before the flag flips: collapsing shows chevronDown, expanding shows
    // chevronUp.
    expandButton->setIcon(GetIcon(expanded ? QStringLiteral("chevronDown") : QStringLiteral("chevronUp")));
    expanded = !expanded;
    for (const SubJobRow& row : subJobRows) {
        row.label->setVisible(expanded);
        row.progressBar->setVisible(expanded);
    }
}

void TrackingWidget::onJobFinished() {
    // The job is reset at the end, so a second JobFinished returns here and never touches the
    // nulled timer or buttons.
    if (job == nullptr) return;
    state.endTime = QDateTime::currentDateTime();
    pollTimer->stop();
    pollTimer->deleteLater();
    pollTimer = nullptr;
    for (const SubJobRow& row : subJobRows) {
        RemoveWidgetFromLayout(layout, row.label);
        RemoveWidgetFromLayout(layout, row.progressBar);
    }
    subJobRows.clear();
    RemoveWidgetFromLayout(layout, cancelButton);
    RemoveWidgetFromLayout(layout, expandButton);
    RemoveWidgetFromLayout(layout, progressBar);
    cancelButton = nullptr;
    expandButton = nullptr;
    progressBar = nullptr;

    state.status = job->GetStatus();
    const QString end = FormatTime(state.endTime);
    // Only completed, failed and canceled jobs get a badge; any other status leaves statusBadge
    // null. A completion message turns the badge from positive into a notice that shows the
    // message as a warning.
    switch (state.status) {
        case Base::JobStatus::Completed:
            state.warningMessage = QString::fromStdString(job->GetMessage());
            statusBadge = new SpectrumBadge(tr("Complete"), this);
            if (state.warningMessage.isEmpty()) {
                statusBadge->setProperty("variant", QStringLiteral("positive"));
                statusBadge->setToolTip(
                    WrapToolTipText(tr("Successfully finished at %1").arg(end), false));
            } else {
                statusBadge->setProperty("variant", QStringLiteral("notice"));
                statusBadge->setToolTip(FormatWidgetToolTip(
                    statusBadge, tr("Finished at %1 with a warning: %2")
                                     .arg(end, MessageAsHtml(state.warningMessage))));
            }
            break;
        case Base::JobStatus::Failed:
            state.failureMessage = QString::fromStdString(job->GetMessage());
            statusBadge = new SpectrumBadge(tr("Error"), this);
            statusBadge->setProperty("variant", QStringLiteral("negative"));
            statusBadge->setToolTip(FormatWidgetToolTip(
                statusBadge, tr("Error occured at %1 with message: %2").arg(end, state.failureMessage)));
            break;
        case Base::JobStatus::Canceled:
            statusBadge = new SpectrumBadge(tr("Canceled"), this);
            statusBadge->setProperty("variant", QStringLiteral("neutral"));
            statusBadge->setToolTip(WrapToolTipText(tr("Canceled at %1").arg(end), false));
            break;
        default:
            break;
    }
    if (statusBadge != nullptr) {
        statusBadge->setObjectName(QStringLiteral("TrackingWidgetStatusBadge"));
        statusBadge->setProperty("fixed", QStringLiteral("bottom"));
        statusBadge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        statusBadge->setEnabled(false);
        layout->addWidget(statusBadge, layout->rowCount(), 0, 1, 1);
    }
    UpdateToolTip();
    // Waits for the worker thread to return before the job is destroyed.
    job->Wait();
    job.reset();
}

void TrackingWidget::UpdateToolTip() {
    const QString description =
        QStringLiteral("<table><tr><td><b>%1</b></td></tr></table>").arg(tr("Description")) +
        QStringLiteral("<table><tr>%1</tr></table>").arg(state.detail);
    const QString messageBlock =
        QStringLiteral("<br><table><tr><td><b>%1</b></td></tr><tr>%2</tr></table>");
    QString failure;
    if (!state.failureMessage.isEmpty()) {
        failure = messageBlock.arg(tr("Failure message"), FormatToolTip(state.failureMessage));
    } else if (!state.warningMessage.isEmpty()) {
        failure =
            messageBlock.arg(tr("Warning"), FormatToolTip(MessageAsHtml(state.warningMessage)));
    }
    const QString row = QStringLiteral(
        "<tr><td align=\"left\" style=\"padding-right:4px;\"><b>%1</b></td><td align=\"left\">%2</td></tr>");
    // NotStarted counts as running, so the tooltip shows the last update instead of an end time.
    const bool running =
        state.status == Base::JobStatus::NotStarted || state.status == Base::JobStatus::Running;
    const QDateTime& shown = running ? state.lastUpdateTime : state.endTime;
    // Until the first percent change, lastUpdateTime is invalid and the runtime reads 0. For
    // example, 3725 seconds shows as 01:02:05.
    const qint64 seconds =
        state.startTime.isValid() && shown.isValid() ? state.startTime.secsTo(shown) : 0;
    const QString runtime = QStringLiteral("%1:%2:%3")
                                .arg(seconds / 3600, 2, 10, QChar('0'))
                                .arg((seconds % 3600) / 60, 2, 10, QChar('0'))
                                .arg(seconds % 60, 2, 10, QChar('0'));
    const QString times = QStringLiteral("<br><table>") + row.arg(tr("Start"), FormatTime(state.startTime)) +
                          row.arg(running ? tr("Last update") : tr("End"), FormatTime(shown)) +
                          row.arg(tr("Runtime"), runtime) + QStringLiteral("</table>");
    setToolTip(tr("%1%2%3").arg(description, failure, times));
}

void TrackingWidget::Cancel() {
    // Without asking, CancelAndWait blocks the GUI thread until the job returns.
    if (!GlobalSettings::ASK_IF_CANCEL_JOB) {
        CancelAndWait();
        return;
    }
    // A non-modal box that deletes itself on close. The job keeps running while it shows.
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowIcon(GetIcon(QStringLiteral("application")));
    box->setWindowTitle(tr("Cancel operation?"));
    box->setText(tr("Do you want to cancel operation: ") + state.title + QStringLiteral("?"));
    box->setIcon(QMessageBox::Question);
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    auto* dontAsk = new QCheckBox(tr("Don't show again"), box);
    box->setCheckBox(dontAsk);
    connect(
        dontAsk, &QCheckBox::stateChanged, dontAsk,
        [](int checked) {
            if (checked == Qt::Checked) GlobalSettings::ASK_IF_CANCEL_JOB = false;
        },
        Qt::DirectConnection);
    // If the job ends while the question is open, the box is closed as a No and asking is switched
    // back on, even if Don't show again was ticked in this box.
    connect(this, &TrackingWidget::JobFinished, box, [box] {
        if (!box->isVisible()) return;
        GlobalSettings::ASK_IF_CANCEL_JOB = true;
        box->reject();
    });
    connect(box, &QDialog::finished, this, [this](int result) {
        if (result == QMessageBox::Yes) CancelAndWait();
    });
    box->open();
}

void TrackingWidget::OnApplicationClosure() { CancelAndWait(); }

void TrackingWidget::CancelAndWait() {
    if (job == nullptr) return;
    job->Cancel();
    job->Wait();
}

// The button goes into the second column of the title row. The folder is captured by value, so the
// click still works after the caller's string is gone.
void TrackingWidget::AddOpenFolderButton(SpectrumActionButton*& button, const QString& folder) {
    button = new SpectrumActionButton(this);
    button->setToolTip(FormatWidgetToolTip(button, tr("Open file location")));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(GetIcon(QStringLiteral("folder")));
    button->SetQuiet(true);
    layout->addWidget(button, 0, 1, 1, 1);
    connect(button, &QToolButton::clicked, this,
            [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
}

// With no tracker, the card is not listed anywhere, but its type and status are still cached.
void TrackJob(TrackingWidget* card) {
    if (ProgressTrackerInstance != nullptr) ProgressTrackerInstance->AddTrackingWidget(card);
    card->CacheJobTypeAndStatus();
}

}  // namespace Gui
