#include "project/ProjectSave.h"

#include <deque>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "base/SystemInfo.h"
#include "base/Timer.h"
#include "components/GradientComponent.h"
#include "components/ModelMergedGeometry.h"
#include "components/NodeQueries.h"
#include "components/TextureComponent.h"
#include "components/TransformComponent.h"
#include "components/ValueComponent.h"
#include "components/VoxelGridStatus.h"
#include "geometry/IndexedMeshConverter.h"
#include "geometry/Mesh.h"
#include "materials/MaterialConfigJson.h"
#include "project/ProjectFormat.h"
#include "project/ProjectLoad.h"
#include "scenegraph/Node.h"
#include "threemf/ThreeMFReader.h"
#include "threemf/ThreeMFWriter.h"

namespace Project {

namespace {

// Share of the save job's progress given to the nodes; writing the package takes the rest.
constexpr float NodesEnd = 0.2f;
constexpr float WritingEnd = 0.99f;

const Eigen::Affine3f& transformOf(const SceneGraph::Node& node) {
    static const Eigen::Affine3f identity = Eigen::Affine3f::Identity();
    const auto* component = node.GetComponent<Component::TransformComponent>();
    return component != nullptr ? component->matrix : identity;
}

void logWarning(std::string message) {
    BaseLogger.Log(Base::Logger::Severity::Warning, std::move(message), __FILE__, __LINE__);
}

// Adds one entry of our namespace to an object. Gradient stops are named by the user: a name that
// cannot be a metadata name, or a second stop of the same name, is left out with a warning
// rather than failing the save (readers do not use these entries).
void addObjectMetadata(ThreeMF::MetadataGroup& group, const std::string& name,
                       const std::string& value) {
    if (name.find(':') != std::string::npos || group.FindMetadata(LumetraNamespace, name)) {
        logWarning(
            Base::Format("Metadata entry %s cannot be stored twice or under this name; "
                         "it is left out of the project.",
                         name.c_str()));
        return;
    }
    group.AddMetadata(LumetraNamespace, name, value, "xs:string", true);
}

class SaveHelper {
public:
    SaveHelper(Base::JobHandle handle, const SceneGraph::ImmutableSceneGraph& snapshot,
               ThreeMF::Model& model, std::size_t nodeCount)
        : handle(handle), snapshot(snapshot), model(model) {
        resourceIds.reserve(nodeCount);
    }

    void SetProgressRange(float begin, float end) {
        progressBegin = begin;
        progressEnd = end;
    }

    void processNode(const SceneGraph::Node& node) {
        handle.Progress(progressBegin);
        std::shared_ptr<ThreeMF::Object> object;
        if (Component::IsAssembly(node)) {
            object = processAssemblyNode(node);
        } else {
            object = processModelNode(node);
            if (handle.IsCanceled()) return;
        }
        resourceIds.emplace(node.Id(), object->ResourceId());
        if (node.Parent() == snapshot.RootId())
            model.AddBuildItem(*object, ToThreeMFTransform(transformOf(node)));
        handle.Progress(progressEnd);
    }

