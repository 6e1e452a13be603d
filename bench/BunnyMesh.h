// The test data's bunny as the loading job reads it, for the benchmarks' scenes.
#pragma once

#include <Eigen/Core>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>

#include "base/Job.h"
#include "geometry/LoadingJob.h"

namespace BenchSupport {

inline std::shared_ptr<Geometry::Mesh> LoadBunny() {
    auto loading = Geometry::LoadingJob::Create(std::filesystem::path(LUMETRA_TESTDATA_DIR) /
                                                "bunny" / "bunny.obj");
    Base::Job job([&](Base::JobHandle handle) { return loading->Run(handle); }, {}, {}, {},
                  Base::JobType::LoadModel);
    job.Run();
    if (job.GetStatus() != Base::JobStatus::Completed) throw std::runtime_error(job.GetMessage());
    auto model = std::get<std::unique_ptr<Geometry::LoadedModel>>(loading->TakeResult());
    return std::make_shared<Geometry::Mesh>(std::move(model->meshes.at(0)->mesh));
}

// The bunny centred on its origin, scaled so that its extent along `axis` is `size` mm; with no
// axis, its largest extent.
inline std::shared_ptr<Geometry::Mesh> LoadBunny(float size, int axis = -1) {
    std::shared_ptr<Geometry::Mesh> mesh = LoadBunny();
    mesh->UpdateBoundingBox();
    const Eigen::Vector3f extent = mesh->boundingBox.Extent();
    const Eigen::Vector3f centre = (mesh->boundingBox.min + mesh->boundingBox.max) * 0.5f;
    const float scale = size / (axis < 0 ? extent.maxCoeff() : extent[axis]);
    for (Eigen::Vector3f& position : mesh->positions) position = (position - centre) * scale;
    mesh->UpdateBoundingBox();
    return mesh;
}

}  // namespace BenchSupport
