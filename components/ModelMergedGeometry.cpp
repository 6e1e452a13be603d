/*
 * Merges the mesh children of one model node into flat position, normal and index arrays under one
 * of three placements: the node's world transform (optionally with a replaced translation), a
 * caller-given matrix times the node's own scale, or none. Each public entry looks the node up in
 * the snapshot and fails the job when it is absent, then hands a placement to merge. merge sizes
 * the arrays, appends each part's data and records its ranges. Results are appended to whatever
 * the object already holds, so two merges into one object accumulate.
 */
#include "components/ModelMergedGeometry.h"

#include <Eigen/LU>
#include <cmath>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "components/MeshComponent.h"
#include "components/NodeQueries.h"
#include "components/TextureComponent.h"
#include "components/TransformComponent.h"
#include "geometry/Mesh.h"
#include "scenegraph/Node.h"

namespace Geometry {

namespace {

// Null for a missing node, a node without a mesh component, or one whose mesh pointer is empty;
// both passes of merge use it so they skip the same children.
const Mesh* meshOf(const SceneGraph::Node* child) {
    if (child == nullptr) {
        return nullptr;
    }
    const auto* component = child->GetComponent<Component::MeshComponent>();
    // A mesh component without a mesh contributes nothing.
    return component != nullptr ? component->mesh.get() : nullptr;
}

Base::JobEndIndicator nodeNotFound(Base::JobHandle& handle, SceneGraph::NodeId nodeId) {
    return handle.Failed(Base::Format("Node %u is not in the scene.", nodeId));
}

}  // namespace

Base::JobEndIndicator ModelMergedGeometry::MergeForSlicing(
    Base::JobHandle handle, SceneGraph::NodeId nodeId, const SceneGraph::ImmutableSceneGraph& graph,
    std::optional<Eigen::Vector3f> position) {
    const SceneGraph::Node* node = graph.NodeById(nodeId);
    if (node == nullptr) {
        return nodeNotFound(handle, nodeId);
    }
    Eigen::Affine3f transform = Component::WorldTransform(node, graph);
    if (position) {
        // Only the translation is replaced; rotation and scale from the node and its ancestors
        // stay in the linear part.
        transform.translation() = *position;
    }
    return merge(handle, node, graph, transform);
}

Base::JobEndIndicator ModelMergedGeometry::MergeForPreview(
    Base::JobHandle handle, SceneGraph::NodeId nodeId, const SceneGraph::ImmutableSceneGraph& graph,
    const Eigen::Matrix4f& transform) {
    const SceneGraph::Node* node = graph.NodeById(nodeId);
    if (node == nullptr) {
        return nodeNotFound(handle, nodeId);
    }
    Eigen::Vector3f scale = Eigen::Vector3f::Ones();
    if (const auto* own = node->GetComponent<Component::TransformComponent>()) {
        scale = own->scale;
    }
    // Scaling column i by scale[i] equals transform * diag(scale), so the node's scale is applied
    // in model space first: scale (2,1,1) puts a vertex at (1,0,0) where the transform puts
    // (2,0,0).
    Eigen::Affine3f placed(transform);
    placed.matrix().col(0) *= scale.x();
    placed.matrix().col(1) *= scale.y();
    placed.matrix().col(2) *= scale.z();
    return merge(handle, node, graph, placed);
}

Base::JobEndIndicator ModelMergedGeometry::MergeForExport(
    Base::JobHandle handle, SceneGraph::NodeId nodeId,
    const SceneGraph::ImmutableSceneGraph& graph) {
    const SceneGraph::Node* node = graph.NodeById(nodeId);
    if (node == nullptr) {
        return nodeNotFound(handle, nodeId);
    }
    // No transform: merge copies positions and normals unchanged and never applies its identity
    // normal matrix.
    return merge(handle, node, graph, std::nullopt);
}

Base::JobEndIndicator ModelMergedGeometry::merge(Base::JobHandle handle,
                                                 const SceneGraph::Node* node,
                                                 const SceneGraph::ImmutableSceneGraph& graph,
                                                 const std::optional<Eigen::Affine3f>& transform) {
    BaseLogger.Log(Base::Logger::Severity::Debug,
                   Base::Format("Merging model geometry of %s.",
                                Base::Excerpt(Component::Name(*node)).c_str()),
                   std::string(), 0);

    // Counts start from the current sizes, so the limit also covers data appended by an earlier
    // merge into the same object.
    uint64_t vertexCount = positions.size();
    uint64_t indexCount = indices.size();
    for (SceneGraph::NodeId childId : node->Children()) {
        if (const Mesh* mesh = meshOf(graph.NodeById(childId))) {
            vertexCount += mesh->positions.size();
            indexCount += mesh->triangles.size();
        }
    }
    // Beyond this the shifted indices would wrap around and point at the wrong vertices.
    if (vertexCount > vertexLimit) {
        // The check runs before anything is appended, so a failed job leaves the arrays as they
        // were.
        return handle.Failed("Too many vertices");
    }
    positions.reserve(vertexCount);
    normals.reserve(vertexCount);
    indices.reserve(indexCount);

    Eigen::Matrix3f normalMatrix = Eigen::Matrix3f::Identity();
    if (transform) {
        // The inverse transpose keeps normals perpendicular to surfaces under non-uniform scale:
        // with scale (2,1,1) it is diag(0.5,1,1), turning normal (1,1,0) into (0.5,1,0) before
        // normalization.
        normalMatrix = transform->linear().inverse().transpose();
    }

    for (SceneGraph::NodeId childId : node->Children()) {
        const SceneGraph::Node* child = graph.NodeById(childId);
        const Mesh* mesh = meshOf(child);
        if (mesh == nullptr) {
            continue;
        }
        const uint64_t vb = positions.size();
        const uint64_t ib = indices.size();

        for (const Eigen::Vector3f& p : mesh->positions) {
            const Eigen::Vector3f placed = transform ? Eigen::Vector3f(*transform * p) : p;
            positions.push_back(placed);
            boundingBox.Extend(placed);
        }
        for (const Eigen::Vector3f& n : mesh->normals) {
            if (!transform) {
                normals.push_back(n);
                continue;
            }
            Eigen::Vector3f placed = normalMatrix * n;
            const float squaredNorm = placed.squaredNorm();
            // A zero normal stays zero instead of being divided by zero.
            if (squaredNorm > 0.0f) {
                placed /= std::sqrt(squaredNorm);
            }
            normals.push_back(placed);
        }
        // Each mesh's indices are local to it; adding the number of vertices already merged makes
        // them index the merged arrays, e.g. a part starting at vertex 300 maps its index 2 to
        // 302.
        const auto offset = static_cast<uint32_t>(vb);
        for (uint32_t index : mesh->triangles) {
            indices.push_back(index + offset);
        }

        MergedPart& part = parts.emplace_back();
        part.name = mesh->name;
        part.vertexBegin = vb;
        part.vertexEnd = positions.size();
        part.indexBegin = ib;
        part.indexEnd = indices.size();
        // Texture data is taken only for children with a texture component, using its adjusted
        // image; other parts keep a null texture and empty texCoords.
        if (const auto* texture = child->GetComponent<Component::TextureComponent>()) {
            part.texture = texture->adjusted;
            part.texCoords = mesh->texCoords;
        }

        // Checked after each whole part, so a canceled merge keeps the parts already appended,
        // each with consistent ranges.
        if (handle.IsCanceled()) {
            return handle.Canceled();
        }
    }
    return handle.Completed();
}

}  // namespace Geometry