    std::shared_ptr<ThreeMF::MeshObject> processModelNode(const SceneGraph::Node& node) {
        auto object = model.AddMeshObject();
        object->SetName(Component::Name(node));
        const float b = progressBegin, e = progressEnd;

        Geometry::ModelMergedGeometry merged;
        auto merging = handle.AddSubJob(
            [&](Base::JobHandle subHandle) {
                return merged.MergeForExport(subHandle, node.Id(), snapshot);
            },
            {b, 0.8f * b + 0.2f * e}, Base::JobType::MergeGeometry, true);
        merging->Run();
        if (merging->GetStatus() == Base::JobStatus::Failed)
            throw std::runtime_error(merging->GetMessage());
        if (handle.IsCanceled()) return object;

        auto mesh = std::make_shared<Geometry::Mesh>();
        mesh->positions = std::move(merged.positions);
        mesh->triangles = std::move(merged.indices);
        merged = Geometry::ModelMergedGeometry();

        auto converter = Geometry::IndexedMeshConverter::Create(std::move(mesh));
        auto joining = handle.AddSubJob(
            [&](Base::JobHandle subHandle) { return converter->Run(subHandle); },
            {0.8f * b + 0.2f * e, 0.2f * b + 0.8f * e}, Base::JobType::JoinVertices, true);
        joining->Run();
        if (joining->GetStatus() == Base::JobStatus::Failed)
            throw std::runtime_error(joining->GetMessage());
        if (handle.IsCanceled()) return object;

        std::unique_ptr<Geometry::Mesh> indexed = converter->TakeMesh();
        converter.reset();
        static_assert(sizeof(Eigen::Vector3f) == 3 * sizeof(float));
        object->SetGeometry(reinterpret_cast<const float*>(indexed->positions.data()),
                            indexed->positions.size(), indexed->triangles.data(),
                            indexed->triangles.size() / 3);
        indexed.reset();

        if (!object->IsManifoldAndOriented())
            logWarning(Base::Format(
                "Mesh %s is not manifold and oriented which violates the 3MF standard.",
                Base::Excerpt(object->Name()).c_str()));

        addRatioMetadata(node, *object);
        return object;
    }

private:
    std::shared_ptr<ThreeMF::ComponentsObject> processAssemblyNode(const SceneGraph::Node& node) {
        auto object = model.AddComponentsObject();
        object->SetName(Component::Name(node));
        for (SceneGraph::NodeId childId : node.Children()) {
            auto mapped = resourceIds.find(childId);
            if (mapped == resourceIds.end()) continue;
            const SceneGraph::Node* child = snapshot.NodeById(childId);
            object->AddComponent(*model.FindObject(mapped->second),
                                 ToThreeMFTransform(transformOf(*child)));
        }
        return object;
    }

    void addRatioMetadata(const SceneGraph::Node& node, ThreeMF::MeshObject& object) {
        ThreeMF::MetadataGroup& metadata = object.Metadata();
        if (const auto* ratios = node.GetComponent<Component::MaterialRatiosComponent>()) {
            std::string text = RatiosToString(ratios->value);
            if (!text.empty()) addObjectMetadata(metadata, std::string(MaterialRatiosKey), text);
        }
        const auto* gradient = node.GetComponent<Component::MaterialGradientComponent>();
        if (gradient == nullptr) return;
        std::string stopNames;
        for (SceneGraph::NodeId stopId : gradient->stops) {
            const SceneGraph::Node* stop = snapshot.NodeById(stopId);
            if (stop == nullptr) {
                logWarning(
                    Base::Format("Gradient stop %u of %s is not in the scene; it is left "
                                 "out of the project.",
                                 stopId, Component::Name(node).c_str()));
                continue;
            }
            const std::string& name = Component::Name(*stop);
            stopNames += name + ",";
            if (const auto* ratios = stop->GetComponent<Component::MaterialRatiosComponent>()) {
                std::string text = RatiosToString(ratios->value);
                if (!text.empty())
                    addObjectMetadata(metadata, name + "_" + std::string(MaterialRatiosKey), text);
            }
            addObjectMetadata(metadata, name + "_" + std::string(TransformationKey),
                              MatrixToString(transformOf(*stop).matrix()));
        }
        if (!stopNames.empty()) stopNames.pop_back();
        addObjectMetadata(metadata, std::string(MaterialRatiosGradientKey), stopNames);
    }

