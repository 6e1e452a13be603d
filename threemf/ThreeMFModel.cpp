/*
 * Implements the model types: an error that carries a code, unit names, the identity transform,
 * metadata groups, mesh geometry with index checks and a closed-surface test, and the model's
 * object registry. Model keeps objects in insertion order with an index from id to position, and
 * it hands out new ids above any id seen so far. Build items and components are stored as object
 * ids. AddBuildItem checks that its object belongs to the model, while AddComponent and the ById
 * variants store ids without looking them up. Namespace prefixes are kept as an ordered list of
 * pairs.
 */
#include "threemf/ThreeMFModel.h"

#include <algorithm>

#include "base/StringUtils.h"

namespace ThreeMF {

// Keeps the code beside the message that what() returns.
Error::Error(ErrorCode code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

std::string_view UnitName(Unit unit) {
    switch (unit) {
        case Unit::Micron:
            return "micron";
        case Unit::Millimeter:
            return "millimeter";
        case Unit::Centimeter:
            return "centimeter";
        case Unit::Inch:
            return "inch";
        case Unit::Foot:
            return "foot";
        case Unit::Meter:
            return "meter";
    }
    // Reached only for a value outside the enumerators, which falls back to millimeter.
    return "millimeter";
}

// Three unit rows and an all-zero fourth row.
Transform Transform::Identity() {
    Transform t;
    t.rows[0] = {1, 0, 0};
    t.rows[1] = {0, 1, 0};
    t.rows[2] = {0, 0, 1};
    t.rows[3] = {0, 0, 0};
    return t;
}

bool Transform::IsIdentity() const { return *this == Identity(); }

const Metadata& MetadataGroup::AddMetadata(std::string_view nameSpace, std::string_view name,
                                           std::string_view value, std::string_view type,
                                           bool preserve) {
    // A name must not be empty and must not contain a colon.
    if (name.empty() || name.find(':') != std::string_view::npos)
        throw Error(ErrorCode::InvalidParam,
                    "Invalid metadata name \"" + Base::Excerpt(name) + "\"");
    if (FindMetadata(nameSpace, name))
        throw Error(ErrorCode::InvalidParam, "Duplicate metadata \"" + Base::Excerpt(name) +
                                                 "\" in namespace \"" + Base::Excerpt(nameSpace) +
                                                 "\"");
    // index_ maps the joined key to the entry's position in entries_; the position is taken before
    // push_back, while size() still equals the new index. Both checks run first, so a refused call
    // changes nothing.
    index_.emplace(key(nameSpace, name), entries_.size());
    entries_.push_back(Metadata{std::string(nameSpace), std::string(name), std::string(value),
                                std::string(type), preserve});
    return entries_.back();
}

const Metadata* MetadataGroup::FindMetadata(std::string_view nameSpace,
                                            std::string_view name) const {
    auto found = index_.find(key(nameSpace, name));
    return found == index_.end() ? nullptr : &entries_[found->second];
}

// The namespace's length first, so that no two pairs give the same key.
std::string MetadataGroup::key(std::string_view nameSpace, std::string_view name) {
    // Namespace "ab" with name "c" gives "2:abc", and "a" with "bc" gives "1:abc", where plain
    // joining would give "abc" for both.
    std::string joined = std::to_string(nameSpace.size());
    joined.push_back(':');
    joined.append(nameSpace).append(name);
    return joined;
}

namespace {

void checkIndices(const std::uint32_t* indices, std::size_t indexCount, std::size_t vertexCount) {
    // The vertex count is checked before any index, whatever the indices hold.
    if (vertexCount > MaxVertexCount)
        throw Error(ErrorCode::InvalidParam, "A mesh has " + std::to_string(vertexCount) +
                                                 " vertices, more than " +
                                                 std::to_string(MaxVertexCount));
    // indices holds three entries per triangle; the entry at position 7 belongs to triangle 7 / 3
    // = 2.
    for (std::size_t i = 0; i < indexCount; ++i)
        if (indices[i] >= vertexCount)
            throw Error(ErrorCode::InvalidParam,
                        "Triangle " + std::to_string(i / 3) + " references vertex " +
                            std::to_string(indices[i]) + " of a mesh with " +
                            std::to_string(vertexCount) + " vertices");
}

}  // namespace

void MeshObject::SetGeometry(const float* vertices, std::size_t vertexCount,
                             const std::uint32_t* indices, std::size_t triangleCount) {
    // Validates before touching the stored geometry, so a throw leaves the mesh as it was.
    // vertices must hold 3 * vertexCount floats and indices must hold 3 * triangleCount entries.
    checkIndices(indices, triangleCount * 3, vertexCount);
    vertices_.resize(vertexCount);
    for (std::size_t i = 0; i < vertexCount; ++i)
        vertices_[i] = Vertex{vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2]};
    triangles_.resize(triangleCount);
    for (std::size_t i = 0; i < triangleCount; ++i)
        triangles_[i].indices = {indices[3 * i], indices[3 * i + 1], indices[3 * i + 2]};
}

void MeshObject::SetGeometry(std::vector<Vertex> vertices, std::vector<Triangle> triangles) {
    // The assert rules out padding, so the triangles' index arrays lie end to end and
    // front().indices.data() can be read as one flat array of size() * 3 indices. With no
    // triangles, nullptr and a zero count make the loop run no times.
    static_assert(sizeof(Triangle) == 3 * sizeof(std::uint32_t));
    checkIndices(triangles.empty() ? nullptr : triangles.front().indices.data(),
                 triangles.size() * 3, vertices.size());
    vertices_ = std::move(vertices);
    triangles_ = std::move(triangles);
}

bool MeshObject::IsManifoldAndOriented() const {
    // A mesh without triangles encloses nothing and is refused.
    if (triangles_.empty()) return false;
    // Each undirected edge as (smaller, larger) with its direction in the lowest bit of a
    // 64-bit key (indices stay below 2^31); a closed oriented surface has every edge exactly twice,
    // once each way.
    std::vector<std::uint64_t> edges;
    edges.reserve(triangles_.size() * 3);
    for (const Triangle& triangle : triangles_) {
        for (int corner = 0; corner < 3; ++corner) {
            std::uint64_t a = triangle.indices[corner];
            std::uint64_t b = triangle.indices[(corner + 1) % 3];
            // A triangle with two equal corners has a degenerate edge.
            if (a == b) return false;
            std::uint64_t lo = std::min(a, b), hi = std::max(a, b);
            // Edge 5 to 2 gives lo 2, hi 5 and direction bit 1, so it sorts next to edge 2 to 5
            // with bit 0; shifting off the lowest bit compares the undirected edge.
            edges.push_back((lo << 33) | (hi << 1) | (a < b ? 0u : 1u));
        }
    }
    std::sort(edges.begin(), edges.end());
    // After sorting, equal edges sit next to each other, so walking in pairs finds each edge. An
    // odd total leaves one edge unpaired, and a third copy that matches the pair shows an edge
    // shared by more than two triangles.
    for (std::size_t i = 0; i < edges.size(); i += 2) {
        if (i + 1 >= edges.size()) return false;
        std::uint64_t first = edges[i], second = edges[i + 1];
        if ((first >> 1) != (second >> 1)) return false;  // an edge used once
        if ((first & 1u) == (second & 1u)) return false;  // both triangles run the same way
        if (i + 2 < edges.size() && (edges[i + 2] >> 1) == (first >> 1)) return false;
    }
    return true;
}

void ComponentsObject::AddComponent(const Object& object, const Transform& transform) {
    // Stores only the object's id; the object is not looked up in any model.
    components_.push_back(Component{object.ResourceId(), transform});
}

void Model::addObject(std::shared_ptr<Object> object) {
    // A duplicate id throws before objects_ changes; emplace records the position the object is
    // about to take.
    if (!indexById_.emplace(object->ResourceId(), objects_.size()).second)
        throw Error(ErrorCode::InvalidModel,
                    "Duplicate resource id " + std::to_string(object->ResourceId()));
    // Keeps nextId_ above every id so far, so AddMeshObject and AddComponentsObject pick an id
    // above all existing ones; adding id 9 to a model whose next id is 3 moves it to 10.
    nextId_ = std::max(nextId_, object->ResourceId() + 1);
    objects_.push_back(std::move(object));
}

std::shared_ptr<MeshObject> Model::AddMeshObject() { return AddMeshObjectWithId(nextId_); }

std::shared_ptr<ComponentsObject> Model::AddComponentsObject() {
    return AddComponentsObjectWithId(nextId_);
}

std::shared_ptr<MeshObject> Model::AddMeshObjectWithId(std::uint32_t resourceId) {
    auto object = std::make_shared<MeshObject>(resourceId);
    addObject(object);
    return object;
}

std::shared_ptr<ComponentsObject> Model::AddComponentsObjectWithId(std::uint32_t resourceId) {
    auto object = std::make_shared<ComponentsObject>(resourceId);
    addObject(object);
    return object;
}

std::shared_ptr<Object> Model::FindObject(std::uint32_t resourceId) const {
    auto found = indexById_.find(resourceId);
    return found == indexById_.end() ? nullptr : objects_[found->second];
}

std::shared_ptr<MeshObject> Model::FindMeshObject(std::uint32_t resourceId) const {
    // Null both when no object has the id and when the object is of the other kind.
    return std::dynamic_pointer_cast<MeshObject>(FindObject(resourceId));
}

std::shared_ptr<ComponentsObject> Model::FindComponentsObject(std::uint32_t resourceId) const {
    return std::dynamic_pointer_cast<ComponentsObject>(FindObject(resourceId));
}

void Model::AddBuildItem(const Object& object, const Transform& transform) {
    // Compares pointers, so a different object that only shares an id with one in the model is
    // refused.
    if (FindObject(object.ResourceId()).get() != &object)
        throw Error(ErrorCode::InvalidParam, "The build item's object is not part of the model");
    buildItems_.push_back(BuildItem{object.ResourceId(), transform});
}

// Unlike AddBuildItem, the ById forms record any id; CheckModelForImport throws for ids that name
// no object.
void Model::AddComponentById(ComponentsObject& object, std::uint32_t objectId,
                             const Transform& transform) {
    object.components_.push_back(Component{objectId, transform});
}

void Model::AddBuildItemById(std::uint32_t objectId, const Transform& transform) {
    buildItems_.push_back(BuildItem{objectId, transform});
}

void Model::SetNamespacePrefix(std::string_view nameSpace, std::string_view prefix) {
    // Linear search over the pairs in insertion order; a namespace already known has its prefix
    // replaced in place.
    for (auto& [uri, known] : prefixes_)
        if (uri == nameSpace) {
            known = prefix;
            return;
        }
    prefixes_.emplace_back(nameSpace, prefix);
}

std::string Model::NamespacePrefix(std::string_view nameSpace) const {
    for (const auto& [uri, prefix] : prefixes_)
        if (uri == nameSpace) return prefix;
    // An unknown namespace gives an empty string.
    return {};
}

}  // namespace ThreeMF
