/*
 * Opens a 3MF project into a scene graph. The package is read with size limits and a progress
 * callback, and the project's material configuration is taken from its metadata. The object graph
 * is then measured against node, vertex and depth bounds before any build item is expanded into
 * scene nodes. LoadHelper walks each item's objects recursively and gives every placement its own
 * assembly or model node, while all placements of a mesh object share one mesh built with flat
 * normals. Reading takes the first 80% of the job's progress and the build items split the rest.
 * Damaged metadata fails the load with an exception naming the file, while oversized, non-finite
 * or mismatched ratios are logged and reset to zero.
 */
#include "project/ProjectLoad.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "components/BoundingBoxes.h"
#include "components/GradientComponent.h"
#include "components/MeshComponent.h"
#include "components/NodeQueries.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "components/VoxelGridsComponent.h"
#include "geometry/Mesh.h"
#include "materials/BoundedJsonParser.h"
#include "materials/MaterialConfigJson.h"
#include "project/ProjectFormat.h"
#include "scenegraph/Node.h"
#include "threemf/ThreeMFReader.h"

namespace Project {

namespace {

// The share of the job's progress spent in the package reader; the build items share the remaining
// 0.2.
constexpr float ReadingEnd = 0.8f;

void log(Base::Logger::Severity severity, std::string message) {
    // __FILE__ and __LINE__ refer to this helper, so every message logged through it carries the
    // same location.
    BaseLogger.Log(severity, std::move(message), __FILE__, __LINE__);
}

// "[0.2, 0.3]": three significant digits per entry, as ratio vectors appear in log lines.
std::string formatRatios(const Eigen::VectorXd& ratios) {
    std::string text = "[";
    for (Eigen::Index i = 0; i < ratios.size(); ++i) {
        if (i > 0) text += ", ";
        text += Base::Format("%.3g", ratios[i]);
    }
    return text + "]";
}

// A JSON type as a sentence names it: "an object", "a string".
std::string withArticle(std::string_view typeName) {
    // "object" gives "an object" and "string" gives "a string", while "null" stays bare.
    if (typeName == "null") return "null";
    const bool vowel =
        !typeName.empty() && std::string_view("aeiou").find(typeName[0]) != std::string_view::npos;
    return (vowel ? "an " : "a ") + Base::Excerpt(typeName);
}

// A failure of the JSON library in words: the field (the JSON path of the value, as in
// "materials/0/name") and the reason, without the library's error ids. The library's text is
// "[json.exception.<kind>.<id>] (/<path>) <reason>", the path present when the value has one.
std::string describeJsonError(const nlohmann::json::exception& error) {
    std::string_view text = error.what();
    // Strips the "[json.exception....] " prefix when present; any other text passes on as it is.
    if (const auto end = text.find("] ");
        text.rfind("[json.exception.", 0) == 0 && end != std::string_view::npos)
        text.remove_prefix(end + 2);
    // A parse error quotes what was read last, which can be a text of any length.
    if (error.id >= 100 && error.id < 200)
        return "it is not valid JSON (" + Base::Excerpt(text, 2 * Base::kExcerptBytes) + ")";
    std::string_view path;
    // A leading "(/path) " is split off into path, so "(/materials/0/name) type must be string,
    // but is number" leaves path "materials/0/name".
    if (text.rfind("(/", 0) == 0)
        if (const auto end = text.find(") "); end != std::string_view::npos) {
            path = text.substr(2, end - 2);
            text.remove_prefix(end + 2);
        }
    const auto startsWith = [&](std::string_view start) { return text.rfind(start, 0) == 0; };
    const auto lastWord = [&] { return text.substr(text.rfind(' ') + 1); };
    const std::string field = path.empty() ? "the top level" : "'" + Base::Excerpt(path) + "'";
    if (startsWith("cannot use at() with "))
        return field + " is not an object, but " + withArticle(lastWord());
    // That example becomes "'materials/0/name' must be a string, but is a number"; offset 13 is
    // the length of "type must be ".
    if (startsWith("type must be ") && text.find(", but is ") != std::string_view::npos)
        return field + " must be " + withArticle(text.substr(13, text.find(", but is ") - 13)) +
               ", but is " + withArticle(lastWord());
    // In "key 'name' not found", 5 characters precede the key and 11 follow it, so the key's
    // length is size minus 16. The result is "'name' is missing", with the path in front when
    // there is one.
    if (startsWith("key '") && text.size() > 16 && text.substr(text.size() - 11) == "' not found") {
        const std::string key(text.substr(5, text.size() - 16));
        return "'" + Base::Excerpt(path.empty() ? key : std::string(path) + "/" + key) +
               "' is missing";
    }
    if (startsWith("array index ")) return field + " has too few entries";
    // Any other message keeps its field and the library's reason.
    return field + ": " + Base::Excerpt(text, 2 * Base::kExcerptBytes);
}

// The project's materials configuration. A damaged one fails the open with the file, the field
// and the reason.
Materials::MaterialConfig readMaterialConfig(const std::string& text,
                                             const std::filesystem::path& file) {
    std::istringstream stream(text);
    try {
        // Depth errors from the bounded parser and JSON library errors both become a runtime_error
        // naming the file; other exceptions pass through unchanged.
        return Materials::MaterialConfigFromJson(stream);
    } catch (const Materials::JsonTooDeep& error) {
        throw std::runtime_error(file.string() +
                                 ": the material configuration is damaged: " + error.what());
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(
            file.string() + ": the material configuration is damaged: " + describeJsonError(error));
    }
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    // Clamps at the maximum instead of wrapping, so a huge total still compares above any bound.
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// What placing an object once creates: scene nodes, vertices (at most, after splitting) and the
// depth of its subtree in assembly levels.
struct Expansion {
    // 2 for a mesh object: its model node plus the mesh child node that processMeshObject adds.
    std::uint64_t nodes = 0;
    // A mesh counts V + 3T. fillMeshWithFlatNormals creates V + 3T minus the used vertices, so
    // this is an upper bound.
    std::uint64_t vertices = 0;
    std::uint32_t depth = 0;
};

// Sizes of every object reachable from the build, each computed once; walked without recursion
// because nesting in a file may be arbitrarily deep. The package layer has already rejected
// cycles and references to missing objects.
std::unordered_map<std::uint32_t, Expansion> measureObjects(const ThreeMF::Model& model) {
    std::unordered_map<std::uint32_t, Expansion> sizes;
    for (const ThreeMF::BuildItem& item : model.BuildItems()) {
        // Each entry holds an object id and the index of the next component to visit, so an object
        // is sized only after all its members.
        std::vector<std::pair<std::uint32_t, std::size_t>> stack{{item.objectId, 0}};
        while (!stack.empty()) {
            // Rebound on every pass, because emplace_back below can reallocate the stack and
            // invalidate the reference.
            auto& [id, next] = stack.back();
            // Already measured through an earlier item or branch, so an object shared by several
            // parents is measured once.
            if (next == 0 && sizes.count(id) != 0) {
                stack.pop_back();
                continue;
            }
            if (auto mesh = model.FindMeshObject(id)) {
                sizes[id] = Expansion{
                    2, saturatingAdd(mesh->VertexCount(), 3 * std::uint64_t(mesh->TriangleCount())),
                    1};
                stack.pop_back();
                continue;
            }
            auto components = model.FindComponentsObject(id);
            if (!components)
                throw std::runtime_error(Base::Format("Object %u is not in the project.", id));
            if (next < components->ComponentCount()) {
                // Advances next before pushing, as the push may invalidate the reference to it.
                std::uint32_t member = components->GetComponent(next++).objectId;
                if (sizes.count(member) == 0) stack.emplace_back(member, 0);
                continue;
            }
            // One assembly node plus each member once per reference: a components object using
            // that mesh twice gives {5, 20, 2}.
            Expansion size{1, 0, 0};
            for (const ThreeMF::Component& component : components->Components()) {
                const Expansion& member = sizes.at(component.objectId);
                size.nodes = saturatingAdd(size.nodes, member.nodes);
                size.vertices = saturatingAdd(size.vertices, member.vertices);
                size.depth = std::max(size.depth, member.depth);
            }
            // Saturates instead of wrapping to zero.
            size.depth = size.depth == std::numeric_limits<std::uint32_t>::max() ? size.depth
                                                                                 : size.depth + 1;
            sizes[id] = size;
            stack.pop_back();
        }
    }
    return sizes;
}

}  // namespace

void CheckProjectBounds(const ThreeMF::Model& model, const ProjectBounds& bounds) {
    // Sums over build items, so an object placed by two items counts twice, just as the loader
    // creates nodes for each placement.
    const auto sizes = measureObjects(model);
    Expansion total;
    for (const ThreeMF::BuildItem& item : model.BuildItems()) {
        const Expansion& size = sizes.at(item.objectId);
        total.nodes = saturatingAdd(total.nodes, size.nodes);
        total.vertices = saturatingAdd(total.vertices, size.vertices);
        total.depth = std::max(total.depth, size.depth);
    }
    if (total.depth > bounds.depth)
        throw std::runtime_error(
            Base::Format("The project nests assemblies more than %u levels deep.", bounds.depth));
    if (total.nodes > bounds.nodes)
        throw std::runtime_error(
            Base::Format("The project's objects would make more than %llu scene nodes.",
                         static_cast<unsigned long long>(bounds.nodes)));
    if (total.vertices > bounds.vertices)
        throw std::runtime_error(
            Base::Format("The project's objects would make more than %llu vertices.",
                         static_cast<unsigned long long>(bounds.vertices)));
}

namespace {

class LoadHelper {
public:
    LoadHelper(const ThreeMF::Model& model, SceneGraph::MutableSceneGraph& scene,
               std::optional<Materials::MaterialConfig> materials, std::filesystem::path file)
        : model(model), scene(scene), materials(std::move(materials)), file(std::move(file)) {}

