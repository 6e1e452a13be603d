#include "voxelization/SlicesExporter.h"

#include "voxelization/PrusaSL1Exporter.h"

namespace Voxelization {

// Keeps no state between exports; it exists so that writers can be added without changing
// the exporter's callers.
class SlicesExporter::Impl {};

SlicesExporter::SlicesExporter() : impl(std::make_unique<Impl>()) {}

SlicesExporter::~SlicesExporter() = default;

Base::JobEndIndicator SlicesExporter::ExportSlices(Base::JobHandle job,
                                                   const SceneGraph::ImmutableSceneGraph& snapshot,
                                                   const SlicesExporterSettings& settings) {
    if (settings.format != 0) {
        return job.Failed("No exporter modules available");
    }
    auto exporter = std::make_unique<PrusaSL1Exporter>();
    return exporter->Export(job, snapshot, settings);
}

}  // namespace Voxelization
