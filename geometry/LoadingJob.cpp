#include "geometry/LoadingJob.h"

#include <assimp/DefaultIOSystem.h>
#include <assimp/config.h>
#include <assimp/material.h>
#include <assimp/mesh.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <sys/stat.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>
#include <assimp/LogStream.hpp>
#include <assimp/ProgressHandler.hpp>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_set>

#include "base/Logger.h"
#include "base/RegularFile.h"
#include "base/StringUtils.h"
#include "base/SystemInfo.h"
#include "core/BitmapIO.h"
#include "geometry/ModelFileScans.h"
#include "geometry/StlCompleteness.h"
#include "geometry/ThreeMFScene.h"
#include "threemf/ImportCheck.h"
#include "threemf/ThreeMFReader.h"

namespace Geometry {

namespace {

constexpr unsigned int STEPS_3MF = aiProcess_Triangulate | aiProcess_RemoveComponent |
                                   aiProcess_GenNormals | aiProcess_FixInfacingNormals |
                                   aiProcess_SortByPType | aiProcess_FindInvalidData |
                                   aiProcess_GenUVCoords | aiProcess_FlipUVs;
constexpr unsigned int STEPS_OTHER =
    aiProcess_Triangulate | aiProcess_RemoveComponent | aiProcess_GenSmoothNormals |
    aiProcess_FixInfacingNormals | aiProcess_SortByPType | aiProcess_FindInvalidData |
    aiProcess_GenUVCoords | aiProcess_FlipUVs | aiProcess_JoinIdenticalVertices;
static_assert(STEPS_3MF == 0x86A038);
static_assert(STEPS_OTHER == 0x86A05A);

// The importer's own texts (its reasons and warnings) are passed on up to this many bytes: some
// quote a line of the file.
constexpr std::size_t ImporterTextBytes = 2 * Base::kExcerptBytes;

// The problems found in a model's nodes and meshes are reported up to this many bytes: a file
// of many faulty nodes would otherwise give a message of megabytes.
constexpr std::size_t IssuesTextBytes = 8 * Base::kExcerptBytes;

// Points, lines and polygons: anything triangulation did not turn into triangles.
constexpr unsigned int NON_TRIANGLE_TYPES =
    aiPrimitiveType_POINT | aiPrimitiveType_LINE | aiPrimitiveType_POLYGON;

using Box = Base::BoundingBox<float, 3>;

TextBounds textBoundsOf(const LoadingLimits& limits) {
    return TextBounds{limits.lineBytes, limits.numberDigits, limits.indexDigits, limits.blankRun,
                      limits.faceCorners};
}

// What a text file holds beyond its bounds, as a refusal says it after "holds ".
std::string overlongText(const OverlongText& overlong, const TextBounds& bounds) {
    switch (overlong.kind) {
        case OverlongText::Kind::Number:
            return Base::Format(
                "a number of %zu digits (line %zu), more than the %zu a number may have",
                overlong.length, overlong.line, bounds.numberDigits);
        case OverlongText::Kind::Index:
            return Base::Format(
                "an index of %zu digits (line %zu), more than the %zu an index may have",
                overlong.length, overlong.line, bounds.indexDigits);
        case OverlongText::Kind::Blanks:
            return Base::Format(
                "a run of %zu blanks between indices (line %zu), more than the %zu such a run "
                "may have",
                overlong.length, overlong.line, bounds.blankRun);
        case OverlongText::Kind::Corners:
            return Base::Format(
                "a face of %zu corners (line %zu), more than the %zu a face may have",
                overlong.length, overlong.line, bounds.faceCorners);
        case OverlongText::Kind::Line:
            break;
    }
    return Base::Format("a line of %zu bytes (line %zu), more than the %zu a line may have",
                        overlong.length, overlong.line, bounds.lineBytes);
}

Eigen::Matrix4f toEigen(const aiMatrix4x4& m) {
    Eigen::Matrix4f result;
    for (unsigned int row = 0; row < 4; ++row) {
        for (unsigned int column = 0; column < 4; ++column) {
            result(row, column) = m[row][column];
        }
    }
    return result;
}

// Names enter the scene as valid UTF-8: exporters write names in their own code page
// ("caf\xE9" from a Windows-1252 program), and a project saved with such a name could not be
// opened again.
std::string nameOf(const aiString& name) {
    return Base::ToValidUtf8(std::string_view(name.data, name.length));
}

// The box in the parent's frame: all eight corners, so a rotation cannot shrink it.
Box transformBox(const Eigen::Matrix4f& transform, const Box& box) {
    const Eigen::Affine3f affine(transform);
    Box result;
    for (int corner = 0; corner < 8; ++corner) {
        const Eigen::Vector3f point((corner & 1) ? box.max.x() : box.min.x(),
                                    (corner & 2) ? box.max.y() : box.min.y(),
                                    (corner & 4) ? box.max.z() : box.min.z());
        result.Extend(Eigen::Vector3f(affine * point));
    }
    return result;
}

// Whether a node's transform keeps its linear part in the scene, which holds a rotation and a
// scale along the node's own axes and rebuilds the matrix from them: a shear (or a mirror along
// a slanted axis) would become another shape there.
bool keepsLinearPart(const Eigen::Matrix4f& transform) {
    const Eigen::Affine3f affine(transform);
    Eigen::Matrix3f rotation;
    Eigen::Matrix3f scaling;
    affine.computeRotationScaling(&rotation, &scaling);
    const Eigen::Matrix3f rebuilt = rotation * scaling.diagonal().asDiagonal();
    const float size = std::max(1e-20f, affine.linear().norm());
    return (rebuilt - affine.linear()).norm() <= 1e-4f * size;
}

// Applies a linear map to a mesh's vertices; a mirroring map reverses the triangles' corner
// order so that they still face outwards.
void applyToVertices(const Eigen::Matrix3f& linear, Mesh& mesh) {
    for (Eigen::Vector3f& p : mesh.positions) p = linear * p;
    const Eigen::Matrix3f normalMap = linear.inverse().transpose();
    for (Eigen::Vector3f& n : mesh.normals) {
        const Eigen::Vector3f mapped = normalMap * n;
        const float length = mapped.norm();
        if (length > 0.0f && std::isfinite(length)) n = mapped / length;
    }
    if (linear.determinant() < 0.0f) {
        for (std::size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
            std::swap(mesh.triangles[t + 1], mesh.triangles[t + 2]);
        }
    }
    mesh.UpdateBoundingBox();
}

// Leaves every transform of the tree one the scene can hold: a linear part it cannot hold is
// taken out of the node's transform and handed down, onto the children's transforms of an
// assembly and into the vertices of a model's meshes. The shape in the parent's frame stays as
// the file gives it.
void moveUnkeptLinearParts(LoadedNode& node, const Eigen::Matrix3f& handedDown) {
    Eigen::Matrix4f& transform =
        std::visit([](auto& loaded) -> Eigen::Matrix4f& { return loaded->transform; }, node);
    Eigen::Matrix4f outer = Eigen::Matrix4f::Identity();
    outer.topLeftCorner<3, 3>() = handedDown;
    transform = outer * transform;
    if (keepsLinearPart(transform)) return;

    const Eigen::Matrix3f linear = transform.topLeftCorner<3, 3>();
    transform.topLeftCorner<3, 3>().setIdentity();
    if (auto* model = std::get_if<std::unique_ptr<LoadedModel>>(&node)) {
        for (auto& loaded : (*model)->meshes) applyToVertices(linear, loaded->mesh);
        return;
    }
    for (LoadedNode& child : std::get<std::unique_ptr<LoadedAssembly>>(node)->children) {
        moveUnkeptLinearParts(child, linear);
    }
}

}  // namespace

// Maps the importer's own progress onto [start, end] of the job and lets a cancel stop it.
class AssimpProgressHandler : public Assimp::ProgressHandler {
public:
    AssimpProgressHandler(Base::JobHandle handle, float start, float end)
        : handle(handle), start(start), end(end) {}

