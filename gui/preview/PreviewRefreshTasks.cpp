/*
 * Runs the viewer refreshes of one preview render on the global thread pool. Each Schedule or
 * ScheduleFinal call copies the link, the images and the names into a new shared Pair, so a later
 * SetNames or Stop does not change a task that is already queued. updateTask tracks the latest
 * ordinary refresh and lets Schedule skip it or wait for it. finalTask first waits for the update
 * that was current when it was scheduled, then sends with focus. Stop and the destructor block on
 * both futures.
 */
#include "gui/preview/PreviewRefreshTasks.h"

#include <QThreadPool>
#include <chrono>

#include "base/Logger.h"
#include "core/Bitmap.h"
#include "gui/preview/TevIpc.h"

namespace Gui {

namespace {

bool Running(const std::shared_future<void>& task) {
    // An empty (default) future counts as not running, so the first Schedule always goes ahead.
    return task.valid() && task.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void Wait(const std::shared_future<void>& task) {
    if (task.valid()) task.wait();
}

// Wraps the work in a promise, so callers get a shared_future they can poll with Running or block
// on with Wait.
std::shared_future<void> RunInPool(std::function<void()> work) {
    auto promise = std::make_shared<std::promise<void>>();
    std::shared_future<void> future = promise->get_future().share();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        // A refresh that fails only loses that refresh; the promise is kept either way, so
        // nobody waits forever.
        try {
            work();
        } catch (const std::exception& exception) {
            BaseLogger.Log(Base::Logger::Severity::Error,
                           std::string("Viewer refresh failed: ") + exception.what(), "", 0);
        }
        // What the work holds (the images) goes before anyone waiting hears of the end.
        work = nullptr;
        promise->set_value();
    });
    return future;
}

}  // namespace

// What one refresh task holds: its own references to the images and copies of the names.
struct PreviewRefreshTasks::Pair {
    TevIpc* link;
    std::shared_ptr<Image> raw;
    std::shared_ptr<Image> denoised;
    QString rawName;
    QString denoisedName;

    // A missing image is skipped; the raw image is sent before the denoised one.
    void Send(bool grabFocus) const {
        if (raw) link->UpdateImage(rawName, *raw, grabFocus);
        if (denoised) link->UpdateImage(denoisedName, *denoised, grabFocus);
    }
};

PreviewRefreshTasks::PreviewRefreshTasks(TevIpc& link, std::shared_ptr<Image> raw,
                                         std::shared_ptr<Image> denoised)
    : link(link), raw(std::move(raw)), denoised(std::move(denoised)) {}

// Blocks until both pool tasks have ended, so none of them is still running when the object goes
// away.
PreviewRefreshTasks::~PreviewRefreshTasks() {
    Wait(updateTask);
    Wait(finalTask);
}

void PreviewRefreshTasks::SetNames(const QString& rawName, const QString& denoisedName) {
    this->rawName = rawName;
    this->denoisedName = denoisedName;
}

std::shared_ptr<PreviewRefreshTasks::Pair> PreviewRefreshTasks::MakePair() const {
    // The shared_ptrs and names are copied at call time; a later SetNames applies only to pairs
    // made after it.
    return std::make_shared<Pair>(Pair{&link, raw, denoised, rawName, denoisedName});
}

bool PreviewRefreshTasks::Schedule(bool waitIfRunning, bool grabFocus) {
    if (Running(updateTask)) {
        if (!waitIfRunning) return false;
        // With waitIfRunning set, the caller's thread blocks here until the running refresh
        // completes, then a new one is started.
        Wait(updateTask);
    }
    auto pair = MakePair();
    // Replaces the stored future; the earlier task has finished by now, because it was either not
    // running or waited for above.
    updateTask = RunInPool([pair, grabFocus] { pair->Send(grabFocus); });
    return true;
}

void PreviewRefreshTasks::ScheduleFinal() {
    auto pair = MakePair();
    // Captures the update that is current now. A Schedule made later replaces updateTask, and the
    // final refresh does not wait for that one.
    std::shared_future<void> previous = updateTask;
    finalTask = RunInPool([pair, previous] {
        Wait(previous);
        pair->Send(true);
    });
}

void PreviewRefreshTasks::Stop() {
    Wait(updateTask);
    Wait(finalTask);
    // Reset to empty futures, so Running reports false afterwards.
    updateTask = {};
    finalTask = {};
    // After this, HasImages is false and any new Pair carries null images, so its Send sends
    // nothing.
    raw.reset();
    denoised.reset();
}

}  // namespace Gui
