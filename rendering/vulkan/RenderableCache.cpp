/*
 * Keeps GPU renderables in step with immutable scene-graph snapshots. Update holds the cache's
 * mutex, skips unchanged snapshots and treats the children of non-group GUI nodes as drawable. It
 * drops pickable renderables whose node left that set or whose geometry changed, builds missing
 * ones through createRenderable and then calls walk. walk traverses the tree once, carrying
 * inherited visibility, transform, selection and material in NodeState, and uploads the results to
 * the renderables. RegisterSimple and RegisterTextured add renderables under keys from a per-list
 * counter.
 */
#include "rendering/vulkan/RenderableCache.h"

#include <Eigen/Geometry>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "components/BBoxComponent.h"
#include "components/GradientComponent.h"
#include "components/GroupComponent.h"
#include "components/GuiComponent.h"
#include "components/MeshComponent.h"
#include "components/NodeQueries.h"
#include "components/ParametricGeometryComponent.h"
#include "components/TextureComponent.h"
#include "components/TransformComponent.h"
#include "components/ValueComponent.h"
#include "components/VisibilityComponent.h"
#include "components/VoxelGridStatus.h"
#include "core/Bitmap.h"
#include "geometry/Mesh.h"
#include "geometry/ParametricGeometry.h"
#include "rendering/vulkan/ViewportProfile.h"
#include "rendering/vulkan/VulkanContext.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "voxelization/SliceViewOffset.h"

