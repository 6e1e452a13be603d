// In-memory 3MF model: the part of the 3D Manufacturing Format core that projects use. A model
// holds mesh objects and components objects (each with a resource id, a name and its own metadata
// group), build items that place objects with a transform, and namespaced, typed model metadata.
// ThreeMFWriter turns a model into a package on disk, ThreeMFReader fills one from a package; the
// project save and open jobs build and walk it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ThreeMF {

// The XML namespace of the 3MF core model.
inline constexpr std::string_view CoreNamespace =
    "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";

enum class ErrorCode : int {
    Generic = 1,
    InvalidParam = 2,
    NotAPackage = 3,   // not a zip archive, or a damaged one
    NoModel = 4,       // no root model relationship or no model part
    InvalidModel = 5,  // the model XML breaks the rules a consumer relies on
    Aborted = 6,       // the progress callback asked to stop
    WriteFailed = 7,
    OutOfMemory = 8,  // reading needs more memory than it may take, or than the machine has
};

// Every failure of the package layer.
class Error : public std::runtime_error {
public:
    Error(ErrorCode code, const std::string& message);
    ErrorCode Code() const { return code_; }

private:
    ErrorCode code_;
};

enum class Unit { Micron, Millimeter, Centimeter, Inch, Foot, Meter };

// Names of the units as the model's "unit" attribute spells them.
std::string_view UnitName(Unit unit);

// A 3MF affine transform: four rows of three floats, row-vector convention (p' = p * M); row 3 is
// the translation.
struct Transform {
    std::array<std::array<float, 3>, 4> rows{};

    static Transform Identity();
    bool IsIdentity() const;
    bool operator==(const Transform&) const = default;
};

struct Metadata {
    std::string nameSpace;  // namespace URI; empty for the names of the 3MF core
    std::string name;       // without prefix
    std::string value;
    std::string type = "xs:string";
    bool preserve = false;
};

// Ordered metadata entries; (namespace, name) is unique within a group.
class MetadataGroup {
public:
    // Appends an entry; throws Error(InvalidParam) on an empty name, a name holding a ':' or a key
    // that is already present.
    const Metadata& AddMetadata(std::string_view nameSpace, std::string_view name,
                                std::string_view value, std::string_view type, bool preserve);
    // The entry with this namespace URI and name, or null. Prefixes never matter here.
    const Metadata* FindMetadata(std::string_view nameSpace, std::string_view name) const;

    std::size_t Count() const { return entries_.size(); }
    const Metadata& At(std::size_t index) const { return entries_.at(index); }
    const std::vector<Metadata>& Entries() const { return entries_; }

private:
    static std::string key(std::string_view nameSpace, std::string_view name);

    std::vector<Metadata> entries_;
    std::unordered_map<std::string, std::size_t> index_;  // key() -> index in entries_
};

enum class ObjectKind { Mesh, Components };

// A resource of the model that can be placed: a mesh object or a components object.
class Object {
public:
    virtual ~Object() = default;
    virtual ObjectKind Kind() const = 0;

    std::uint32_t ResourceId() const { return resourceId_; }
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    MetadataGroup& Metadata() { return metadata_; }
    const MetadataGroup& Metadata() const { return metadata_; }

protected:
    explicit Object(std::uint32_t resourceId) : resourceId_(resourceId) {}

private:
    std::uint32_t resourceId_;
    std::string name_;
    MetadataGroup metadata_;
};

struct Vertex {
    float x = 0, y = 0, z = 0;
    bool operator==(const Vertex&) const = default;
};

struct Triangle {
    std::array<std::uint32_t, 3> indices{};
    bool operator==(const Triangle&) const = default;
};

// Meshes hold fewer vertices than this, so indices fit in 31 bits.
inline constexpr std::size_t MaxVertexCount = 2147483647;

// The size of the model part, one bound for the writer and the reader: the writer refuses a part
// beyond it, and the reader opens every part within it. It is derived from the largest model a
// project may hold, counted as its meshes' vertices plus three per triangle (the count projects
// are opened within), so every project within that count is written and opens again. The part is
// parsed as it is unpacked: its size costs reading time, not memory.
inline constexpr std::uint64_t MaxModelVertices = 200'000'000;
// The writer's longest vertex element: indentation, names, quotes and the line end (35 bytes)
// around three numbers of at most 15 characters ("-1.23456789e-38"). A triangle element (40
// bytes around three indices of at most 10 digits) is shorter than three of them.
inline constexpr std::uint64_t MaxBytesPerModelVertex = 80;
// What else the part holds: objects with their names, metadata (escaped text), components and
// build items.
inline constexpr std::uint64_t ModelPartOverheadBytes = std::uint64_t{2} << 30;
inline constexpr std::uint64_t MaxModelPartBytes =
    ((MaxModelVertices * MaxBytesPerModelVertex + ModelPartOverheadBytes + (1 << 20) - 1) >> 20)
    << 20;

