// Helpers of the print workspace's tests: waiting on the event loop, and running an upload job
// on the thread pool as the upload tracking widget does.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "base/Job.h"
#include "gui/printer/QuanticaPrinterWidget.h"

namespace GuiTest {

template <typename Condition>
bool WaitFor(Condition condition, int timeoutMs = 10000) {
    WaitUntil(condition, timeoutMs);
    return condition();
}

inline void SpinFor(int ms) {
    WaitFor([] { return false; }, ms);
}

// One upload job: progress values as reported, and the end once the job is over.
struct UploadRun {
    explicit UploadRun(Gui::QuanticaPrinterWidget& widget, const QString& path)
        : job(
              [&widget, path, target = widget.CaptureUploadTarget()](Base::JobHandle handle) {
                  return widget.UploadPrintJob(handle, path, target);
              },
              [this](Base::JobStatus, std::string) { finished = true; },
              [this](float value) {
                  std::lock_guard lock(mutex);
                  progress.push_back(value);
              },
              nullptr, Base::JobType::Generic) {
        job.RunAsync();
    }
    bool WaitUntilFinished(int timeoutMs = 60000) {
        // A job with a pending cancel request already counts as finished; the callback comes
        // only at the real end.
        const bool ended = WaitFor([this] { return finished.load(); }, timeoutMs);
        if (ended) job.Wait();
        return ended;
    }
    std::vector<float> Progress() {
        std::lock_guard lock(mutex);
        return progress;
    }

    std::mutex mutex;
    std::vector<float> progress;
    std::atomic<bool> finished{false};
    Base::Job job;
};

}  // namespace GuiTest