    Base::JobHandle handle;
    float progressBegin = 0.0f;
    float progressEnd = 0.0f;
    const SceneGraph::ImmutableSceneGraph& snapshot;
    ThreeMF::Model& model;
    std::unordered_map<std::uint32_t, std::uint32_t> resourceIds;  // node id -> resource id
};

void addModelMetadata(ThreeMF::Model& model, const Materials::MaterialConfig& materials) {
    std::ostringstream configuration;
    Materials::MaterialConfigToJson(materials, configuration);
    ThreeMF::MetadataGroup& metadata = model.Metadata();
    metadata.AddMetadata("", ApplicationKey, ApplicationName, "xs:string", false);
    metadata.AddMetadata(LumetraNamespace, ApplicationVersionKey, ApplicationVersion, "xs:string",
                         false);
    metadata.AddMetadata("", CreationDateKey, Base::CurrentLocalTimeString("%F %T"), "xs:string",
                         false);
    metadata.AddMetadata(LumetraNamespace, MaterialConfigKey, configuration.str(), "xs:string",
                         false);
}

bool hasTextureImage(const SceneGraph::Node& model,
                     const SceneGraph::ImmutableSceneGraph& snapshot) {
    for (SceneGraph::NodeId childId : model.Children()) {
        const SceneGraph::Node* part = snapshot.NodeById(childId);
        const auto* texture =
            part != nullptr ? part->GetComponent<Component::TextureComponent>() : nullptr;
        if (texture != nullptr && (texture->source || texture->adjusted)) return true;
    }
    return false;
}

// What the project format has no place for: slices imported from a slice stack (only the
// reconstructed surface is written, without ratios) and texture images. One sentence per kind
// naming the objects concerned, in the order the project lists them; empty when nothing is lost.
std::vector<std::string> lostContentWarnings(const std::vector<const SceneGraph::Node*>& nodes,
                                             const SceneGraph::ImmutableSceneGraph& snapshot) {
    std::vector<std::string> imported;
    std::vector<std::string> textured;
    for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) {
        if (!Component::IsModel(**node)) continue;
        if (Component::IsImported(**node)) imported.push_back(Component::ShownName(**node));
        if (hasTextureImage(**node, snapshot)) textured.push_back(Component::ShownName(**node));
    }
    std::vector<std::string> warnings;
    if (!imported.empty()) {
        warnings.push_back(
            "The project does not keep slices imported from a slice stack; reopened, these "
            "objects are unsliced and have no material ratios: " +
            Base::ExcerptList(imported) + ".");
    }
    if (!textured.empty()) {
        warnings.push_back(
            "The project does not keep textures; reopened, these models are untextured: " +
            Base::ExcerptList(textured) + ".");
    }
    return warnings;
}

// What the names of the model hold that the writer writes as a reference of several bytes, as a
// message tells it ("where each quote takes six bytes"); empty when they hold none of it.
std::string escapedCharactersNote(const ThreeMF::Model& model) {
    // The writer's references: &quot; &amp; &lt; &gt; &#10; &#13; &#9;.
    struct Escape {
        const char* characters;
        const char* text;
    };
    static constexpr Escape escapes[] = {
        {"\"", "each quote takes six bytes"},          {"&", "each ampersand takes five bytes"},
        {"<>", "each angle bracket takes four bytes"}, {"\n\r", "each line break takes five bytes"},
        {"\t", "each tab takes four bytes"},
    };
    bool found[std::size(escapes)] = {};
    const auto look = [&](const std::string& name) {
        for (std::size_t i = 0; i < std::size(escapes); ++i)
            found[i] = found[i] || name.find_first_of(escapes[i].characters) != std::string::npos;
    };
    for (const auto& object : model.Objects()) {
        look(object->Name());
        for (const ThreeMF::Metadata& entry : object->Metadata().Entries()) look(entry.name);
    }
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < std::size(escapes); ++i)
        if (found[i]) parts.push_back(escapes[i].text);
    if (parts.empty()) return {};
    std::string note = " as written, where " + parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i)
        note += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return note;
}

// Why the open job would refuse the model, in the program's words; empty when it would not.
std::string reopenRefusal(const ThreeMF::Model& model, const ProjectBounds& bounds) {
    try {
        CheckProjectBounds(model, bounds);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    // Reading keeps the model in memory within a bound of its own, which a scene within the
    // vertices a project may hold can pass (the arrays grow up to twice what they hold).
    const std::uint64_t readBytes = ThreeMF::ModelReadMemoryBytes(model);
    if (readBytes > bounds.modelBytes)
        return "Reading its model would take up to " +
               Base::FormatMemorySizeBeyond(double(readBytes), double(bounds.modelBytes)) +
               " of memory, more than the " + Base::FormatMemorySize(double(bounds.modelBytes)) +
               " a model may take.";
    // Names are written escaped (a quote takes six bytes), and the parser holds an element's
    // start tag whole.
    const std::uint64_t parseBytes = ThreeMF::ModelParseMemoryBytes(model);
    if (parseBytes > bounds.parserBytes)
        return "Parsing its model would take up to " +
               Base::FormatMemorySizeBeyond(double(parseBytes), double(bounds.parserBytes)) +
               " of memory, more than the " + Base::FormatMemorySize(double(bounds.parserBytes)) +
               " its parsing may take (a name is too long" + escapedCharactersNote(model) + ").";
    const std::uint64_t metadataBytes = ThreeMF::ModelMetadataTextBytes(model);
    if (metadataBytes > bounds.metadataBytes)
        return "Its metadata hold " +
               Base::FormatMemorySizeBeyond(double(metadataBytes), double(bounds.metadataBytes)) +
               " of text, more than the " + Base::FormatMemorySize(double(bounds.metadataBytes)) +
               " of text a model may have.";
    return {};
}

}  // namespace

