// ModelMergedGeometry: the meshes of one model node combined into a single triangle soup.
//
// Slicing voxelizes a model from it, the path-traced preview builds its volumes from it and the
// project writer stores a model's geometry from it. The merge reads an immutable snapshot on a
// job worker: every direct child with a mesh component is appended in child order, placed by
// one transform, and keeps a part record with its name, ranges, texture and texture
// coordinates. Parametric primitives and grandchildren are not part of a model's geometry.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/BoundingBox.h"
#include "base/Job.h"
#include "core/Bitmap.h"
#include "scenegraph/ImmutableSceneGraph.h"

namespace Geometry {

struct MergedPart {
    std::string name;
    uint64_t vertexBegin = 0;  // range in ModelMergedGeometry::positions, end exclusive
    uint64_t vertexEnd = 0;
    uint64_t indexBegin = 0;  // range in ModelMergedGeometry::indices, end exclusive
    uint64_t indexEnd = 0;
    // Indexed by vertex - vertexBegin; only for mesh nodes with a texture component.
    std::vector<Eigen::Vector2f> texCoords;
    std::shared_ptr<Core::BitmapImplementation<unsigned char, 4>> texture;
};

class ModelMergedGeometry {
public:
    // Places the meshes by the node's world transform; a given position replaces its
    // translation.
    Base::JobEndIndicator MergeForSlicing(Base::JobHandle handle, SceneGraph::NodeId nodeId,
                                          const SceneGraph::ImmutableSceneGraph& graph,
                                          std::optional<Eigen::Vector3f> position);
    // Places the meshes by `transform` times the node's own scale.
    Base::JobEndIndicator MergeForPreview(Base::JobHandle handle, SceneGraph::NodeId nodeId,
                                          const SceneGraph::ImmutableSceneGraph& graph,
                                          const Eigen::Matrix4f& transform);
    // Appends positions and normals exactly as the meshes hold them.
    Base::JobEndIndicator MergeForExport(Base::JobHandle handle, SceneGraph::NodeId nodeId,
                                         const SceneGraph::ImmutableSceneGraph& graph);

    std::string name;
    Base::BoundingBox<float, 3> boundingBox;
    std::vector<Eigen::Vector3f> positions;
    std::vector<Eigen::Vector3f> normals;
    std::vector<MergedPart> parts;
    std::vector<uint32_t> indices;

private:
    friend struct ModelMergedGeometryTestAccess;

    Base::JobEndIndicator merge(Base::JobHandle handle, const SceneGraph::Node* node,
                                const SceneGraph::ImmutableSceneGraph& graph,
                                const std::optional<Eigen::Affine3f>& transform);

    // Indices are 32-bit: the merged vertex count must stay below this.
    uint64_t vertexLimit = uint64_t{1} << 32;
};

}  // namespace Geometry
