/*
 * A dock showing a scrollable list of job cards. Cards registered through AddTrackingWidget stay
 * hidden and owned by the dock until they emit JobStarted. Started cards enter at the top of the
 * list, and a card that finishes is moved just below those still running. The progress map holds
 * one latest fraction per running card: FirstJobStart is emitted when it gains its first entry,
 * AllJobsEnded when it empties, and AverageProgress after every update. Clearing deletes only
 * cards whose job state carries a valid end time.
 */
#include "gui/jobs/ProgressTracker.h"

#include <QCloseEvent>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/jobs/TrackingWidget.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/kit/WidgetKit.h"

namespace Gui {

ProgressTracker* ProgressTrackerInstance = nullptr;

ProgressTrackerJobList::ProgressTrackerJobList(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ProgressTrackerJobList"));
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("ProgressTrackerJobListScrollAreaLayout"));
    outer->setContentsMargins(0, 0, 0, 0);
    scrollArea = new QScrollArea(this);
    scrollArea->setObjectName(QStringLiteral("ProgressTrackerJobListScrollArea"));
    scrollArea->setFocusPolicy(Qt::ClickFocus);
    scrollArea->setWidgetResizable(true);
    scrollArea->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scrollArea);
    content = new QWidget();
    content->setObjectName(QStringLiteral("ProgressTrackerJobListContentWidget"));
    contentLayout = new QVBoxLayout(content);
    contentLayout->setObjectName(QStringLiteral("ProgressTrackerJobListContentLayout"));
    contentLayout->setContentsMargins(8, 8, 8, 8);
    contentLayout->setSpacing(8);
    // This expanding spacer is always the layout's last item: it pushes cards to the top, and it
    // is why the insert clamp uses count - 1 and the deletion loop starts at count - 2.
    contentLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    scrollArea->setWidget(content);
}

ProgressTrackerJobList::~ProgressTrackerJobList() = default;

void ProgressTrackerJobList::InsertStartedJob(QWidget* card) {
    // Index 0 puts the newest started job at the top.
    contentLayout->insertWidget(0, card);
    contentLayout->update();
}

void ProgressTrackerJobList::InsertFinishedJob(QWidget* card, int runningJobs) {
    const int count = contentLayout->count();
    // Inserts right after the running cards and before older finished ones, with count - 1 keeping
    // the card above the spacer. Example: running A and B, finished D, spacer (count 4),
    // runningJobs 2 gives index min(3, 2) = 2, so the order becomes A, B, C, D.
    contentLayout->insertWidget(std::max(0, std::min(count - 1, runningJobs)), card);
    contentLayout->update();
}

void ProgressTrackerJobList::RemoveJob(QWidget* card) {
    contentLayout->removeWidget(card);
    contentLayout->update();
}

void ProgressTrackerJobList::DeleteFinishedJobs() {
    // Skips the spacer and walks backwards so removals do not shift the indices still to be
    // visited.
    for (int i = contentLayout->count() - 2; i >= 0; --i) {
        auto* card = qobject_cast<TrackingWidget*>(contentLayout->itemAt(i)->widget());
        if (card != nullptr && card->JobState().endTime.isValid()) {
            // Later: the clearing may run inside a handler of that card's own end.
            contentLayout->removeWidget(card);
            // removeWidget leaves the card parented and visible, so it is hidden until deleteLater
            // destroys it.
            card->hide();
            card->deleteLater();
        }
    }
    contentLayout->update();
}

// Returns cards in list order. The spacer has no widget, so qobject_cast yields null and it is
// skipped; cards that are registered but not yet started are not in the layout and are not listed.
QList<TrackingWidget*> ProgressTrackerJobList::Cards() const {
    QList<TrackingWidget*> cards;
    for (int i = 0; i < contentLayout->count(); ++i) {
        if (auto* card = qobject_cast<TrackingWidget*>(contentLayout->itemAt(i)->widget())) cards.append(card);
    }
    return cards;
}

