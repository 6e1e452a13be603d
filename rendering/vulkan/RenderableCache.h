// The one process-wide registry of everything the viewport draws, shared by all views: the
// built-in geometry (list 0: tray grid; list 2: gizmo parts keyed 0 to 3) and one renderable per
// drawable mesh node of the scene (list 1, keyed by node id). Update brings list 1 in line with a
// new snapshot and pushes each node's effective state (visibility, world transform, selection,
// tray status, colouring) into the uniform blocks of its renderable. Recording takes the shared
// lock; updates and the gizmo transform writes the exclusive one.
#pragma once

#include <Eigen/Core>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "rendering/vulkan/Renderable.h"

namespace SceneGraph {
class ImmutableSceneGraph;
}

namespace Viewport {

using RenderableList = std::unordered_map<uint32_t, std::unique_ptr<Renderable>>;

// Ratios weigh the display colours of the first min(ratio count, colour count) materials; a
// weightless mixture is white. The result is linear RGB.
Eigen::Vector3f RatioColor(const Eigen::VectorXd& ratios,
                           const std::vector<Eigen::Vector4f>& materialColors);
float SrgbToLinear(float value);

class RenderableCache {
public:
    static constexpr size_t OtherList = 0;
    static constexpr size_t PickableList = 1;
    static constexpr size_t GizmoList = 2;

    RenderableCache();
    ~RenderableCache();
    RenderableCache(const RenderableCache&) = delete;
    RenderableCache& operator=(const RenderableCache&) = delete;

    uint32_t RegisterSimple(size_t list, const std::vector<Vertex>& vertices,
                            const std::vector<uint32_t>& indices, RenderableType type,
                            bool visible);
    uint32_t RegisterTextured(size_t list, const std::vector<Vertex>& vertices,
                              const std::vector<uint32_t>& indices,
                              const TextureDescription& texture, RenderableType type, bool visible);

    // True when something recorded command buffers depend on changed (a renderable created,
    // removed, shown, hidden, selected or deselected).
    bool Update(const SceneGraph::ImmutableSceneGraph& snapshot);

    const RenderableList& List(size_t list) const { return lists[list]; }
    const std::vector<Renderable*>& SelectedRenderables() const { return selected; }

    void LockShared() const { mutex.lock_shared(); }
    void UnlockShared() const { mutex.unlock_shared(); }
    void Lock() { mutex.lock(); }
    void Unlock() { mutex.unlock(); }

private:
    struct MeshRecord {
        uint32_t version;
        const void* geometry;
    };

    uint32_t insert(size_t list, std::unique_ptr<Renderable> renderable);
    void createRenderable(const SceneGraph::ImmutableSceneGraph& snapshot, uint32_t id);
    bool walk(const SceneGraph::ImmutableSceneGraph& snapshot,
              const std::vector<Eigen::Vector4f>& materialColors);

    uint32_t rootId = 0xFFFFFFFFu;
    uint32_t version = 0xFFFFFFFFu;
    std::array<RenderableList, 3> lists;
    std::array<std::atomic<uint32_t>, 3> nextKeys{};
    std::unordered_map<uint32_t, MeshRecord> meshRecords;
    std::vector<Renderable*> selected;
    mutable std::shared_mutex mutex;
};

}  // namespace Viewport