    static Base::JobEndIndicator read(std::optional<Materials::MaterialConfig>& materials,
                                      Base::JobHandle handle, SceneGraph::MutableSceneGraph& scene,
                                      const std::filesystem::path& path,
                                      const ProjectBounds& bounds);

    // The node is added before its contents so that members can be moved under its id. Each call
    // makes fresh nodes, so an object referenced twice yields two subtrees.
    SceneGraph::Node& processResource(std::uint32_t id) {
        SceneGraph::Node& node = scene.AddNode(SceneGraph::Node());
        std::shared_ptr<ThreeMF::Object> object = model.FindObject(id);
        // A missing object fails the whole load.
        if (!object) throw std::runtime_error(Base::Format("Object %u is not in the project.", id));
        if (object->Kind() == ThreeMF::ObjectKind::Components)
            processComponentsObject(node, id);
        else
            processMeshObject(node, id);
        return node;
    }

    void processComponentsObject(SceneGraph::Node& node, std::uint32_t id) {
        auto object = model.FindComponentsObject(id);
        Component::AddAssemblyComponents(node).name->name = object->Name();
        node.EditComponent<Voxelization::VoxelGridsComponent>();
        for (std::size_t i = 0; i < object->ComponentCount(); ++i) {
            const ThreeMF::Component& component = object->GetComponent(i);
            SceneGraph::Node& member = processResource(component.objectId);
            // The member's component transform is set before the member moves under the assembly
            // at position i, which keeps the file's component order.
            Component::TransformHandler(member).SetTransform(
                FromThreeMFTransform(component.transform));
            scene.MoveNode(member.Id(), node.Id(), i);
        }
    }