ProgressTracker::ProgressTracker(QWidget* parent) : QDockWidget(parent) {
    setObjectName(QStringLiteral("ProgressTracker"));
    // Only the view toggle, the Hide button and the tab widget show, hide and place the dock.
    setFeatures(QDockWidget::NoDockWidgetFeatures);
    hide();
    titleBar = new DockWidgetTitleBar(this);
    titleBar->setObjectName(QStringLiteral("ProgressTrackerTitleBar"));
    setTitleBarWidget(titleBar);
    clearFinishedButton =
        MakeActionButton(QStringLiteral("ProgressTrackerTitleBarClearFinishedButton"), QStringLiteral("delete"), this);
    clearFinishedButton->setEnabled(false);
    titleBar->AddWidget(clearFinishedButton);
    hideButton = MakeActionButton(QStringLiteral("ProgressTrackerTitleBarHideButton"), QStringLiteral("chevronLeft"), this);
    titleBar->AddWidget(hideButton);
    contentWidget = new QWidget(this);
    contentWidget->setObjectName(QStringLiteral("ProgressTrackerContentWidget"));
    contentLayout = new QVBoxLayout(contentWidget);
    contentLayout->setObjectName(QStringLiteral("ProgressTrackerContentLayout"));
    contentLayout->setContentsMargins(0, 0, 0, 0);
    jobList = new ProgressTrackerJobList(contentWidget);
    contentLayout->addWidget(jobList);
    setWidget(contentWidget);
}

ProgressTracker::~ProgressTracker() = default;

void ProgressTracker::AddTrackingWidget(QWidget* card) {
    auto* tracked = qobject_cast<TrackingWidget*>(card);
    // Widgets that are not TrackingWidget are ignored entirely.
    if (tracked == nullptr) return;
    connect(tracked, &TrackingWidget::JobStarted, this, &ProgressTracker::onTrackedJobStarted);
    connect(tracked, &TrackingWidget::JobProgress, this, &ProgressTracker::onTrackedJobProgress);
    connect(tracked, &TrackingWidget::JobFinished, this, &ProgressTracker::onTrackedJobFinished);
    card->hide();
    // Reparenting gives the dock ownership of the card even before it appears in the list.
    card->setParent(this);
}

void ProgressTracker::ConnectSignals() {
    connect(clearFinishedButton, &QToolButton::clicked, this, &ProgressTracker::DeleteFinishedJobs);
    // close() passes through closeEvent, so the Hide button also emits Closed.
    connect(hideButton, &QToolButton::clicked, this, &QDockWidget::close);
}

void ProgressTracker::SetTexts() {
    titleBar->SetTitle(tr("Progress tracker"));
    clearFinishedButton->setToolTip(FormatWidgetToolTip(clearFinishedButton, tr("Clear finished")));
    hideButton->setToolTip(FormatWidgetToolTip(hideButton, tr("Hide")));
}

void ProgressTracker::closeEvent(QCloseEvent* event) {
    emit Closed();
    QDockWidget::closeEvent(event);
}

void ProgressTracker::onTrackedJobStarted() {
    auto* card = qobject_cast<QWidget*>(sender());
    if (card == nullptr) return;
    jobList->InsertStartedJob(card);
    card->show();
    // Starts at 0, so a new job immediately lowers the average.
    progress.insert(card, 0.0f);
    if (progress.size() == 1) emit FirstJobStart();
}

void ProgressTracker::onTrackedJobProgress(float value) {
    auto* card = qobject_cast<QWidget*>(sender());
    if (card == nullptr) return;
    // insert overwrites the card's previous value, or adds an entry if it had none. Example:
    // values 0.5 and 0.0 give an average of 0.25.
    progress.insert(card, value);
    float sum = 0.0f;
    for (float entry : progress) sum += entry;
    emit AverageProgress(sum / static_cast<float>(progress.size()));
}

void ProgressTracker::onTrackedJobFinished() {
    auto* card = qobject_cast<TrackingWidget*>(sender());
    if (card == nullptr) return;
    progress.remove(card);
    // If this was the last running job, the card is left where it is, which is already at the top
    // and above every older finished card.
    if (!progress.isEmpty()) {
        jobList->RemoveJob(card);
        jobList->InsertFinishedJob(card, progress.size());
    } else {
        emit AllJobsEnded();
    }
    clearFinishedButton->setEnabled(true);
    // Re-emits the end with the card so listeners need not connect to each card themselves.
    emit JobFinished(card);
}

void ProgressTracker::DeleteFinishedJobs() {
    jobList->DeleteFinishedJobs();
    // Stays disabled until the next job finishes.
    clearFinishedButton->setEnabled(false);
}

}  // namespace Gui