    bool Update(float fraction) override {
        if (handle.IsCanceled()) {
            return false;
        }
        // The importer passes -1 when it knows no fraction.
        const float x = std::clamp(fraction, 0.0f, 1.0f);
        handle.Progress((1.0f - x) * start + x * end);
        return true;
    }

private:
    Base::JobHandle handle;
    float start;
    float end;
};

// The importer's own file access, refusing whatever is not a regular file (a material library
// that is a named pipe would block the load for good), and material libraries that would take
// the model past its bound on materials (the importer spends tens of kilobytes on every material,
// those its libraries define and those the model's "usemtl" statements name without a
// definition) or that hold a line or a number beyond the text bounds.
class RegularFilesOnly : public Assimp::DefaultIOSystem {
public:
    RegularFilesOnly(std::string model, std::size_t maxMaterials, TextBounds bounds,
                     std::unordered_set<std::string> usedMaterials)
        : model(std::move(model)),
          maxMaterials(maxMaterials),
          bounds(bounds),
          undefinedMaterials(std::move(usedMaterials)) {}

    bool Exists(const char* file) const override {
        return !Base::IsSpecialFile(file) && DefaultIOSystem::Exists(file);
    }
    Assimp::IOStream* Open(const char* file, const char* mode) override {
        if (Base::IsSpecialFile(file)) {
            BaseLogger.Log(
                Base::Logger::Severity::Warning,
                Base::Format("\"%s\" is not a regular file; not read", Base::Excerpt(file).c_str()),
                std::string(), 0);
            return nullptr;
        }
        // Every other file the importer opens for a model is a material library.
        if (file != model && !refusal) {
            const MaterialLibraryScan library = ScanMaterialLibrary(file, maxMaterials + 1, bounds);
            const std::string name = Base::Excerpt(std::filesystem::path(file).filename().string());
            if (library.overlong) {
                refusal =
                    Base::Format("The material library \"%s\" of \"%s\" holds %s.", name.c_str(),
                                 model.c_str(), overlongText(*library.overlong, bounds).c_str());
                return nullptr;
            }
            definitions += library.definitions;
            for (const std::string& name : library.names) undefinedMaterials.erase(name);
            // Names a later library defines are still counted here, so the count never falls
            // as libraries are read: it stays at most what the importer will have made.
            const std::size_t materials = definitions + undefinedMaterials.size();
            if (materials > maxMaterials) {
                refusal = Base::Format(
                    "The material library \"%s\" of \"%s\" takes the model to %zu materials, "
                    "more than the %zu a model may have.",
                    name.c_str(), model.c_str(), materials, maxMaterials);
            }
        }
        if (refusal) return nullptr;
        return DefaultIOSystem::Open(file, mode);
    }