void CollectProjectNodes(SceneGraph::NodeId rootId, const SceneGraph::ImmutableSceneGraph& snapshot,
                         std::vector<const SceneGraph::Node*>& nodes) {
    std::deque<SceneGraph::NodeId> queue{rootId};
    while (!queue.empty()) {
        const SceneGraph::Node* node = snapshot.NodeById(queue.front());
        queue.pop_front();
        if (node == nullptr) continue;
        if (Component::IsModelOrAssembly(*node)) nodes.push_back(node);
        const auto& children = node->Children();
        queue.insert(queue.end(), children.rbegin(), children.rend());
    }
}

Base::JobEndIndicator Save3MFProject(Base::JobHandle handle,
                                     const SceneGraph::ImmutableSceneGraph& snapshot,
                                     const Materials::MaterialConfig& materials,
                                     const std::filesystem::path& path,
                                     const ProjectBounds& bounds) {
    ThreeMF::Model model;
    model.SetUnit(ThreeMF::Unit::Millimeter);
    model.SetNamespacePrefix(LumetraNamespace, LumetraNamespacePrefix);
    addModelMetadata(model, materials);

    std::vector<const SceneGraph::Node*> nodes;
    CollectProjectNodes(snapshot.RootId(), snapshot, nodes);
    const std::vector<std::string> warnings = lostContentWarnings(nodes, snapshot);

    handle.Progress(0.01f);
    if (handle.IsCanceled()) return handle.Canceled();

    SaveHelper helper(handle, snapshot, model, nodes.size());
    const float step = nodes.empty() ? 0.0f : NodesEnd / static_cast<float>(nodes.size());
    std::size_t k = 0;
    for (auto node = nodes.rbegin(); node != nodes.rend(); ++node, ++k) {
        helper.SetProgressRange(static_cast<float>(k) * step, static_cast<float>(k + 1) * step);
        helper.processNode(**node);
        if (handle.IsCanceled()) return handle.Canceled();
    }

    // A project beyond what opening accepts is refused here, before anything is written: saved,
    // it would be a file that does not open. An expected end, so the job fails in its own words.
    if (std::string refusal = reopenRefusal(model, bounds); !refusal.empty())
        return handle.Failed("The project was not saved, as it could not be opened again: " +
                             refusal);

    Lib3MFProgressData progress{handle, NodesEnd, WritingEnd};
    ThreeMF::Writer writer;
    writer.SetProgressCallback(Lib3MFProgressCallback, &progress);
    writer.SetMaxModelPartBytes(bounds.modelPartBytes);
    try {
        writer.WriteToFile(model, path);
    } catch (const ThreeMF::Error& error) {
        // The writer stops when the callback relays a cancel request: that is a cancel, not a
        // failure, and the previous file is still in place.
        if (error.Code() == ThreeMF::ErrorCode::Aborted && handle.IsCanceled())
            return handle.Canceled();
        // A model part beyond its bound or a file that cannot be written: a save can end so, and
        // the package layer's text says why in the program's words.
        return handle.Failed(error.what());
    }
    // Once the package has replaced the target the save is done, even if a cancel request came
    // in after the writer's last check: reporting it canceled would hide that the file changed.
    if (warnings.empty()) return handle.Completed();
    std::string message;
    for (const std::string& warning : warnings) {
        logWarning(Base::Format("%s: %s", path.string().c_str(), warning.c_str()));
        if (!message.empty()) message += "\n";
        message += warning;
    }
    return handle.Completed(std::move(message));
}

}  // namespace Project