    void processMeshObject(SceneGraph::Node& node, std::uint32_t id) {
        auto object = model.FindMeshObject(id);
        Component::AddModelComponents(node).name->name = object->Name();
        node.EditComponent<Voxelization::VoxelGridsComponent>();

        // Every placement of an object shares its one mesh, which is never changed in place.
        std::shared_ptr<Geometry::Mesh>& mesh = meshes[id];
        if (!mesh) {
            mesh = std::make_shared<Geometry::Mesh>();
            mesh->name = object->Name();
            fillMeshWithFlatNormals(*object, *mesh);
        }
        SceneGraph::Node meshNode;
        meshNode.EditComponent<Component::MeshComponent>().mesh = mesh;
        // The mesh lives in a child of the model node, which is why measureObjects counts two
        // nodes per mesh object.
        scene.AddNode(std::move(meshNode), node.Id());

        if (const ThreeMF::Metadata* ratios =
                object->Metadata().FindMetadata(LumetraNamespace, MaterialRatiosKey))
            ParseMaterialRatios(node, *object, ratios->value);
        // ParseMaterialRatios always leaves a ratios component, even when it resets. So only
        // objects without ratio metadata reach here, and they get zero ratios sized to the
        // material count when a configuration is known.
        if (!node.HasComponent<Component::MaterialRatiosComponent>() &&
            !node.HasComponent<Component::MaterialGradientComponent>()) {
            auto& ratios = node.EditComponent<Component::MaterialRatiosComponent>();
            if (materials)
                ratios.value.setZero(static_cast<Eigen::Index>(materials->materials.size()));
        }
        // Collected so that read can set each model's path once all items are built.
        modelNodes.push_back(node.Id());
    }

