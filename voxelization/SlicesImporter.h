// The slice import job: a GCVF slice stack made elsewhere becomes the pieces of a sliced object,
// a label grid whose labels refer to the printer's current materials and a triangle mesh
// reconstructed from the imported voxels. The controller's import job runs the three steps one
// after another as sub-jobs, then computes the distance fields of the mesh and adds the object
// to the document; the importer itself knows nothing of scenes or nodes.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "base/Job.h"
#include "materials/Material.h"
#include "voxelization/SlicingSettings.h"

namespace Geometry {
class Mesh;
}

namespace Voxelization {

class LabelGrid;

// The voxelizer settings of the active tray (only voxelSize, the print voxel size, is read
// here) followed by the stack's description file, the size of the tray's build volume and the
// memory the import may take.
struct SlicesImporterSettings : VoxelizerSettings {
    std::filesystem::path configFilePath;
    // A stack larger than this along any axis (mm) is refused before its slices are read;
    // infinite axes are not checked.
    Eigen::Vector3f trayExtentMM =
        Eigen::Vector3f::Constant(std::numeric_limits<float>::infinity());
    // Bytes the import may take: the label grid and one slice image, then the label grid and its
    // reconstruction; unset: what the machine has left, asked before every slice, each time the
    // slices read have doubled or the voxels read have since it was last asked, and once after
    // the last. The voxelizer settings above give the distance fields the caller builds next.
    std::optional<std::int64_t> memoryBudget;
};

class SlicesImporter {
public:
    SlicesImporter();
    ~SlicesImporter();
    SlicesImporter(const SlicesImporter&) = delete;
    SlicesImporter& operator=(const SlicesImporter&) = delete;

    // Reads the description and every slice into a label grid over the imported materials,
    // after checking that the stack's voxel size is the tray's and that it fits the tray, and
    // before each slice that the most it can add fits the memory. The slice loop runs as the
    // sub-job "Reading Slice Files" over 0.02 to 1 of the step. The read voxels are weighed: a
    // stack whose surface and distance fields (the next steps and the caller's) would not fit in
    // the memory at hand is refused here, before that work starts, and as soon as the slices read
    // so far show it, without reading the rest. A step that runs out of memory all the same
    // fails with a text naming the stack.
    Base::JobEndIndicator ImportSlices(Base::JobHandle handle, SlicesImporterSettings settings);
    // Maps the imported materials onto the current list by name (case matters); voxels of
    // materials missing from it become empty. Fails when nothing is left; otherwise, when some
    // voxels became empty, completes with a warning naming those materials and the share of the
    // voxels they held, which GetWarning gives too.
    Base::JobEndIndicator ConvertMaterials(Base::JobHandle handle,
                                           Materials::MaterialList currentMaterials);
    // A level set of the occupied voxels, turned into a mesh in the grid's millimetre space.
    Base::JobEndIndicator ReconstructGeometry(Base::JobHandle handle);

    // What the user should know of an import that completed: declared voxel counts that the
    // slices do not hold, one line each, then the materials that became air; empty when there is
    // nothing to tell. ImportSlices completes with what it found as its message.
    const std::string& GetWarning() const;

    // Shared, not copies; empty until the step that makes them has completed.
    std::shared_ptr<LabelGrid> GetImportedLabelGrid();
    std::shared_ptr<Geometry::Mesh> GetReconstructedMesh();

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace Voxelization