    // Set when a material library was refused; the load fails with it.
    std::optional<std::string> refusal;

private:
    std::string model;
    std::size_t maxMaterials;
    TextBounds bounds;
    std::size_t definitions = 0;
    // The names "usemtl" uses that no library read so far defines.
    std::unordered_set<std::string> undefinedMaterials;
};

namespace {

// The importer's warnings and errors (a facet of four corners whose last one it drops, a face
// index it skips) go to our log as warnings, without the importer's "Warn,  T0: " head.
class ImporterLog : public Assimp::LogStream {
public:
    void write(const char* message) override {
        std::string text(message);
        if (const std::size_t head = text.find(": "); head != std::string::npos && head < 16) {
            text.erase(0, head + 2);
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        BaseLogger.Log(Base::Logger::Severity::Warning,
                       "Model import: " + Base::Excerpt(text, ImporterTextBytes), std::string(), 0);
    }
};

void routeImporterLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        Assimp::DefaultLogger::create(nullptr, Assimp::Logger::NORMAL, 0);
        Assimp::DefaultLogger::get()->attachStream(new ImporterLog,
                                                   Assimp::Logger::Warn | Assimp::Logger::Err);
    });
}

}  // namespace

struct LoadingJob::Implementation {
    Implementation(const std::filesystem::path& path, const LoadingLimits& limits)
        : path(path), extension(Base::Lowercase(path.extension().string())), limits(limits) {}

    Base::JobEndIndicator import();
    std::optional<std::string> objRefusal(std::unordered_set<std::string>& usedMaterials) const;
    std::optional<std::string> textureRefusal() const;
    std::string importerError() const;
    std::string doesNotFitText() const;
    Base::JobEndIndicator doesNotFit();
    bool allCoordinatesFinite(const aiScene& scene) const;
    Base::JobEndIndicator nonFiniteCoordinate();
    Base::JobEndIndicator importThreeMF();
    Base::JobEndIndicator convertScene(const aiScene& scene);
    bool convertNode(const aiNode* node, const aiScene& scene, LoadedNode& out);
    bool checkMesh(const aiMesh& mesh);
    bool fillMesh(const aiMesh& mesh, Mesh& target);
    std::filesystem::path texturePathOf(const aiMesh& mesh, const aiScene& scene) const;
    std::string modelName(const aiNode* node, const aiScene& scene) const;
    Box centerModel(LoadedModel& model);
    Box centerAssembly(LoadedAssembly& assembly, bool topLevel);

    std::filesystem::path path;
    // Lowercase: "PART.STL" is read and named as "part.stl" is.
    std::string extension;
    LoadingLimits limits;
    // Every texture a converted mesh names, as often as it is named.
    std::vector<std::filesystem::path> texturePaths;
    LoadedNode result{std::unique_ptr<LoadedModel>()};
    Base::JobHandle handle;
    Assimp::Importer importer;
    std::string issues;
    // What a completed load tells the user; empty when there is nothing to tell.
    std::string warning;
    float progressPerMesh = 0.0f;
};

std::unique_ptr<LoadingJob> LoadingJob::Create(const std::filesystem::path& path,
                                               const LoadingLimits& limits) {
    return std::unique_ptr<LoadingJob>(new LoadingJob(path, limits));
}

LoadingJob::LoadingJob(const std::filesystem::path& path, const LoadingLimits& limits)
    : impl(std::make_unique<Implementation>(path, limits)) {}

LoadingJob::~LoadingJob() = default;

