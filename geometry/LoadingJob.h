// LoadingJob: the first step of the road, a model file becomes loaded models and assemblies.
//
// Reads one OBJ (with its MTL) or STL file through the model importer, whose warnings go to our
// log, and a 3MF file through our own package reader (extensions compared in lower case; a 3MF
// file it refuses, or whose components place more than the import check allows, fails with
// "Parsing failed: The 3MF file "<path>" was refused: <reason>"). Checks every mesh, converts the
// node tree into loaded models (nodes with meshes) and assemblies (nodes with several children),
// and centres the result on its own origin. The numbers are kept as the file gives them; a 3MF
// file's declared unit comes with the result, for the controller to read them in (OBJ and STL
// numbers carry none, and the unit chosen for the load applies; a unit the format does not know
// is read as millimetres, and the completed job says so). The controller runs it as a
// sub-job and turns the result into scene nodes. The importer and its scene stay private to the job
// and live until it is destroyed.
//
// What a file may cost is bounded before the work is done: an OBJ file is scanned for its
// objects and groups and for the materials it makes the importer create (those its libraries
// define and those its "usemtl" statements name without a definition), and every text file for
// lines and numbers beyond their bounds, before the importer reads it, and the textures a model
// names are measured by their headers against the memory they would take decoded before the
// controller decodes them.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/Job.h"
#include "base/LengthUnits.h"
#include "geometry/Mesh.h"

namespace Geometry {

// Textures hold at most this many pixels (8192 x 8192, 256 MiB as RGBA); a larger one is never
// decoded.
inline constexpr std::uint64_t MaxTexturePixels = std::uint64_t{8192} * 8192;

// What one model file may make the loading spend; real models stay far below the defaults.
struct LoadingLimits {
    // Materials in all: each costs the importer tens of kilobytes.
    std::size_t materials = 4096;
    // "o" and "g" statements of an OBJ file: the importer's time grows with the square of
    // their number.
    std::size_t objectsAndGroups = 16384;
    // Bytes the model's textures may take decoded (four bytes a pixel, each file once); 0 for
    // the memory at hand (Base::AvailableMemory).
    std::uint64_t textureBytes = 0;
    // Digits in a row in a text file (OBJ, its MTL files, ASCII STL): the importer reads a longer
    // run again from each of its digits, in time that grows with the square of its length. The
    // longest decimal of a double written out in full (the smallest one, 1074 digits behind the
    // point) fits.
    std::size_t numberDigits = 1100;
    // Bytes of a line of such a file (an OBJ line as the importer joins it at a backslash): 30,000
    // corners written with three indices of ten digits each fit; exporters write lines of a few
    // hundred bytes.
    std::size_t lineBytes = std::size_t{1} << 20;
    // In the face, line and point statements of an OBJ file the importer reads an index again
    // from each of its padding zeros and each vertical tab before it, each time to the end of
    // the run: digits in a row (an index has at most ten), and blanks in a row between indices.
    std::size_t indexDigits = 32;
    std::size_t blankRun = 64;
    // Corners of one face of an OBJ file, counted as the importer reads them: it triangulates a
    // face in time that grows faster than the square of its corners (tenths of a second at this
    // bound, half a minute at 100,000). Exporters write faces of a few to a few hundred corners.
    std::size_t faceCorners = 2048;
};

struct LoadedMesh {
    Mesh mesh;
    // The diffuse texture image the mesh's material names, resolved beside the model file;
    // empty when the material has none or the file is missing.
    std::filesystem::path texturePath;
};

struct LoadedModel {
    std::string name;
    // The unit the file declares for its numbers (a 3MF model's); none when it declares none.
    std::optional<Base::LengthUnitType> unit;
    Eigen::Matrix4f transform = Eigen::Matrix4f::Identity();  // relative to the parent
    std::vector<std::unique_ptr<LoadedMesh>> meshes;
    std::filesystem::path sourcePath;
};

struct LoadedAssembly;

// Alternative 0 a model, 1 an assembly; a null pointer means no result.
using LoadedNode = std::variant<std::unique_ptr<LoadedModel>, std::unique_ptr<LoadedAssembly>>;

struct LoadedAssembly {
    std::string name;
    // As LoadedModel::unit.
    std::optional<Base::LengthUnitType> unit;
    Eigen::Matrix4f transform = Eigen::Matrix4f::Identity();  // relative to the parent
    std::vector<LoadedNode> children;
};

class LoadingJob {
public:
    static std::unique_ptr<LoadingJob> Create(const std::filesystem::path& path,
                                              const LoadingLimits& limits = {});

    LoadingJob(const LoadingJob&) = delete;
    LoadingJob& operator=(const LoadingJob&) = delete;
    ~LoadingJob();

    // The worker: import covers progress 0 to 0.8, then every converted mesh adds its share of
    // the rest. Ends completed, failed ("Parsing failed: ...", "Failed to process file ...")
    // or canceled.
    Base::JobEndIndicator Run(Base::JobHandle handle);

    // The loaded tree, moved out; only a completed job has one.
    LoadedNode TakeResult();

    // What the completed job tells the user besides its result, also its message: a 3MF model's
    // unit that is none of the format's, whose numbers are read as millimetres. Empty when there
    // is nothing to tell.
    const std::string& Warning() const;

private:
    struct Implementation;

    LoadingJob(const std::filesystem::path& path, const LoadingLimits& limits);

    std::unique_ptr<Implementation> impl;
};

}  // namespace Geometry
