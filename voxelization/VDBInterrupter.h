// Lets the volume library's long operations (mesh to volume, level-set tracking and filtering)
// report progress into a job and stop when the job is canceled. Lives on the caller's stack for
// one library call; may be queried from several pool threads at once.
#pragma once

#include <openvdb/util/NullInterrupter.h>

#include "base/Job.h"

namespace Voxelization {

class VDBInterrupter : public openvdb::util::NullInterrupter {
public:
    // The operation's 0 % maps to job progress start, its 100 % to start + span.
    VDBInterrupter(Base::JobHandle handle, float start, float span)
        : handle(handle), progressStart(start), progressSpan(span) {}
    ~VDBInterrupter() override = default;

    void start(const char* /*name*/ = nullptr) override {}
    void end() override {}
    // Reports start + span * percent / 100 for a positive percent (not clamped above 100) and
    // answers whether the job is canceled.
    bool wasInterrupted(int percent = -1) override {
        if (percent > 0) {
            handle.Progress(progressStart + progressSpan * (static_cast<float>(percent) / 100.0f));
        }
        return handle.IsCanceled();
    }

private:
    Base::JobHandle handle;
    float progressStart;
    float progressSpan;
};

}  // namespace Voxelization