Base::JobEndIndicator LoadingJob::Run(Base::JobHandle handle) {
    impl->handle = handle;
    // The conversion copies every mesh: a model that fits the importer may still not fit twice.
    try {
        return impl->import();
    } catch (const std::bad_alloc&) {
        impl->result = std::unique_ptr<LoadedModel>();
        return impl->doesNotFit();
    }
}

const std::string& LoadingJob::Warning() const { return impl->warning; }

LoadedNode LoadingJob::TakeResult() {
    LoadedNode taken = std::move(impl->result);
    impl->result = std::unique_ptr<LoadedModel>();
    return taken;
}

Base::JobEndIndicator LoadingJob::Implementation::import() {
    // Only the model formats the program offers reach the importer: readers of other formats
    // abort the process or exhaust memory on malformed files.
    if (extension != ".obj" && extension != ".stl" && extension != ".3mf") {
        return handle.Failed("Parsing failed: Unsupported file type \"" +
                             path.extension().string() + "\".");
    }
    if (Base::IsSpecialFile(path)) {
        return handle.Failed("Parsing failed: \"" + path.string() + "\" is not a regular file.");
    }
    if (extension == ".stl") {
        switch (CheckStlCompleteness(path)) {
            case StlCompleteness::EndsInsideFacet:
                return handle.Failed("Parsing failed: The STL file \"" + path.string() +
                                     "\" ends inside a facet; it is incomplete.");
            case StlCompleteness::MissingEndsolid:
                return handle.Failed("Parsing failed: The STL file \"" + path.string() +
                                     "\" ends without its \"endsolid\"; it is incomplete.");
            case StlCompleteness::Whole:
                break;
        }
        const TextBounds bounds = textBoundsOf(limits);
        if (std::optional<OverlongText> overlong = FindOverlongText(path, bounds)) {
            return handle.Failed("Parsing failed: The model file \"" + path.string() + "\" holds " +
                                 overlongText(*overlong, bounds) + ".");
        }
    }
    if (extension == ".3mf") {
        return importThreeMF();
    }

    std::unordered_set<std::string> usedMaterials;
    if (extension == ".obj") {
        if (std::optional<std::string> refusal = objRefusal(usedMaterials)) {
            return handle.Failed("Parsing failed: " + *refusal);
        }
    }

    routeImporterLog();
    auto* files = new RegularFilesOnly(path.string(), limits.materials, textBoundsOf(limits),
                                       std::move(usedMaterials));
    importer.SetIOHandler(files);
    importer.SetProgressHandler(new AssimpProgressHandler(handle, 0.0f, 0.8f));
    importer.SetPropertyInteger(AI_CONFIG_PP_RVC_FLAGS, aiComponent_COLORS);

    // Read first, then post-process: the check between them sees every coordinate, before the
    // invalid-data step removes a mesh holding one that is not finite.
    const auto failed = [&]() {
        return handle.Failed("Parsing failed: " +
                             (files->refusal ? *files->refusal : importerError()));
    };
    const aiScene* scene = nullptr;
    try {
        scene = importer.ReadFile(path.string(), 0);
        if (scene == nullptr || files->refusal) return failed();
        if (handle.IsCanceled()) return handle.Canceled();
        if (!allCoordinatesFinite(*scene)) return nonFiniteCoordinate();
        scene = importer.ApplyPostProcessing(extension == ".3mf" ? STEPS_3MF : STEPS_OTHER);
        if (scene == nullptr) return failed();
    } catch (const std::bad_alloc&) {
        return doesNotFit();
    } catch (const std::exception& e) {
        return handle.Failed("Parsing failed: " + Base::Excerpt(e.what(), ImporterTextBytes));
    }
    if (handle.IsCanceled()) {
        return handle.Canceled();
    }
    return convertScene(*scene);
}

// Why the importer is not to read the OBJ file, by a scan of its statements; fills usedMaterials
// with the names its "usemtl" statements use.
std::optional<std::string> LoadingJob::Implementation::objRefusal(
    std::unordered_set<std::string>& usedMaterials) const {
    const TextBounds bounds = textBoundsOf(limits);
    ObjStatementScan scan = ScanObjStatements(path, limits.materials, bounds);
    if (scan.overlong) {
        return Base::Format("The model file \"%s\" holds %s.", path.c_str(),
                            overlongText(*scan.overlong, bounds).c_str());
    }
    if (scan.objectsAndGroups > limits.objectsAndGroups) {
        return Base::Format(
            "The model file \"%s\" holds %zu objects and groups, more than the %zu a model may "
            "have.",
            path.c_str(), scan.objectsAndGroups, limits.objectsAndGroups);
    }
    // Every name it uses is a material of its own, defined by a library or made for it.
    if (scan.usedMaterials.size() > limits.materials) {
        return Base::Format(
            "The model file \"%s\" uses %s%zu materials, more than the %zu a model may have.",
            path.c_str(), scan.usedMaterialsCut ? "more than " : "", scan.usedMaterials.size(),
            limits.materials);
    }
    usedMaterials = std::move(scan.usedMaterials);
    return std::nullopt;
}

