// The Prusa SL1 writer: collects the exportable objects of a scene, checks that they can share
// one slice stack (same materials, same voxel size), and writes the stack as an SL1 slice folder:
// one black-and-white PNG per layer (every material voxel, clear and support included, is an
// exposed pixel), "config.ini", "config.json", "prusaslicer.ini" and a "thumbnail" folder.
//
// Layer images are portrait: the tray's y axis runs along the image width and its x axis up the
// image from the bottom row, so voxel (x, y) of the common index space lands at column y, row
// H - 1 - x. Whatever lies outside the image is cut off.
#pragma once

#include "voxelization/GridTypes.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/Job.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/Node.h"
#include "voxelization/DenseSliceCopy.h"
#include "voxelization/SlicesExporter.h"

namespace Voxelization {

// The common voxel volume of an export.
struct ExportVolumeRange {
    // Empty on success, else the consistency messages, one per line.
    std::string error;
    std::vector<ExportObject> objects;
    openvdb::Vec3d voxelSize{0.0, 0.0, 0.0};
    // Union of the objects' boxes, widened by the margin in x and y.
    openvdb::CoordBBox bbox;
    // The tallest object's height in voxels.
    std::uint64_t sliceCount = 0;
};

class ExporterInterface {
public:
    virtual ~ExporterInterface() = default;
    virtual Base::JobEndIndicator Export(Base::JobHandle job,
                                         const SceneGraph::ImmutableSceneGraph& snapshot,
                                         const SlicesExporterSettings& settings) = 0;
};

class PrusaSL1Exporter : public ExporterInterface {
public:
    using Writer = std::function<Base::JobEndIndicator(
        Base::JobHandle, const std::vector<const SceneGraph::Node*>&,
        const SceneGraph::ImmutableSceneGraph&, const SlicesExporterSettings&)>;

    Base::JobEndIndicator Export(Base::JobHandle job,
                                 const SceneGraph::ImmutableSceneGraph& snapshot,
                                 const SlicesExporterSettings& settings) override;

    // Collects the printable, voxelized children of the root and runs `writer` on them as the
    // sub-job "Writing Slice Files".
    static Base::JobEndIndicator CollectExportItems(Base::JobHandle job,
                                                    const SceneGraph::ImmutableSceneGraph& snapshot,
                                                    const SlicesExporterSettings& settings,
                                                    const Writer& writer);

    static ExportVolumeRange PrepareVolumeRange(Base::JobHandle job,
                                                const std::vector<const SceneGraph::Node*>& items,
                                                const SlicesExporterSettings& settings);

    static Base::JobEndIndicator WriteSlices(Base::JobHandle job,
                                             std::vector<const SceneGraph::Node*> items,
                                             const SceneGraph::ImmutableSceneGraph& snapshot,
                                             SlicesExporterSettings settings);
};

}  // namespace Voxelization
