// The build tray of a printer profile: the build volume in millimetres, the spacing kept between
// objects and the distributor that finds places for them. Trays are values; copies share their
// (immutable) distributor.
//
// The tray keeps no scene state: placing a new object, arranging the tray, setting an object on
// the floor and the in-tray flags read the caller's snapshot and write into the caller's edit,
// which the caller commits.
#pragma once

#include <Eigen/Core>
#include <memory>

#include "base/BoundingBox.h"
#include "printer/RectangularTrayDistributor.h"
#include "scenegraph/Component.h"

namespace SceneGraph {
class Node;
class ImmutableSceneGraph;
class MutableSceneGraph;
}  // namespace SceneGraph

namespace Printer {

class Tray {
public:
    // The empty box: no object is ever in such a tray.
    Tray();
    explicit Tray(const Base::BoundingBox<float, 3>& buildVolume);

    const Base::BoundingBox<float, 3>& BuildVolume() const { return buildVolume; }
    Eigen::Vector3f Position() const { return buildVolume.min; }
    Eigen::Vector3f Size() const { return buildVolume.max - buildVolume.min; }

    float ObjectSpacing() const { return objectSpacing; }
    // Stores the value without a test; the tray gets a distributor of its own.
    void SetObjectSpacing(float spacing);

    const std::shared_ptr<const RectangularTrayDistributor>& Distributor() const {
        return distributor;
    }

    // Moves node, a new top-level object already added to edit but not held by snapshot, to the
    // place of least overlap with the models and assemblies of snapshot, together with the boxes
    // of its subtree, and sets their in-tray flags. A node without a usable box stays where it is
    // and is flagged out of the tray.
    void PlaceNew(SceneGraph::Node& node, const SceneGraph::ImmutableSceneGraph& snapshot,
                  SceneGraph::MutableSceneGraph& edit) const;
    // Packs every visible top-level model and assembly with a solid box onto the tray, turning
    // objects by -90 degrees about the vertical axis where the packing says so.
    void DistributeForPrinting(const SceneGraph::ImmutableSceneGraph& snapshot,
                               SceneGraph::MutableSceneGraph& edit) const;
    // Sets the object's lowest point onto z = 0. A node without a usable box stays where it is
    // and is flagged out of the tray.
    void FitVertically(SceneGraph::Node& node, const SceneGraph::ImmutableSceneGraph& snapshot,
                       SceneGraph::MutableSceneGraph& edit) const;
    // The node's flag: a solid box (min < max on every axis) inside the build volume, faces
    // included. A node without a box receives an empty one first.
    void UpdateIsInTrayBounds(SceneGraph::Node& node) const;
    // The flags of the node with this id and of every node of its subtree that has a box in
    // snapshot.
    void UpdateIsInTrayBounds(SceneGraph::NodeId id,
                              const SceneGraph::ImmutableSceneGraph& snapshot,
                              SceneGraph::MutableSceneGraph& edit) const;

private:
    void updateDistributor();

    Base::BoundingBox<float, 3> buildVolume;
    float objectSpacing = 5.0f;
    std::shared_ptr<const RectangularTrayDistributor> distributor;
};

}  // namespace Printer