// Why the model's textures are not to be decoded: each file (known by device and inode, as the
// controller shares them) takes four bytes a pixel, by the size its header announces; one larger
// than MaxTexturePixels is never decoded and counts for nothing.
std::optional<std::string> LoadingJob::Implementation::textureRefusal() const {
    using FileKey = std::tuple<std::uint64_t, std::uint64_t, std::filesystem::path>;
    std::set<FileKey> seen;
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    for (const std::filesystem::path& texture : texturePaths) {
        struct stat status {};
        const FileKey key = ::stat(texture.c_str(), &status) == 0
                                ? FileKey(status.st_dev, status.st_ino, std::filesystem::path())
                                : FileKey(0, 0, texture);
        if (!seen.insert(key).second) continue;
        const std::optional<std::pair<int, int>> size = Core::BitmapIO::ReadSize(texture);
        if (!size) continue;
        const std::uint64_t pixels = std::uint64_t(size->first) * std::uint64_t(size->second);
        if (pixels > MaxTexturePixels) continue;
        ++count;
        bytes += 4 * pixels;
    }
    if (count == 0) return std::nullopt;
    std::optional<std::int64_t> available;
    if (limits.textureBytes != 0) {
        available = static_cast<std::int64_t>(limits.textureBytes);
    } else {
        available = Base::AvailableMemory();
    }
    if (!available || bytes <= static_cast<std::uint64_t>(std::max<std::int64_t>(*available, 0))) {
        return std::nullopt;
    }
    return Base::Format(
        "The model \"%s\" names %zu %s that take %s when decoded, more than the %s of memory at "
        "hand.",
        path.c_str(), count, count == 1 ? "texture" : "textures",
        Base::FormatMemorySize(static_cast<double>(bytes)).c_str(),
        Base::FormatMemorySize(static_cast<double>(*available)).c_str());
}

// The importer's reason for a failed read, cut short: it may quote a line of the file. An
// exception it caught is looked at first, so that running out of memory says so.
std::string LoadingJob::Implementation::importerError() const {
    if (const std::exception_ptr& caught = importer.GetException()) {
        try {
            std::rethrow_exception(caught);
        } catch (const std::bad_alloc&) {
            return doesNotFitText();
        } catch (...) {
        }
    }
    const std::string text = importer.GetErrorString();
    if (text.find("bad_alloc") != std::string::npos) return doesNotFitText();
    return Base::Excerpt(text, ImporterTextBytes);
}

std::string LoadingJob::Implementation::doesNotFitText() const {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return Base::Format("The file \"%s\" (%llu bytes) does not fit in memory.", path.c_str(),
                        static_cast<unsigned long long>(error ? 0 : size));
}

Base::JobEndIndicator LoadingJob::Implementation::doesNotFit() {
    return handle.Failed("Parsing failed: " + doesNotFitText());
}

bool LoadingJob::Implementation::allCoordinatesFinite(const aiScene& scene) const {
    for (unsigned int m = 0; m < scene.mNumMeshes; ++m) {
        const aiMesh* mesh = scene.mMeshes[m];
        if (mesh == nullptr || mesh->mVertices == nullptr) continue;
        for (unsigned int v = 0; v < mesh->mNumVertices; ++v) {
            const aiVector3D& p = mesh->mVertices[v];
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
        }
    }
    return true;
}

Base::JobEndIndicator LoadingJob::Implementation::nonFiniteCoordinate() {
    const std::optional<std::string> place = FindNonFiniteCoordinate(path);
    return handle.Failed(Base::Format(
        "Parsing failed: The %s file \"%s\" holds a vertex coordinate that is not a finite "
        "number%s.",
        Base::Uppercase(extension.substr(1)).c_str(), path.c_str(),
        place ? (" (" + *place + ")").c_str() : ""));
}

// The length unit of a 3MF model's numbers.
Base::LengthUnitType lengthUnitOf(ThreeMF::Unit unit) {
    switch (unit) {
        case ThreeMF::Unit::Micron:
            return Base::LengthUnitType::uM;
        case ThreeMF::Unit::Millimeter:
            return Base::LengthUnitType::MM;
        case ThreeMF::Unit::Centimeter:
            return Base::LengthUnitType::CM;
        case ThreeMF::Unit::Inch:
            return Base::LengthUnitType::Inch;
        case ThreeMF::Unit::Foot:
            return Base::LengthUnitType::Foot;
        case ThreeMF::Unit::Meter:
            return Base::LengthUnitType::M;
    }
    return Base::LengthUnitType::MM;
}

