// Placement of a node relative to its parent: translation, rotation and per-axis scale, and the
// matrix T * R * S composed from them. Only the transform handlers write it; they rebuild the
// matrix after every change (or decompose a matrix they are given).
#pragma once

#include <Eigen/Geometry>

#include "scenegraph/Component.h"

namespace Component {

// Aligned for the vectorised fixed-size Eigen members; aligned new serves creation and clones.
class alignas(32) TransformComponent : public SceneGraph::ComponentBase<TransformComponent> {
public:
    Eigen::Affine3f matrix = Eigen::Affine3f::Identity();
    Eigen::Vector3f translation = Eigen::Vector3f::Zero();
    Eigen::Quaternionf rotation = Eigen::Quaternionf::Identity();
    Eigen::Vector3f scale = Eigen::Vector3f::Ones();
};

}  // namespace Component
