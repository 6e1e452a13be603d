// Small sliced scenes for the export tests: objects whose label and wrap grids are boxes of
// voxels, standing on an SL1-sized tray.
#pragma once

#include <Eigen/Core>
#include <memory>
#include <string>

#include "components/NodeQueries.h"
#include "components/TransformHandler.h"
#include "components/VoxelGridsComponent.h"
#include "printer/Profile.h"
#include "scenegraph/MasterSceneGraph.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/VoxelGrids.h"

namespace Voxelization::Testing {

inline const openvdb::Vec3d SL1VoxelSize(0.04725f, 0.04725f, 0.05f);

inline Materials::Material TestMaterial(const std::string& name) {
    Materials::Material material;
    material.manufacturer = "Test";
    material.name = name;
    material.friendlyName = name;
    material.displayColor = Eigen::Vector4f(0.5f, 0.5f, 0.5f, 1.0f);
    return material;
}

inline Materials::MaterialList TestMaterials() {
    return {TestMaterial("Grey"), TestMaterial("Clear"), TestMaterial("Support")};
}

// A label grid holding `label` in every voxel of `box` (index space); an empty box gives an
// empty grid.
inline LabelGrid::Ptr BoxGrid(const openvdb::CoordBBox& box, std::uint8_t label,
                              const openvdb::Vec3d& voxelSize = SL1VoxelSize,
                              const Materials::MaterialList& materials = TestMaterials()) {
    LabelGrid::Ptr grid = LabelGrid::create(AirLabel, voxelSize, materials);
    if (!box.empty()) {
        grid->tree().fill(box, label, true);
    }
    grid->UpdateHistogram();
    UpdateActiveVoxelMeta(*grid);
    return grid;
}

// The SL1 printer: a 120.96 x 68.04 mm tray at 0.04725 mm per voxel gives 2560 x 1440 pixels.
inline std::unique_ptr<Printer::ProfileTemplate> SL1Profile() {
    Base::BoundingBox<float, 3> volume;
    volume.min = Eigen::Vector3f::Zero();
    volume.max = Eigen::Vector3f(120.96f, 68.04f, 150.0f);
    auto profile = std::make_unique<Printer::ProfileTemplate>(volume);
    profile->SetManufacturer("Prusa");
    profile->SetVoxelSize(Eigen::Vector3f(0.04725f, 0.04725f, 0.05f));
    profile->SetMaterials(TestMaterials());
    return profile;
}

struct SceneObject {
    std::string name;
    LabelGrid::Ptr labelGrid;
    LabelGrid::Ptr wrapGrid;
    // Voxel position of the grids' index origin on the tray.
    openvdb::Coord position{0, 0, 0};
    bool visible = true;
    bool inTray = true;
    bool sliced = true;
};

// Adds a model under the root whose grids stand at object.position (whole voxels).
inline SceneGraph::NodeId AddObject(SceneGraph::MutableSceneGraph& edit, const SceneObject& object,
                                    const openvdb::Vec3d& voxelSize = SL1VoxelSize) {
    SceneGraph::Node& node = edit.AddNode(SceneGraph::Node(), edit.RootId());
    const Component::ModelComponentSet set = Component::AddModelComponents(node);
    set.name->name = object.name;
    set.visibility->visible = object.visible;
    const Eigen::Vector3f position(float(object.position.x() * voxelSize[0]),
                                   float(object.position.y() * voxelSize[1]),
                                   float(object.position.z() * voxelSize[2]));
    // Only objects with a real box are printable: a one-voxel box at the object's place will do.
    set.bbox->box.Extend(position);
    set.bbox->box.Extend(
        position + Eigen::Vector3f(float(voxelSize[0]), float(voxelSize[1]), float(voxelSize[2])));
    set.bbox->isInTrayBounds = object.inTray;
    Component::TransformHandler(node).SetPosition(position);
    auto& component = node.EditComponent<VoxelGridsComponent>();
    if (object.sliced) {
        auto grids = std::make_shared<VoxelGrids>();
        grids->CreateNewVersionedGrids().labelGrid = object.labelGrid;
        grids->SetWrapSupportGrid(object.wrapGrid ? object.wrapGrid
                                                  : BoxGrid(openvdb::CoordBBox(), 0, voxelSize));
        component.voxelGrids = std::move(grids);
    }
    return node.Id();
}

}  // namespace Voxelization::Testing