// 3MF files are read by our own package reader, never by the importer's, which trusts its input
// (a thumbnail, a property index out of range or a part name it resolves its own way takes the
// process down). The checked model becomes a scene of the importer's shape; its unit is the one
// the file declares, whatever unit the load was asked for.
Base::JobEndIndicator LoadingJob::Implementation::importThreeMF() {
    const auto refused = [&](const std::string& reason) {
        return handle.Failed("Parsing failed: The 3MF file \"" + path.string() +
                             "\" was refused: " + reason);
    };
    std::unique_ptr<aiScene> scene;
    Base::LengthUnitType unit = Base::LengthUnitType::MM;
    try {
        ThreeMF::Model model;
        ThreeMF::Reader reader;
        reader.SetProgressCallback(
            [](bool* abort, double progress, ThreeMF::ProgressIdentifier, void* data) {
                auto& job = *static_cast<Base::JobHandle*>(data);
                *abort = job.IsCanceled();
                if (progress >= 0.0) job.Progress(0.8f * static_cast<float>(progress));
            },
            &handle);
        reader.ReadFromFile(model, path);
        for (const ThreeMF::Warning& warning : reader.Warnings()) {
            BaseLogger.Log(Base::Logger::Severity::Warning,
                           Base::Format("%s: %s", path.c_str(), warning.text.c_str()),
                           std::string(), 0);
        }
        ThreeMF::CheckModelForImport(model);
        unit = lengthUnitOf(model.GetUnit());
        // A model of "cm" read as millimetres is ten times too small: the user is told.
        if (std::optional<std::string> told = reader.UnknownUnitWarning(path)) {
            warning = std::move(*told);
        }
        scene = BuildThreeMFScene(model);
    } catch (const ThreeMF::Error& e) {
        if (e.Code() == ThreeMF::ErrorCode::Aborted) {
            return handle.Canceled();
        }
        return refused(e.what());
    } catch (const std::bad_alloc&) {
        return refused("it does not fit in memory.");
    }
    if (handle.IsCanceled()) {
        return handle.Canceled();
    }
    handle.Progress(0.8f);
    const Base::JobEndIndicator end = convertScene(*scene);
    std::visit(
        [&](auto& node) {
            if (node) node->unit = unit;
        },
        result);
    return end;
}

Base::JobEndIndicator LoadingJob::Implementation::convertScene(const aiScene& scene) {
    progressPerMesh = 0.2f / static_cast<float>(scene.mNumMeshes);
    const std::string rootName =
        scene.mRootNode ? Base::Excerpt(nameOf(scene.mRootNode->mName)) : std::string();

    LoadedNode converted{std::unique_ptr<LoadedModel>()};
    const bool ok = scene.mRootNode != nullptr && convertNode(scene.mRootNode, scene, converted);
    if (handle.IsCanceled()) {
        return handle.Canceled();
    }
    // A top node that was skipped leaves nothing to load: that is a failure, not an empty
    // success.
    const bool empty = std::visit([](const auto& node) { return node == nullptr; }, converted);
    if (!ok || empty) {
        return handle.Failed("Failed to process file " + rootName + ". " +
                             Base::Excerpt(issues, IssuesTextBytes));
    }
    if (!issues.empty()) {
        BaseLogger.Log(Base::Logger::Severity::Warning,
                       Base::Format("File %s has some issues: %s", rootName.c_str(),
                                    Base::Excerpt(issues, IssuesTextBytes).c_str()),
                       std::string(), 0);
    }
    if (std::optional<std::string> refusal = textureRefusal()) {
        return handle.Failed("Parsing failed: " + *refusal);
    }
    moveUnkeptLinearParts(converted, Eigen::Matrix3f::Identity());
    if (auto* model = std::get_if<std::unique_ptr<LoadedModel>>(&converted)) {
        centerModel(**model);
    } else {
        centerAssembly(*std::get<std::unique_ptr<LoadedAssembly>>(converted), true);
    }
    result = std::move(converted);
    if (!warning.empty()) return handle.Completed(warning);
    return handle.Completed();
}

