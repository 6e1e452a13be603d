// Fixtures shared by the voxelization tests: box meshes, real meshes loaded and scaled, running a
// worker as a job, and capturing the log lines a step writes.
#pragma once

#include <Eigen/Core>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <variant>

#include "base/Job.h"
#include "base/Logger.h"
#include "geometry/LoadingJob.h"
#include "geometry/Mesh.h"
#include "voxelization/tests/TemporaryFolder.h"

namespace Voxelization::Testing {

// Closed box from min to max, triangles wound counter-clockwise seen from outside.
inline Geometry::Mesh MakeBoxMesh(const Eigen::Vector3f& min, const Eigen::Vector3f& max) {
    Geometry::Mesh mesh;
    for (int i = 0; i < 8; ++i) {
        mesh.positions.emplace_back((i & 1) ? max.x() : min.x(), (i & 2) ? max.y() : min.y(),
                                    (i & 4) ? max.z() : min.z());
    }
    mesh.triangles = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                      2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    mesh.UpdateBoundingBox();
    return mesh;
}

// Runs worker as a job's worker; onProgress receives the job itself so it may cancel it.
inline Base::JobStatus RunAsJob(const std::function<Base::JobEndIndicator(Base::JobHandle)>& worker,
                                const std::function<void(Base::Job&, float)>& onProgress = {},
                                std::string* message = nullptr) {
    Base::Job* self = nullptr;
    Base::Job job(
        worker, {},
        [&](float progress) {
            if (onProgress) onProgress(*self, progress);
        },
        {}, Base::JobType::Generic);
    self = &job;
    job.Run();
    if (message != nullptr) *message = job.GetMessage();
    return job.GetStatus();
}

// The first mesh of a model file, centred on the origin and scaled so that its largest extent is
// `size` millimetres; null when the file does not load.
inline std::shared_ptr<Geometry::Mesh> LoadScaledMesh(const std::filesystem::path& file,
                                                      float size) {
    auto loading = Geometry::LoadingJob::Create(file);
    if (RunAsJob([&](Base::JobHandle handle) { return loading->Run(handle); }) !=
        Base::JobStatus::Completed) {
        return nullptr;
    }
    Geometry::LoadedNode result = loading->TakeResult();
    auto* model = std::get_if<std::unique_ptr<Geometry::LoadedModel>>(&result);
    if (model == nullptr || !*model || (*model)->meshes.empty()) return nullptr;
    auto mesh = std::make_shared<Geometry::Mesh>((*model)->meshes.front()->mesh);
    mesh->UpdateBoundingBox();
    const Eigen::Vector3f centre = (mesh->boundingBox.min + mesh->boundingBox.max) * 0.5f;
    const float scale = size / mesh->boundingBox.Extent().maxCoeff();
    for (Eigen::Vector3f& position : mesh->positions) position = (position - centre) * scale;
    mesh->UpdateBoundingBox();
    return mesh;
}

// Sends the process's log lines of Debug and above to a file of its own while it lives;
// Text() stops the logger and returns everything written.
class LogCapture {
public:
    LogCapture() {
        BaseLogger.Init(folder.Path(), "capture");
        BaseLogger.SetMinimumSeverity(Base::Logger::Severity::Debug);
    }
    ~LogCapture() { BaseLogger.Shutdown(false); }

    std::string Text() {
        BaseLogger.Shutdown(true);
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            std::ifstream file(entry.path());
            std::stringstream content;
            content << file.rdbuf();
            text += content.str();
        }
        return text;
    }

private:
    TemporaryFolder folder;
};

}  // namespace Voxelization::Testing