    void ParseMaterialRatios(SceneGraph::Node& node, const ThreeMF::Object& object,
                             const std::string& text) {
        Eigen::VectorXd& ratios = node.EditComponent<Component::MaterialRatiosComponent>().value;
        // One entry per row: a text of more rows than a printer can have materials is not read,
        // since every placement of the object would hold its own copy.
        const auto rows = static_cast<std::size_t>(std::count(text.begin(), text.end(), ';')) + 1;
        // Checked before parsing, so no vector of that length is ever allocated.
        if (rows >= Materials::AirLabel) {
            log(Base::Logger::Severity::Error,
                Base::Format("Mixture ratios with %zu entries are more than a printer has "
                             "materials. Resetting to zero.",
                             rows));
            ratios.setZero(materials ? static_cast<Eigen::Index>(materials->materials.size()) : 0);
            return;
        }
        // A row without a leading number fails the whole load.
        if (!ParseRatioText(text, ratios))
            throw std::runtime_error(file.string() + ": the material ratios of object " +
                                     std::to_string(object.ResourceId()) + " (\"" +
                                     Base::Excerpt(object.Name()) + "\") are damaged: a row of \"" +
                                     Base::Excerpt(text) + "\" does not start with a number");
        const Eigen::Index expected =
            materials ? static_cast<Eigen::Index>(materials->materials.size()) : ratios.size();
        // Ratios are normalised by their sum where they are used, which must be a finite number.
        if (!std::isfinite(ratios.sum())) {
            log(Base::Logger::Severity::Error,
                Base::Format("Mixture ratios %s do not sum to a finite number. Resetting to zero.",
                             formatRatios(ratios).c_str()));
            ratios.setZero(expected);
            return;
        }
        // With 3 materials, "0.5; 0.5" gives 2 entries and is reset to three zeros.
        if (ratios.size() != expected) {
            log(Base::Logger::Severity::Error,
                Base::Format("Mixture ratios %s don't match the number of materials. Resetting to "
                             "zero.",
                             formatRatios(ratios).c_str()));
            ratios.setZero(expected);
        }
    }

    const std::vector<SceneGraph::NodeId>& ModelNodes() const { return modelNodes; }

private:
    // Each vertex keeps the normal of the first triangle that uses it; every further triangle
    // that shares it gets a copy of the vertex with its own face normal.
    static void fillMeshWithFlatNormals(const ThreeMF::MeshObject& object, Geometry::Mesh& mesh) {
        const auto& vertices = object.Vertices();
        const auto& triangles = object.Triangles();
        // The first pass counts used vertices, so finalCount = V + 3T - used. Two triangles
        // sharing an edge over 4 vertices give 4 + 6 - 4 = 6, because the second triangle's two
        // shared corners become copies.
        std::vector<bool> flagged(vertices.size(), false);
        std::size_t usedVertices = 0;
        for (const ThreeMF::Triangle& triangle : triangles)
            for (std::uint32_t index : triangle.indices)
                if (!flagged[index]) {
                    flagged[index] = true;
                    ++usedVertices;
                }
        // Cleared for reuse as first-use markers in the second pass.
        flagged.assign(vertices.size(), false);
        const std::size_t finalCount = vertices.size() + 3 * triangles.size() - usedVertices;

        mesh.positions.reserve(finalCount);
        mesh.normals.reserve(finalCount);
        for (const ThreeMF::Vertex& vertex : vertices)
            mesh.positions.emplace_back(vertex.x, vertex.y, vertex.z);
        // Vertices that no triangle uses keep zero normals.
        mesh.normals.assign(vertices.size(), Eigen::Vector3f::Zero());
        mesh.triangles.resize(3 * triangles.size());

        for (std::size_t t = 0; t < triangles.size(); ++t) {
            const auto& corners = triangles[t].indices;
            const Eigen::Vector3f a = mesh.positions[corners[0]];
            const Eigen::Vector3f b = mesh.positions[corners[1]];
            const Eigen::Vector3f c = mesh.positions[corners[2]];
            Eigen::Vector3f normal = (b - a).cross(c - a);
            const float length = normal.norm();
            // A degenerate triangle keeps a zero normal instead of dividing by zero.
            if (length > 0.0f) normal /= length;
            for (int corner = 0; corner < 3; ++corner) {
                const std::uint32_t index = corners[corner];
                if (!flagged[index]) {
                    flagged[index] = true;
                    mesh.normals[index] = normal;
                    mesh.triangles[3 * t + corner] = index;
                } else {
                    const Eigen::Vector3f position = mesh.positions[index];
                    mesh.positions.push_back(position);
                    mesh.normals.push_back(normal);
                    mesh.triangles[3 * t + corner] =
                        static_cast<std::uint32_t>(mesh.positions.size() - 1);
                }
            }
        }
        // One texture coordinate per position, including the copies, all zero.
        mesh.texCoords.assign(mesh.positions.size(), Eigen::Vector2f::Zero());
        mesh.UpdateBoundingBox();
    }