bool LoadingJob::Implementation::convertNode(const aiNode* node, const aiScene& scene,
                                             LoadedNode& out) {
    // Single-child wrappers are passed over; their transformations are kept in the node that
    // stands for them (a 3MF build item placing an object of one component is such a wrapper).
    aiMatrix4x4 wrappers;
    while (node->mNumMeshes == 0 && node->mNumChildren == 1) {
        wrappers = wrappers * node->mTransformation;
        node = node->mChildren[0];
    }
    const Eigen::Matrix4f transform = toEigen(wrappers * node->mTransformation);

    if (node->mNumChildren == 0 && node->mNumMeshes > 0) {
        auto model = std::make_unique<LoadedModel>();
        model->sourcePath = path;
        model->name = modelName(node, scene);
        model->transform = transform;
        model->meshes.reserve(node->mNumMeshes);
        for (unsigned int i = 0; i < node->mNumMeshes; ++i) {
            if (handle.IsCanceled()) {
                return false;
            }
            const unsigned int meshIndex = node->mMeshes[i];
            if (meshIndex >= scene.mNumMeshes || scene.mMeshes[meshIndex] == nullptr) {
                issues += Base::Format("Node %s refers to a missing mesh. ",
                                       Base::Excerpt(model->name).c_str());
                return false;
            }
            const aiMesh& imported = *scene.mMeshes[meshIndex];
            auto loaded = std::make_unique<LoadedMesh>();
            loaded->mesh.name = nameOf(imported.mName);
            if (!fillMesh(imported, loaded->mesh)) {
                return false;
            }
            loaded->texturePath = texturePathOf(imported, scene);
            if (!loaded->texturePath.empty()) texturePaths.push_back(loaded->texturePath);
            BaseLogger.Log(Base::Logger::Severity::Debug,
                           Base::Format("%s loaded!", Base::Excerpt(loaded->mesh.name).c_str()),
                           std::string(), 0);
            model->meshes.push_back(std::move(loaded));
        }
        out = std::move(model);
        return true;
    }

    if (node->mNumChildren >= 2 && node->mNumMeshes == 0) {
        auto assembly = std::make_unique<LoadedAssembly>();
        assembly->name = nameOf(node->mName);
        assembly->transform = transform;
        assembly->children.reserve(node->mNumChildren);
        for (unsigned int i = 0; i < node->mNumChildren; ++i) {
            if (handle.IsCanceled()) {
                return false;
            }
            LoadedNode child{std::unique_ptr<LoadedModel>()};
            if (!convertNode(node->mChildren[i], scene, child)) {
                return false;
            }
            if (!std::visit([](const auto& converted) { return converted == nullptr; }, child)) {
                assembly->children.push_back(std::move(child));
            }
        }
        // An assembly whose children were all skipped holds nothing to load or centre.
        if (!assembly->children.empty()) {
            out = std::move(assembly);
        }
        return true;
    }

    issues +=
        Base::Format("Ignoring Node %s which contains %d meshes and %d children.",
                     Base::Excerpt(nameOf(node->mName)).c_str(), static_cast<int>(node->mNumMeshes),
                     static_cast<int>(node->mNumChildren));
    return true;
}

std::string LoadingJob::Implementation::modelName(const aiNode* node, const aiScene& scene) const {
    const std::string rootName = nameOf(scene.mRootNode->mName);
    if (extension == ".stl" && rootName == "<STL_BINARY>") {
        return Base::ToValidUtf8(path.stem().string());
    }
    if (extension == ".obj" && nameOf(node->mName) == "defaultobject") {
        return rootName;
    }
    return nameOf(node->mName);
}

bool LoadingJob::Implementation::checkMesh(const aiMesh& mesh) {
    // A mesh without a name is named by its file.
    const std::string name = nameOf(mesh.mName);
    const std::string prefix = name.empty() ? "The mesh in " + path.filename().string() + " "
                                            : "MeshNode \"" + Base::Excerpt(name) + "\" ";
    bool ok = true;
    if (mesh.mVertices == nullptr || mesh.mNumVertices == 0) {
        issues += prefix + "does not have vertex positions. ";
        ok = false;
    }
    if (mesh.mNormals == nullptr || mesh.mNumVertices == 0) {
        issues += prefix + "does not have vertex normals. ";
        ok = false;
    }
    if (mesh.mFaces == nullptr || mesh.mNumFaces == 0) {
        issues += prefix + "does not have faces. ";
        ok = false;
    }
    if ((mesh.mPrimitiveTypes & NON_TRIANGLE_TYPES) != 0) {
        issues += prefix + "can not be converted to triangle mesh. ";
        ok = false;
    }
    if (!ok) {
        return false;
    }
    // Importers do not validate what they read: a face that is not a triangle or points past
    // the vertex array would corrupt every later use of the mesh.
    for (unsigned int f = 0; f < mesh.mNumFaces; ++f) {
        const aiFace& face = mesh.mFaces[f];
        bool valid = face.mNumIndices == 3 && face.mIndices != nullptr;
        for (unsigned int k = 0; valid && k < 3; ++k) {
            valid = face.mIndices[k] < mesh.mNumVertices;
        }
        if (!valid) {
            issues += prefix + "has invalid faces. ";
            return false;
        }
    }
    return true;
}

