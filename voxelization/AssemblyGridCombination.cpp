/*
 * Builds one assembly's label grid and distance field out of its parts' grids.
 * CombineAssemblyGrids first has CreateAssemblyGrids install empty target grids in the assembly's
 * grids object. It then takes the parts in entry order, places each at the assembly box's
 * local-space offset plus PartOffsetInAssembly, and folds the part's newest label grid and its
 * distance field into the targets. The job handle is polled after every grid operation, so a
 * canceled run returns with the targets partly filled.
 */
#include "voxelization/AssemblyGridCombination.h"

#include <openvdb/tools/Composite.h>
#include <openvdb/tools/Prune.h>

#include <limits>
#include <memory>

#include "components/BBoxComponent.h"
#include "components/TransformComponent.h"
#include "components/VoxelGridStatus.h"
#include "voxelization/CopyTreeWithOffset.h"
#include "voxelization/LocalSpace.h"
#include "voxelization/VoxelGrids.h"

namespace Voxelization {

AssemblyGrids CreateAssemblyGrids(const SlicingSettings& settings, VoxelGrids& grids) {
    const Eigen::Vector3f& sdfVoxelSize = settings.voxelizer.sdfVoxelSize;
    auto constant = std::make_shared<ConstantGrids>();
    // With the largest float as background, a voxel no part reaches reads as farthest outside, so
    // the union's per-voxel minimum keeps any part's distance there.
    constant->distanceField = openvdb::FloatGrid::create(std::numeric_limits<float>::max());
    auto transform = openvdb::math::Transform::createLinearTransform(1.0);
    transform->preScale(openvdb::Vec3d(sdfVoxelSize.x(), sdfVoxelSize.y(), sdfVoxelSize.z()));
    constant->distanceField->setTransform(transform);
    constant->distanceField->setName("distanceField");

    const Eigen::Vector3f& voxelSize = settings.voxelizer.voxelSize;
    LabelGrid::Ptr labels =
        LabelGrid::create(AirLabel, openvdb::Vec3d(voxelSize.x(), voxelSize.y(), voxelSize.z()),
                          settings.halftoning.materialConfig.materials);

    // Both pointers are copied into the result before the moves below, because afterwards constant
    // and labels no longer hold them.
    AssemblyGrids result{constant->distanceField, labels};
    grids.SetConstantGrids(std::move(constant));
    grids.CreateNewVersionedGrids().labelGrid = std::move(labels);
    return result;
}

Eigen::Vector3f PartOffsetInAssembly(const SceneGraph::ImmutableSceneGraph& scene,
                                     const SceneGraph::Node& part, std::uint32_t assemblyId) {
    Eigen::Matrix4f placement = Eigen::Matrix4f::Identity();
    const SceneGraph::Node* node = &part;
    // Each transform is multiplied on the left while climbing, so placement ends as the chain from
    // the assembly's child down to the part; the assembly's own transform is not in it. If
    // assemblyId is never met, the walk goes on until NodeById yields null.
    while (node != nullptr && node->Id() != assemblyId) {
        if (const auto* transform = node->GetComponent<Component::TransformComponent>()) {
            placement = transform->matrix.matrix() * placement;
        }
        node = scene.NodeById(node->Parent());
    }
    Eigen::Matrix3f turnAndScale = Eigen::Matrix3f::Identity();
    if (const SceneGraph::Node* assembly = scene.NodeById(assemblyId)) {
        if (const auto* transform = assembly->GetComponent<Component::TransformComponent>()) {
            turnAndScale = transform->matrix.matrix().topLeftCorner<3, 3>();
        }
    }
    // Only the translation column is kept, then turned and scaled by the assembly's 3x3 block. A
    // part moved by (1, 0, 0) within an assembly scaled by 2 lies at (2, 0, 0).
    return turnAndScale * placement.topRightCorner<3, 1>();
}

Base::JobEndIndicator CombineAssemblyGrids(const SceneGraph::ImmutableSceneGraph& scene,
                                           SceneGraph::MutableSceneGraph& edit,
                                           const SlicingSettings& settings, Base::JobHandle handle,
                                           const AssemblyEntry& entry, VoxelGrids& grids) {
    AssemblyGrids target = CreateAssemblyGrids(settings, grids);
    LabelTree& labelTree = target.labelGrid->tree();
    openvdb::FloatTree& distanceTree = target.distanceField->tree();

    const Eigen::Vector3f& voxelSize = settings.voxelizer.voxelSize;
    const Eigen::Vector3f& sdfVoxelSize = settings.voxelizer.sdfVoxelSize;
    Base::BoundingBox<float, 3> box;
    // Without the assembly node or its box component, box stays default-constructed.
    if (const SceneGraph::Node* assembly = scene.NodeById(entry.assemblyId)) {
        if (const auto* bbox = assembly->GetComponent<Component::BBoxComponent>()) box = bbox->box;
    }
    const Eigen::Vector3f assemblyOffset = LocalSpaceOffsetOfBox(box, voxelSize);

    const std::size_t partCount = entry.partIds.size();
    // Each part has four progress steps, of which the label and distance stages report the third
    // and fourth. With 2 parts the job reports 3/8, 4/8, 7/8, 8/8; a part without grids reports
    // nothing.
    const float steps = 4.0f * static_cast<float>(partCount);
    for (std::size_t i = 0; i < partCount; ++i) {
        SceneGraph::Node& partNode = edit.EditNode(entry.partIds[i]);
        VoxelGridsComponent& component = Component::EditVoxelGridsComponent(partNode);
        if (!component.voxelGrids) continue;
        const VoxelGrids& part = *component.voxelGrids;
        const Eigen::Vector3f position =
            assemblyOffset + PartOffsetInAssembly(scene, partNode, entry.assemblyId);

        // Grids a part lacks (no iteration, no distance field) add nothing.
        if (part.GetVersionedGridsLatestIteration() >= 0 &&
            part.GetVersionedGridsNewest().labelGrid) {
            // Parts whose labels are computed are combined with every label stored.
            const LabelGrid::ConstPtr stored =
                WithStoredLabels(part.GetVersionedGridsNewest().labelGrid);
            const LabelGrid& partLabels = *stored;
            // The part's own tree stays as it is; the copy is shifted to the part's index-space
            // offset at the print voxel size.
            auto labelCopy = CopyTreeWithOffsetInIndexSpace(
                partLabels.tree(), part.IndexSpaceOffset(position, voxelSize));
            if (handle.IsCanceled()) return handle.Canceled();
            // Where parts overlap, the part combined earlier keeps its voxels.
            labelCopy->topologyDifference(labelTree);
            if (handle.IsCanceled()) return handle.Canceled();
            // Collapses uniform nodes of the copy (tolerance 0, threaded, grain 1) before merging.
            openvdb::tools::prune(*labelCopy, std::uint8_t{0}, true, 1);
            if (handle.IsCanceled()) return handle.Canceled();
            labelTree.merge(*labelCopy, openvdb::MERGE_ACTIVE_STATES);
            if (handle.IsCanceled()) return handle.Canceled();
        }
        handle.Progress(static_cast<float>(4 * i + 3) / steps);

        if (part.HasConstantGrids() && part.GetConstantGrids().distanceField) {
            const openvdb::FloatGrid& partDistance = *part.GetConstantGrids().distanceField;
            auto distanceCopy = CopyTreeWithOffsetInIndexSpace(
                partDistance.tree(), part.IndexSpaceOffset(position, sdfVoxelSize));
            if (handle.IsCanceled()) return handle.Canceled();
            // The union takes the smaller distance per voxel into the assembly's field, then
            // prunes it.
            openvdb::tools::csgUnion(distanceTree, *distanceCopy, true, false);
            if (handle.IsCanceled()) return handle.Canceled();
        }
        handle.Progress(static_cast<float>(4 * i + 4) / steps);

        // The release comes after both stages, so a cancel in mid-part leaves that part's grids in
        // place.
        if (!component.imported) component.voxelGrids.reset();
    }

    // The offset is stored only after all parts; a canceled run never sets it.
    grids.SetLocalSpaceOffset(assemblyOffset);
    openvdb::tools::prune(labelTree, std::uint8_t{0}, true, 1);
    if (handle.IsCanceled()) return handle.Canceled();
    // Histogram and metadata are refreshed after the final prune, so they describe the combined
    // tree.
    target.labelGrid->UpdateHistogram();
    if (handle.IsCanceled()) return handle.Canceled();
    UpdateActiveVoxelMeta(*target.labelGrid);
    return handle.Completed();
}

}  // namespace Voxelization