class MeshObject : public Object {
public:
    explicit MeshObject(std::uint32_t resourceId) : Object(resourceId) {}
    ObjectKind Kind() const override { return ObjectKind::Mesh; }

    // Copies vertexCount vertices (three floats each) and triangleCount triangles (three indices
    // each). Throws Error(InvalidParam) when an index is not below the vertex count or there are
    // more than MaxVertexCount vertices.
    void SetGeometry(const float* vertices, std::size_t vertexCount, const std::uint32_t* indices,
                     std::size_t triangleCount);
    // Takes the arrays over, with the same check.
    void SetGeometry(std::vector<Vertex> vertices, std::vector<Triangle> triangles);

    const std::vector<Vertex>& Vertices() const { return vertices_; }
    const std::vector<Triangle>& Triangles() const { return triangles_; }
    std::size_t VertexCount() const { return vertices_.size(); }
    std::size_t TriangleCount() const { return triangles_.size(); }

    // True when every edge is shared by exactly two triangles that run through it in opposite
    // directions and no triangle repeats a vertex: a closed, consistently oriented surface.
    bool IsManifoldAndOriented() const;

private:
    std::vector<Vertex> vertices_;
    std::vector<Triangle> triangles_;
};

struct Component {
    std::uint32_t objectId = 0;
    Transform transform = Transform::Identity();
};

class ComponentsObject : public Object {
public:
    explicit ComponentsObject(std::uint32_t resourceId) : Object(resourceId) {}
    ObjectKind Kind() const override { return ObjectKind::Components; }

    void AddComponent(const Object& object, const Transform& transform);
    std::size_t ComponentCount() const { return components_.size(); }
    const Component& GetComponent(std::size_t index) const { return components_.at(index); }
    const std::vector<Component>& Components() const { return components_; }

private:
    friend class Model;
    std::vector<Component> components_;
};

struct BuildItem {
    std::uint32_t objectId = 0;
    Transform transform = Transform::Identity();
};

class Model {
public:
    Model() = default;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    Unit GetUnit() const { return unit_; }
    void SetUnit(Unit unit) { unit_ = unit; }

    MetadataGroup& Metadata() { return metadata_; }
    const MetadataGroup& Metadata() const { return metadata_; }

    // New objects get the next free resource id (1, 2, ... in creation order).
    std::shared_ptr<MeshObject> AddMeshObject();
    std::shared_ptr<ComponentsObject> AddComponentsObject();

    // The object with this resource id, or null (also when it is of the other kind).
    std::shared_ptr<Object> FindObject(std::uint32_t resourceId) const;
    std::shared_ptr<MeshObject> FindMeshObject(std::uint32_t resourceId) const;
    std::shared_ptr<ComponentsObject> FindComponentsObject(std::uint32_t resourceId) const;
    // Objects in the order they were added (the order of the file for a read model).
    const std::vector<std::shared_ptr<Object>>& Objects() const { return objects_; }

    // Throws Error(InvalidParam) when the object does not belong to this model.
    void AddBuildItem(const Object& object, const Transform& transform);
    const std::vector<BuildItem>& BuildItems() const { return buildItems_; }

    // Prefix the writer uses for a metadata namespace; others get generated prefixes.
    void SetNamespacePrefix(std::string_view nameSpace, std::string_view prefix);
    std::string NamespacePrefix(std::string_view nameSpace) const;

    // Used by the reader, which keeps the resource ids of the file.
    std::shared_ptr<MeshObject> AddMeshObjectWithId(std::uint32_t resourceId);
    std::shared_ptr<ComponentsObject> AddComponentsObjectWithId(std::uint32_t resourceId);
    void AddComponentById(ComponentsObject& object, std::uint32_t objectId,
                          const Transform& transform);
    void AddBuildItemById(std::uint32_t objectId, const Transform& transform);

private:
    void addObject(std::shared_ptr<Object> object);

    Unit unit_ = Unit::Millimeter;
    MetadataGroup metadata_;
    std::vector<std::shared_ptr<Object>> objects_;
    std::unordered_map<std::uint32_t, std::size_t> indexById_;  // resource id -> index in objects_
    std::uint32_t nextId_ = 1;
    std::vector<BuildItem> buildItems_;
    std::vector<std::pair<std::string, std::string>> prefixes_;
};

// The progress callback of reading and writing: progress runs from 0 to 1, a negative value only
// asks whether to go on; setting *abort stops the operation, which then throws Error(Aborted).
enum class ProgressIdentifier { Reading, Parsing, Writing, Compressing, Done };
using ProgressCallback = void (*)(bool* abort, double progress, ProgressIdentifier identifier,
                                  void* userData);

}  // namespace ThreeMF
