// Drops superseded node maps on a thread of their own. Freeing a map can free the meshes, voxel
// grids and textures only it still held; the graph destructors hand their map reference here so
// that the GUI thread and the workers never pay for that. One process-wide instance runs from
// start-up to process exit; once it has shut down, releases happen on the calling thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "scenegraph/NodeMap.h"

namespace SceneGraph {

class DeferredRelease {
public:
    // Starts the release thread.
    DeferredRelease();
    // Stops the thread: it drops the entry at the front, entries still queued are dropped here.
    ~DeferredRelease();
    DeferredRelease(const DeferredRelease&) = delete;
    DeferredRelease& operator=(const DeferredRelease&) = delete;

    // Queues one reference for dropping; an empty pointer is a valid entry. After the shutdown
    // the reference is dropped on the calling thread.
    void Enqueue(std::shared_ptr<const NodeMap> map);

    // The process-wide instance, started by a start-up initialiser and stopped at process exit.
    static DeferredRelease& Instance();
    // Hands a reference to the process-wide release thread (an empty one costs nothing).
    static void Release(std::shared_ptr<const NodeMap> map) {
        if (map) Instance().Enqueue(std::move(map));
    }

    std::thread::id ThreadId() const { return thread.get_id(); }

    void Shutdown();

private:
    void Run();

    std::deque<std::shared_ptr<const NodeMap>> queue;
    std::thread thread;
    std::atomic<bool> running{true};
    bool stopped = false;
    std::mutex mutex;
    std::condition_variable condition;
};

}  // namespace SceneGraph
