/*
 * Refuses a model whose build would grow too large once shared objects are copied for each
 * placement. expandObjects walks each object once with an explicit stack. For every object it
 * works out how many placed objects, vertices and component levels it expands to, and it checks
 * each object against the bounds as soon as the object is finished. CheckModelForImport then adds
 * up the expansions of the build items and checks the total. Every refusal throws Error with
 * InvalidModel.
 */
#include "threemf/ImportCheck.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ThreeMF {

namespace {

// What one object expands to: the placed objects including itself, its vertices plus three per
// triangle, and the component levels below it (zero for a mesh).
struct Expansion {
    std::uint64_t instances = 0;
    std::uint64_t vertices = 0;
    std::uint32_t depth = 0;
};

// Clamps at the largest uint64 instead of wrapping, so a sum that overflows still exceeds every
// bound; for example Max - 1 plus 5 gives Max.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();
    return a > Max - b ? Max : a + b;
}

// what names the refused object or build and starts the message.
void checkBounds(const Expansion& expansion, const std::string& what) {
    if (expansion.depth > MaxImportDepth)
        throw Error(ErrorCode::InvalidModel, what + " nests components " +
                                                 std::to_string(expansion.depth) +
                                                 " levels deep, more than the " +
                                                 std::to_string(MaxImportDepth) + " allowed");
    if (expansion.instances > MaxImportInstances)
        throw Error(ErrorCode::InvalidModel,
                    what + " places more than " + std::to_string(MaxImportInstances) + " objects");
    if (expansion.vertices > MaxImportVertices)
        throw Error(ErrorCode::InvalidModel, what + " expands to more than " +
                                                 std::to_string(MaxImportVertices) + " vertices");
}

// The expansion of every object, each computed once and walked without recursion (the reader
// has already refused cycles and references to missing objects). Stops at the first object
// beyond the bounds.
std::unordered_map<std::uint32_t, Expansion> expandObjects(const Model& model) {
    std::unordered_map<std::uint32_t, Expansion> sizes;
    for (const auto& start : model.Objects()) {
        if (sizes.count(start->ResourceId())) continue;
        // Each entry pairs an object with the index of the next component still to visit.
        std::vector<std::pair<const Object*, std::size_t>> stack{{start.get(), 0}};
        while (!stack.empty()) {
            // This is a reference into the stack; it is never used after emplace_back or pop_back,
            // because the loop continues and binds it again.
            auto& [object, next] = stack.back();
            if (object->Kind() == ObjectKind::Mesh) {
                const auto& mesh = static_cast<const MeshObject&>(*object);
                // A mesh counts as one placement; 4 vertices and 2 triangles give 4 + 6 = 10.
                sizes[object->ResourceId()] = {
                    1, saturatingAdd(mesh.VertexCount(), 3 * std::uint64_t(mesh.TriangleCount())),
                    0};
                stack.pop_back();
                continue;
            }
            const auto& components = static_cast<const ComponentsObject&>(*object);
            if (next < components.ComponentCount()) {
                const std::uint32_t member = components.GetComponent(next++).objectId;
                // A member already in sizes is not pushed again, so a shared object is expanded
                // only once however often it is used.
                if (!sizes.count(member)) {
                    const auto child = model.FindObject(member);
                    if (!child)
                        throw Error(
                            ErrorCode::InvalidModel,
                            "A component references the missing object " + std::to_string(member));
                    // Refuses deep chains during the walk, before the stack grows further; the
                    // stack holds the start object plus one entry per level.
                    if (stack.size() > MaxImportDepth + 1)
                        throw Error(ErrorCode::InvalidModel, "Components nest more than " +
                                                                 std::to_string(MaxImportDepth) +
                                                                 " levels deep");
                    stack.emplace_back(child.get(), 0);
                }
                continue;
            }
            // Every component has been visited here, so each member is already in sizes. The
            // object counts itself as one placement, and a member used twice counts twice: three
            // components of the 10-vertex mesh give 4 instances, 30 vertices and depth 1.
            Expansion size{1, 0, 0};
            for (const Component& component : components.Components()) {
                const Expansion& member = sizes.at(component.objectId);
                size.instances = saturatingAdd(size.instances, member.instances);
                size.vertices = saturatingAdd(size.vertices, member.vertices);
                size.depth = std::max(size.depth, member.depth + 1);
            }
            // Each object is checked on its own, even one that no build item uses.
            checkBounds(size, "Object " + std::to_string(object->ResourceId()));
            sizes[object->ResourceId()] = size;
            stack.pop_back();
        }
    }
    return sizes;
}

}  // namespace

void CheckModelForImport(const Model& model) {
    const std::unordered_map<std::uint32_t, Expansion> sizes = expandObjects(model);
    Expansion build;
    // Instances and vertices add up over the items, while depth is that of the deepest item.
    for (const BuildItem& item : model.BuildItems()) {
        const auto found = sizes.find(item.objectId);
        if (found == sizes.end())
            throw Error(ErrorCode::InvalidModel, "A build item references the missing object " +
                                                     std::to_string(item.objectId));
        build.instances = saturatingAdd(build.instances, found->second.instances);
        build.vertices = saturatingAdd(build.vertices, found->second.vertices);
        build.depth = std::max(build.depth, found->second.depth);
    }
    checkBounds(build, "The build");
}

}  // namespace ThreeMF