namespace Viewport {

namespace {

using SceneGraph::Node;

// Holds the state one level of the traversal hands down to its children. Each node starts from a
// copy of its parent's state.
struct NodeState {
    bool visible = true;
    Eigen::Matrix4f model = Eigen::Matrix4f::Identity();
    Eigen::Matrix3f normal = Eigen::Matrix3f::Identity();
    float sliceViewOffset = 0.0f;
    int32_t colorMode = 0;
    Eigen::Vector3f colorA = Eigen::Vector3f::Zero();
    Eigen::Vector3f colorB = Eigen::Vector3f::Zero();
    Eigen::Vector3f stop0Origin = Eigen::Vector3f::Zero();
    Eigen::Vector3f stop1Origin = Eigen::Vector3f::Zero();
    Eigen::Vector3f stop0Normal = Eigen::Vector3f::Zero();
    Eigen::Vector3f stop1Normal = Eigen::Vector3f::Zero();
    bool selected = false;
    bool inTrayBounds = false;
    int32_t materialKind = 0;
};

void Copy3(float* destination, const Eigen::Vector3f& value) {
    destination[0] = value.x();
    destination[1] = value.y();
    destination[2] = value.z();
}

TransformBlock ToTransformBlock(const NodeState& state) {
    TransformBlock block{};
    // Eigen matrices are column-major by default, so the 16 floats hold the model matrix column by
    // column.
    Eigen::Map<Eigen::Matrix4f>{block.model} = state.model;
    Eigen::Matrix4f normal = Eigen::Matrix4f::Zero();
    normal.topLeftCorner<3, 3>() = state.normal;
    normal(3, 3) = 1.0f;
    Eigen::Map<Eigen::Matrix4f>{block.normal} = normal;
    block.sliceViewOffset = state.sliceViewOffset;
    return block;
}

MaterialBlock ToMaterialBlock(const NodeState& state) {
    MaterialBlock block{};
    block.colorMode = state.colorMode;
    Copy3(block.colorA, state.colorA);
    Copy3(block.colorB, state.colorB);
    Copy3(block.stop0Origin, state.stop0Origin);
    Copy3(block.stop1Origin, state.stop1Origin);
    Copy3(block.stop0Normal, state.stop0Normal);
    Copy3(block.stop1Normal, state.stop1Normal);
    return block;
}

bool IsSelected(const Node& node) {
    const auto* gui = node.GetComponent<Gui::GuiComponent>();
    return gui != nullptr && gui->selected;
}

Eigen::Vector3f NodeRatioColor(const Node& node, const std::vector<Eigen::Vector4f>& colors) {
    const auto* ratios = node.GetComponent<Component::MaterialRatiosComponent>();
    // A node without ratios passes an empty vector, which makes RatioColor fall back to white.
    return RatioColor(ratios != nullptr ? ratios->value : Eigen::VectorXd(), colors);
}

struct StopData {
    Eigen::Vector3f origin = Eigen::Vector3f::Zero();
    Eigen::Vector3f normal = Eigen::Vector3f::Zero();
    Eigen::Vector3f color = Eigen::Vector3f::Ones();
    bool selected = false;
};

StopData GradientStop(const Node* stop, const NodeState& owner,
                      const std::vector<Eigen::Vector4f>& colors) {
    StopData data;
    // A missing stop gives a zero origin and normal, a white colour and no selection.
    if (stop == nullptr) return data;
    Eigen::Matrix4f matrix = owner.model;
    if (const auto* transform = stop->GetComponent<Component::TransformComponent>()) {
        // The stop's own transform is applied inside the owner's accumulated model.
        matrix = matrix * transform->matrix.matrix();
    }
    // The plane normal is +Z unless the stop's geometry is a parametric rectangle, which supplies
    // its own normal.
    Eigen::Vector3f planeNormal(0, 0, 1);
    if (const auto* geometry = stop->GetComponent<Component::ParametricGeometryComponent>()) {
        if (const auto* plane =
                dynamic_cast<const Geometry::ParametricRectangleBase*>(geometry->geometry.get())) {
            planeNormal = plane->Normal();
        }
    }
    data.origin = matrix.topRightCorner<3, 1>();
    // Normals transform by the inverse transpose. With the owner scaled 2x along x, (1, 0, 0)
    // becomes (0.5, 0, 0) and is normalized back to (1, 0, 0).
    data.normal = matrix.topLeftCorner<3, 3>().inverse().transpose() * planeNormal;
    // A degenerate matrix can leave a zero normal, which is kept as is instead of being divided by
    // zero.
    if (data.normal.norm() > 0.0f) data.normal.normalize();
    data.color = NodeRatioColor(*stop, colors);
    data.selected = IsSelected(*stop);
    return data;
}

}  // namespace

float SrgbToLinear(float value) {
    // This is the sRGB decoding curve. An input of 0.5 gives ((0.5 + 0.055) / 1.055)^2.4, about
    // 0.214. An input of 0.04 falls on the linear part and gives 0.04 / 12.92.
    return value <= 0.04045f ? value / 12.92f : std::pow((value + 0.055f) / 1.055f, 2.4f);
}

Eigen::Vector3f RatioColor(const Eigen::VectorXd& ratios,
                           const std::vector<Eigen::Vector4f>& materialColors) {
    // Entries beyond the shorter of the two inputs are ignored, and the colours' alpha channel is
    // never used.
    const size_t count = std::min(static_cast<size_t>(ratios.size()), materialColors.size());
    Eigen::Vector3f sum = Eigen::Vector3f::Zero();
    float weight = 0.0f;
    for (size_t j = 0; j < count; ++j) {
        const float ratio = static_cast<float>(ratios[static_cast<Eigen::Index>(j)]);
        sum += ratio * materialColors[j].head<3>();
        weight += ratio;
    }
    // The result is a ratio-weighted average; ratios (1, 3) over red and blue give (0.25, 0,
    // 0.75). With no ratios or a zero total weight, the division yields NaN or infinity, so the
    // colour becomes white.
    Eigen::Vector3f color = sum / weight;
    if (!color.allFinite()) color = Eigen::Vector3f::Ones();
    // The averaged colour is converted channel by channel through the sRGB curve above.
    return {SrgbToLinear(color.x()), SrgbToLinear(color.y()), SrgbToLinear(color.z())};
}

RenderableCache::RenderableCache() = default;

RenderableCache::~RenderableCache() {
    // Clearing in the body destroys every renderable before any member of the cache is destroyed.
    for (RenderableList& list : lists) list.clear();
}

uint32_t RenderableCache::insert(size_t list, std::unique_ptr<Renderable> renderable) {
    // The key comes from the list's counter before the lock is taken, and the caller has already
    // built the renderable. Only the map insertion is serialized.
    const uint32_t key = nextKeys[list].fetch_add(1);
    std::unique_lock lock(mutex);
    // If the key is already present, try_emplace leaves the existing entry untouched. The
    // renderable passed in is then destroyed when this function returns.
    lists[list].try_emplace(key, std::move(renderable));
    return key;
}

uint32_t RenderableCache::RegisterSimple(size_t list, const std::vector<Vertex>& vertices,
                                         const std::vector<uint32_t>& indices, RenderableType type,
                                         bool visible) {
    return insert(
        list, std::make_unique<RenderableSimpleObject>(
                  vertices.data(), vertices.size(), indices.data(), indices.size(), type, visible));
}

uint32_t RenderableCache::RegisterTextured(size_t list, const std::vector<Vertex>& vertices,
                                           const std::vector<uint32_t>& indices,
                                           const TextureDescription& texture, RenderableType type,
                                           bool visible) {
    return insert(
        list, std::make_unique<RenderableObject>(vertices.data(), vertices.size(), indices.data(),
                                                 indices.size(), texture, type, visible));
}

bool RenderableCache::Update(const SceneGraph::ImmutableSceneGraph& snapshot) {
    std::unique_lock lock(mutex);
    // The same version under the same root means there is nothing to do; a change in either one
    // triggers a full pass.
    if (snapshot.Version() == version && snapshot.RootId() == rootId) return false;
    version = snapshot.Version();
    rootId = snapshot.RootId();

    std::unordered_set<uint32_t> drawable;
    // The children of GUI nodes that are not groups are what get drawn, not the GUI nodes
    // themselves.
    for (const auto& [id, node] : snapshot.Nodes()) {
        if (!node->HasComponent<Gui::GuiComponent>() ||
            node->HasComponent<Component::GroupComponent>()) {
            continue;
        }
        drawable.insert(node->Children().begin(), node->Children().end());
    }

    // Waits for the device before any renderable is erased, so no queued GPU work still uses the
    // buffers and descriptor sets being destroyed.
    vkDeviceWaitIdle(Context().Device());
    bool changed = false;
    RenderableList& pickable = lists[PickableList];
    for (auto entry = pickable.begin(); entry != pickable.end();) {
        const uint32_t id = entry->first;
        const Node* node = drawable.count(id) != 0 ? snapshot.NodeById(id) : nullptr;
        auto record = meshRecords.find(id);
        bool matches = false;
        // A renderable is kept if its node is still drawable and either the node's version is
        // unchanged or it still holds the same parametric geometry object recorded at creation.
        // Mesh nodes are therefore rebuilt on any version change.
        if (node != nullptr && record != meshRecords.end()) {
            const auto* parametric = node->GetComponent<Component::ParametricGeometryComponent>();
            matches =
                node->Version() == record->second.version ||
                (parametric != nullptr && parametric->geometry.get() == record->second.geometry);
        }
        if (matches) {
            record->second.version = node->Version();
            ++entry;
        } else {
            // The record and the renderable are removed together, and the change is reported.
            if (record != meshRecords.end()) meshRecords.erase(record);
            entry = pickable.erase(entry);
            changed = true;
        }
    }
    for (uint32_t id : drawable) {
        if (pickable.count(id) != 0 || snapshot.NodeById(id) == nullptr) continue;
        // createRenderable adds nothing for a node without mesh or parametric geometry. A change
        // is therefore read from the list afterwards.
        createRenderable(snapshot, id);
        if (pickable.count(id) != 0) changed = true;
    }
    const std::vector<Eigen::Vector4f> colors = ActiveViewportProfile().materialColors;
    // walk runs whenever the snapshot differs, even when no renderable was added or removed, so
    // transforms and materials follow each new snapshot.
    if (walk(snapshot, colors)) changed = true;
    return changed;
}

void RenderableCache::createRenderable(const SceneGraph::ImmutableSceneGraph& snapshot,
                                       uint32_t id) {
    const Node& node = *snapshot.NodeById(id);
    // The record is written first and stays even when the node turns out to have no geometry.
    MeshRecord& record = meshRecords[id];
    record = {node.Version(), nullptr};
    std::vector<Eigen::Vector3f> positions;
    std::vector<Eigen::Vector3f> normals;
    const std::vector<Eigen::Vector2f>* texCoords = nullptr;
    std::vector<uint32_t> indices;
    const Core::Bitmap* bitmap = nullptr;
    // A mesh takes precedence over parametric geometry. Only meshes contribute texture coordinates
    // and a bitmap.
    if (const auto* mesh = node.GetComponent<Component::MeshComponent>(); mesh && mesh->mesh) {
        record.geometry = mesh->mesh.get();
        positions = mesh->mesh->positions;
        normals = mesh->mesh->normals;
        // Texture coordinates are used only when there is one per position; otherwise every vertex
        // gets (0, 0).
        if (mesh->mesh->texCoords.size() == positions.size()) texCoords = &mesh->mesh->texCoords;
        indices = mesh->mesh->triangles;
        if (const auto* texture = node.GetComponent<Component::TextureComponent>()) {
            bitmap = texture->adjusted.get();
        }
    } else if (const auto* parametric = node.GetComponent<Component::ParametricGeometryComponent>();
               parametric && parametric->geometry) {
        record.geometry = parametric->geometry.get();
        positions = parametric->geometry->Positions();
        normals = parametric->geometry->Normals();
        indices = parametric->geometry->Triangles();
    } else {
        return;
    }
    std::vector<Vertex> vertices(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        Vertex& vertex = vertices[i];
        Copy3(vertex.position, positions[i]);
        // Missing normals become zero, and every vertex colour is white.
        Copy3(vertex.normal, i < normals.size() ? normals[i] : Eigen::Vector3f::Zero());
        Copy3(vertex.color, Eigen::Vector3f::Ones());
        vertex.texCoord[0] = texCoords != nullptr ? (*texCoords)[i].x() : 0.0f;
        vertex.texCoord[1] = texCoords != nullptr ? (*texCoords)[i].y() : 0.0f;
    }
    // Model textures are sampled with linear filtering and a full mip chain.
    const TextureDescription texture{bitmap, VK_FILTER_LINEAR, VK_FILTER_LINEAR, true};
    // operator[] replaces any renderable already stored under this id.
    lists[PickableList][id] =
        std::make_unique<RenderableObject>(vertices.data(), vertices.size(), indices.data(),
                                           indices.size(), texture, RenderableType::Model, true);
}

bool RenderableCache::walk(const SceneGraph::ImmutableSceneGraph& snapshot,
                           const std::vector<Eigen::Vector4f>& colors) {
    selected.clear();
    bool changed = false;
    // states[d] holds the state at depth d. Depth-first order keeps states[depth - 1] equal to the
    // current node's parent state. The parent's later siblings lie deeper in the stack, so they
    // overwrite that slot only after the whole subtree is done.
    std::vector<NodeState> states(1);
    states[0].inTrayBounds = false;
    std::vector<std::pair<uint32_t, size_t>> stack = {{snapshot.RootId(), 0}};
    while (!stack.empty()) {
        const auto [id, depth] = stack.back();
        stack.pop_back();
        const Node* node = snapshot.NodeById(id);
        if (node == nullptr) continue;
        // The root itself contributes nothing, so its children start from the default state.
        if (depth > 0) {
            if (states.size() <= depth) states.resize(depth + 1);
            NodeState& state = states[depth];
            state = states[depth - 1];
            if (const auto* visibility = node->GetComponent<Component::VisibilityComponent>()) {
                // Visibility only narrows going down the tree. A hidden node's subtree stays
                // hidden and skips the state updates below, though it is still traversed.
                state.visible = state.visible && visibility->visible;
            }
            if (state.visible) {
                if (const auto* transform = node->GetComponent<Component::TransformComponent>()) {
                    // Transforms accumulate as parent times local. The normal matrix is recomputed
                    // only where a transform appears and is otherwise inherited.
                    state.model = state.model * transform->matrix.matrix();
                    state.normal = state.model.topLeftCorner<3, 3>().inverse().transpose();
                }
                if (node->HasComponent<Gui::GuiComponent>()) {
                    // A selected ancestor marks its whole subtree as selected.
                    state.selected = state.selected || IsSelected(*node);
                }
                if (const auto* bbox = node->GetComponent<Component::BBoxComponent>()) {
                    // A bounding box replaces the inherited tray flag instead of combining with
                    // it.
                    state.inTrayBounds = bbox->isInTrayBounds;
                    if (depth == 1) {
                        // Only depth-1 nodes set this offset, and their descendants inherit it.
                        // For example, an offset of 5 with a box minimum z of 2 gives 3.
                        state.sliceViewOffset =
                            Voxelization::NodeSliceViewOffsetZ(*node) - bbox->box.min.z();
                    }
                }
                const auto* gradient = node->GetComponent<Component::MaterialGradientComponent>();
                // Materials are chosen in this order: voxel grids with material source 1, then
                // material ratios, then a gradient. A node with none of these keeps its parent's
                // material.
                if (Component::HasVoxelGridsComponent(*node) &&
                    Component::MaterialSource(*node) == 1) {
                    state.materialKind = 2;
                } else if (node->HasComponent<Component::MaterialRatiosComponent>()) {
                    if (Component::IsModel(*node)) {
                        state.colorMode = 0;
                    } else {
                        state.colorMode = 2;
                        // For non-model nodes with ratios, selection comes from the node alone and
                        // replaces the inherited flag.
                        state.selected = IsSelected(*node);
                    }
                    state.materialKind = 1;
                    state.colorA = state.colorB = NodeRatioColor(*node, colors);
                } else if (gradient != nullptr) {
                    state.materialKind = 1;
                    state.colorMode = 1;
                    // Only the first two stops count, and a missing one falls back to
                    // GradientStop's defaults.
                    const Node* s0 = gradient->stops.size() > 0
                                         ? snapshot.NodeById(gradient->stops[0])
                                         : nullptr;
                    const Node* s1 = gradient->stops.size() > 1
                                         ? snapshot.NodeById(gradient->stops[1])
                                         : nullptr;
                    // state.model already includes this node's transform, so the stops are placed
                    // with its full accumulated transform.
                    const StopData d0 = GradientStop(s0, state, colors);
                    const StopData d1 = GradientStop(s1, state, colors);
                    state.colorA = d0.color;
                    state.colorB = d1.color;
                    state.stop0Origin = d0.origin;
                    state.stop1Origin = d1.origin;
                    state.stop0Normal = d0.normal;
                    state.stop1Normal = d1.normal;
                    // If either stop is selected, the gradient's owner is shown as unselected.
                    if (d0.selected || d1.selected) state.selected = false;
                }
            }
            auto found = lists[PickableList].find(id);
            if (found != lists[PickableList].end() &&
                (node->HasComponent<Component::MeshComponent>() ||
                 node->HasComponent<Component::ParametricGeometryComponent>())) {
                // The cast relies on this list holding RenderableObject entries, which is what
                // createRenderable makes.
                auto& renderable = static_cast<RenderableObject&>(*found->second);
                // Only a flip in visibility or selection counts as a change; new transforms or
                // materials do not.
                if (renderable.Visible() != state.visible ||
                    (renderable.State().selected != 0) != state.selected) {
                    changed = true;
                }
                renderable.SetVisible(state.visible);
                // Hidden renderables keep their last uniform contents and are left out of
                // selected.
                if (state.visible) {
                    if (state.selected) selected.push_back(&renderable);
                    renderable.SetTransform(ToTransformBlock(state));
                    renderable.SetState(
                        {state.selected ? 1 : 0, state.inTrayBounds ? 1 : 0, state.materialKind});
                    renderable.SetMaterial(ToMaterialBlock(state));
                }
            }
        }
        const auto& children = node->Children();
        // Children are pushed in reverse so they are popped in their original order.
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            stack.emplace_back(*child, depth + 1);
        }
    }
    return changed;
}

}  // namespace Viewport