bool LoadingJob::Implementation::fillMesh(const aiMesh& mesh, Mesh& target) {
    if (!checkMesh(mesh)) {
        return false;
    }
    target.triangles.reserve(3 * static_cast<size_t>(mesh.mNumFaces));
    for (unsigned int f = 0; f < mesh.mNumFaces; ++f) {
        const unsigned int* face = mesh.mFaces[f].mIndices;
        target.triangles.insert(target.triangles.end(), {face[0], face[1], face[2]});
    }

    // One block copy each: the importer's vectors are three packed floats like ours.
    static_assert(sizeof(aiVector3D) == sizeof(Eigen::Vector3f));
    target.positions.resize(mesh.mNumVertices);
    target.normals.resize(mesh.mNumVertices);
    std::memcpy(static_cast<void*>(target.positions.data()), mesh.mVertices,
                sizeof(aiVector3D) * mesh.mNumVertices);
    std::memcpy(static_cast<void*>(target.normals.data()), mesh.mNormals,
                sizeof(aiVector3D) * mesh.mNumVertices);

    if (mesh.mTextureCoords[0] != nullptr) {
        target.texCoords.reserve(mesh.mNumVertices);
        for (unsigned int v = 0; v < mesh.mNumVertices; ++v) {
            const aiVector3D& uv = mesh.mTextureCoords[0][v];
            target.texCoords.emplace_back(uv.x, uv.y);
        }
    }

    target.UpdateBoundingBox();
    const Box& box = target.boundingBox;
    if ((box.max.array() > box.min.array()).all()) {
        handle.ProgressBy(progressPerMesh);
        return true;
    }
    issues += "The model does not have any volume (Bounding Box is invalid).";
    return false;
}

std::filesystem::path LoadingJob::Implementation::texturePathOf(const aiMesh& mesh,
                                                                const aiScene& scene) const {
    if (mesh.mMaterialIndex >= scene.mNumMaterials || scene.mMaterials == nullptr) {
        return {};
    }
    const aiMaterial* material = scene.mMaterials[mesh.mMaterialIndex];
    aiString file;
    if (material == nullptr || material->GetTextureCount(aiTextureType_DIFFUSE) == 0 ||
        material->GetTexture(aiTextureType_DIFFUSE, 0, &file) != AI_SUCCESS) {
        return {};
    }
    std::string name = nameOf(file);
    // Embedded textures ("*0") have no file; material files written on Windows use
    // backslashes.
    if (name.empty() || name[0] == '*') {
        return {};
    }
    std::replace(name.begin(), name.end(), '\\', '/');
    std::filesystem::path texture(name);
    if (texture.is_relative()) {
        texture = path.parent_path() / texture;
    }
    texture = texture.lexically_normal();
    std::error_code error;
    if (!std::filesystem::is_regular_file(texture, error)) {
        BaseLogger.Log(Base::Logger::Severity::Warning,
                       Base::Format("Texture %s of mesh %s was not found.",
                                    Base::Excerpt(texture.string(), ImporterTextBytes).c_str(),
                                    Base::Excerpt(nameOf(mesh.mName)).c_str()),
                       std::string(), 0);
        return {};
    }
    return texture;
}

Box LoadingJob::Implementation::centerModel(LoadedModel& model) {
    Box box;
    for (const auto& loaded : model.meshes) {
        box.Extend(loaded->mesh.boundingBox);
    }
    const Eigen::Vector3f c = box.Center();
    for (auto& loaded : model.meshes) {
        Mesh& mesh = loaded->mesh;
        for (auto& p : mesh.positions) {
            p -= c;
        }
        mesh.boundingBox.min -= c;
        mesh.boundingBox.max -= c;
    }
    const Box inParent = transformBox(model.transform, box);
    const Eigen::Matrix3f linear = model.transform.topLeftCorner<3, 3>();
    model.transform.topRightCorner<3, 1>() += linear * c;
    return inParent;
}

Box LoadingJob::Implementation::centerAssembly(LoadedAssembly& assembly, bool topLevel) {
    Box box;
    for (auto& child : assembly.children) {
        if (auto* model = std::get_if<std::unique_ptr<LoadedModel>>(&child)) {
            box.Extend(centerModel(**model));
        } else {
            box.Extend(centerAssembly(*std::get<std::unique_ptr<LoadedAssembly>>(child), false));
        }
    }
    const Eigen::Vector3f c = box.Center();
    for (auto& child : assembly.children) {
        std::visit([&c](auto& node) { node->transform.template topRightCorner<3, 1>() -= c; },
                   child);
    }
    if (topLevel) {
        assembly.transform.topRightCorner<3, 1>().setZero();
        return box;
    }
    // A nested assembly keeps its parts where they were in its parent's frame, like a model.
    const Box inParent = transformBox(assembly.transform, box);
    const Eigen::Matrix3f linear = assembly.transform.topLeftCorner<3, 3>();
    assembly.transform.topRightCorner<3, 1>() += linear * c;
    return inParent;
}

}  // namespace Geometry
