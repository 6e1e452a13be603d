// Receives the renderer's log lines and progress during a preview render: lines go to the
// program log, progress to the current step's job, and at most once per interval (and at every
// step's end) the film is read into the output images.
#pragma once

#include <functional>
#include <memory>

#include "base/Job.h"
#include "base/Timer.h"
#include "core/Bitmap.h"
#include "pathtracer/Core.h"
#include "rendering/Settings.h"

namespace MitsubaWrapper {

using FilmCallback = std::function<void(Core::BitmapImplementation<float, 4>* image,
                                        Core::BitmapImplementation<float, 4>* denoisedImage,
                                        pathtracer::ref<pathtracer::Bitmap> committed)>;

class ProgressAppender : public pathtracer::Appender {
public:
    // Keeps its own references to the outputs' two images: a later change of the record does
    // not redirect this render.
    ProgressAppender(Base::JobHandle job, Rendering::Outputs* outputs, uint64_t intervalMs);
    ~ProgressAppender() override;

    void append(pathtracer::LogLevel level, const std::string& text) override;
    void log_progress(float progress, const std::string& name, const std::string& formatted,
                      const std::string& eta, const void* payload) override;

    void SetJobHandle(Base::JobHandle handle) { job = handle; }
    void SetFilmCallback(FilmCallback callback) { filmCallback = std::move(callback); }
    void SetLatestAccumulation(pathtracer::ref<pathtracer::Bitmap> bitmap) { latestAccumulation = std::move(bitmap); }
    void CommitAccumulation() { committedAccumulation = latestAccumulation; }
    // Whether progress reported by the renderer while it runs is taken (the scalar variant) or
    // only the final report made after a pass (the wavefront variants).
    void SetAcceptRendererProgress(bool accept) { acceptRendererProgress = accept; }
    void ReportFinalProgress();

private:
    void progress(float value);

    Base::JobHandle job;
    Rendering::Outputs* outputs;
    std::unique_ptr<Base::Timer> stopwatch;
    uint64_t interval;
    FilmCallback filmCallback;
    pathtracer::ref<pathtracer::Bitmap> committedAccumulation;
    pathtracer::ref<pathtracer::Bitmap> latestAccumulation;
    std::shared_ptr<Core::BitmapImplementation<float, 4>> image;
    std::shared_ptr<Core::BitmapImplementation<float, 4>> denoisedImage;
    bool acceptRendererProgress = true;
};

}  // namespace MitsubaWrapper
