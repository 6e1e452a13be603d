// The viewer refreshes of one preview render: the raw and the denoised image are sent to the
// viewer from tasks of the global thread pool, at most one refresh at a time, and once more when
// the render has completed. The tasks share ownership of the two images and carry the image
// names by value, so nothing they touch goes away while they run; destruction waits for them.
#pragma once

#include <QString>
#include <future>
#include <memory>

namespace Core {
template <typename T, int N>
class BitmapImplementation;
}

namespace Gui {

class TevIpc;

class PreviewRefreshTasks {
public:
    using Image = Core::BitmapImplementation<float, 4>;

    PreviewRefreshTasks(TevIpc& link, std::shared_ptr<Image> raw, std::shared_ptr<Image> denoised);
    ~PreviewRefreshTasks();
    PreviewRefreshTasks(const PreviewRefreshTasks&) = delete;
    PreviewRefreshTasks& operator=(const PreviewRefreshTasks&) = delete;

    // Names of the pair the refreshes go to (the last pair created in the viewer).
    void SetNames(const QString& rawName, const QString& denoisedName);
    // Starts a refresh. While the previous one runs: skipped (false) unless waitIfRunning, which
    // blocks until it has finished first.
    bool Schedule(bool waitIfRunning, bool grabFocus);
    // The last refresh, with grab focus, after the refresh that is running (if any).
    void ScheduleFinal();
    // Waits for both tasks, then lets go of the images: no refresh sends anything afterwards.
    void Stop();
    bool HasImages() const { return raw != nullptr; }

private:
    struct Pair;
    std::shared_ptr<Pair> MakePair() const;

    TevIpc& link;
    std::shared_ptr<Image> raw;
    std::shared_ptr<Image> denoised;
    QString rawName;
    QString denoisedName;
    std::shared_future<void> updateTask;
    std::shared_future<void> finalTask;
};

}  // namespace Gui