    const ThreeMF::Model& model;
    SceneGraph::MutableSceneGraph& scene;
    std::optional<Materials::MaterialConfig> materials;
    std::filesystem::path file;  // named in the messages about damaged metadata
    std::vector<SceneGraph::NodeId> modelNodes;
    // Meshes built so far, by object id, shared by every placement of that object.
    std::unordered_map<std::uint32_t, std::shared_ptr<Geometry::Mesh>> meshes;
};

Base::JobEndIndicator LoadHelper::read(std::optional<Materials::MaterialConfig>& materials,
                                       Base::JobHandle handle, SceneGraph::MutableSceneGraph& scene,
                                       const std::filesystem::path& path,
                                       const ProjectBounds& bounds) {
    const std::filesystem::path absolutePath = std::filesystem::absolute(path);

    ThreeMF::Model model;
    // A model of "cm" read as millimetres is ten times too small: the user is told.
    std::optional<std::string> unitWarning;
    {
        // Package reading maps onto 0..0.8 of the job's progress.
        Lib3MFProgressData progress{handle, 0.0f, ReadingEnd};
        ThreeMF::Reader reader;
        reader.SetProgressCallback(Lib3MFProgressCallback, &progress);
        // The reader's size limits all come from the caller's bounds.
        reader.SetMaxModelPartBytes(bounds.modelPartBytes);
        reader.SetMaxModelBytes(bounds.modelBytes);
        reader.SetMaxParserBytes(bounds.parserBytes);
        reader.SetMaxMetadataBytes(bounds.metadataBytes);
        try {
            reader.ReadFromFile(model, absolutePath);
        } catch (const ThreeMF::Error& error) {
            // Reading stops when the callback relays a cancel request: a cancel, not a failure.
            if (error.Code() == ThreeMF::ErrorCode::Aborted && handle.IsCanceled())
                return handle.Canceled();
            throw;
        }
        for (const ThreeMF::Warning& warning : reader.Warnings())
            log(Base::Logger::Severity::Warning,
                Base::Format(" 3MF: #%d %s", warning.code, warning.text.c_str()));
        // Taken while the reader still exists, using the path as the caller gave it.
        unitWarning = reader.UnknownUnitWarning(path);
    }
    // A cancel that arrives after reading finished is honoured before anything is added to the
    // scene.
    if (handle.IsCanceled()) return handle.Canceled();

    if (const ThreeMF::Metadata* configuration =
            model.Metadata().FindMetadata(LumetraNamespace, MaterialConfigKey)) {
        Materials::MaterialConfig config = readMaterialConfig(configuration->value, absolutePath);
        // Labels are 8-bit with 255 for air, so no printer takes such a list; every model's
        // ratios would also be sized to it.
        if (config.materials.size() >= Materials::AirLabel)
            log(Base::Logger::Severity::Error,
                Base::Format("The project's materials configuration lists %zu materials, more "
                             "than the %d a printer can have. Ignoring it.",
                             config.materials.size(), Materials::AirLabel - 1));
        else
            materials = std::move(config);
    }

    // The helper gets its own copy of materials, taken after the project's configuration has
    // replaced it.
    LoadHelper helper(model, scene, materials, absolutePath);
    // Runs before any build item makes nodes, so an oversized project adds nothing to the scene.
    CheckProjectBounds(model, bounds);
    const auto& items = model.BuildItems();
    // With 4 items, each adds 0.05, and progress ends at 1.0.
    const float step =
        items.empty() ? 0.0f : (1.0f - ReadingEnd) / static_cast<float>(items.size());
    for (const ThreeMF::BuildItem& item : items) {
        if (handle.IsCanceled()) return handle.Canceled();
        SceneGraph::Node& node = helper.processResource(item.objectId);
        // The item transform goes on the top node, and its world box is computed afterwards over
        // the whole subtree.
        Component::TransformHandler(node).SetTransform(FromThreeMFTransform(item.transform));
        Component::ComputeWorldBoundingBox(node, scene);
        handle.ProgressBy(step);
    }

    // Set after all items, on every model node, including the members of assemblies.
    for (SceneGraph::NodeId id : helper.ModelNodes())
        scene.EditNode(id).EditComponent<Component::ModelComponent>().path = absolutePath;
    // The unit warning becomes the job's completion message.
    if (unitWarning) return handle.Completed(std::move(*unitWarning));
    return handle.Completed();
}

}  // namespace

Base::JobEndIndicator Load3MFProject(std::optional<Materials::MaterialConfig>& materials,
                                     Base::JobHandle handle, SceneGraph::MutableSceneGraph& scene,
                                     const std::filesystem::path& path,
                                     const ProjectBounds& bounds) {
    return LoadHelper::read(materials, handle, scene, path, bounds);
}

}  // namespace Project
