// The end of the main road: the sliced objects of a scene snapshot become a slice set on disk.
// The controller owns one exporter; its "Exporting Slices" job calls ExportSlices on the job's
// worker thread with a snapshot and the settings the user interface filled. The exporter picks
// the writer for the settings' format; the Prusa SL1 slice folder is the only one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/Job.h"
#include "core/Bitmap.h"
#include "scenegraph/ImmutableSceneGraph.h"

namespace Printer {
class ProfileData;
}

namespace Voxelization {

// What a completed export wrote: the folder under its resolved name (links followed) and the
// number of layer images in it.
struct ExportedSlices {
    std::filesystem::path folder;
    std::uint64_t layerCount = 0;
};

struct SlicesExporterSettings {
    // A preview image stored with the slices; name is the size tag in the file name ("400x400").
    struct Thumbnail {
        std::string name;
        std::shared_ptr<Core::BitmapImplementation<unsigned char, 4>> image;
    };

    // Take each object's newest halftoning iteration, else `iteration` (capped at the newest).
    bool useLatestIteration = true;
    std::int32_t iteration = -1;
    std::filesystem::path outputPath;
    // Voxels added to the export volume on every side in x and y.
    std::int32_t marginVoxels = 0;
    std::int32_t reserved = 0;
    std::vector<Thumbnail> thumbnails;
    // 0 Prusa SL1, 1 Quantica HDF5, 2 Stratasys GCVF.
    std::int32_t format = 0;
    const Printer::ProfileData* profile = nullptr;
    // Filled when the export completes, for callers that report what was written; shared, so
    // that the caller keeps it while copies of the settings travel into the job.
    std::shared_ptr<ExportedSlices> written;
};

class SlicesExporter {
public:
    SlicesExporter();
    ~SlicesExporter();
    SlicesExporter(const SlicesExporter&) = delete;
    SlicesExporter& operator=(const SlicesExporter&) = delete;

    // Runs the whole export on the calling thread and ends the job through the handle.
    Base::JobEndIndicator ExportSlices(Base::JobHandle job,
                                       const SceneGraph::ImmutableSceneGraph& snapshot,
                                       const SlicesExporterSettings& settings);

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace Voxelization
