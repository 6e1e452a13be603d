// How much support below fills, counted on an object's triangles before anything is sliced, for
// the tray's memory check. A map of the object's footprint in columns one leaf of the grids wide
// holds the highest point of the surface over each column, the heights where the column's centre
// line enters and leaves the solid and those where the surface meets the column anywhere. Support
// fills a column from its highest point (raised and widened by the shell wrapped around the
// object first) down to the common bottom level, except inside the solid where the surface meets
// the column nowhere: counted in the leaves of the grids that support below writes.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <functional>

namespace Voxelization {

struct SupportColumnsSetup {
    // Print voxel size (mm).
    Eigen::Vector3d voxelSize = Eigen::Vector3d::Ones();
    // Voxels along each edge of a leaf.
    int leafDim = 8;
    // The shell wrapped around the object before: its thickness, and how far it reaches under the
    // object (mm; 0 without a shell).
    double shellMM = 0.0;
    double shellBelowMM = 0.0;
    // Layers below the object's lowest voxel that support reaches.
    std::int32_t additionalLayers = 0;
};

struct SupportLeaves {
    // Leaves that hold at least one support voxel.
    double filled = 0.0;
    // Of those, the leaves only partly filled (along the solid, at the rim of the footprint, at the
    // top and the bottom of each column), which pruning leaves as they are.
    double partial = 0.0;
    // Extent of the region support fills, in voxels.
    Eigen::Vector3d regionVoxels = Eigen::Vector3d::Zero();
};

using TriangleSink =
    std::function<void(const Eigen::Vector3d&, const Eigen::Vector3d&, const Eigen::Vector3d&)>;
// Hands every triangle of the object (corners in mm, world space) to the sink; called twice.
using TriangleSource = std::function<void(const TriangleSink&)>;

// An upper bound, by a few leaves per column, of the leaves support below fills under the object
// made of these triangles. Bounded work and memory whatever the triangles: a footprint of too many
// columns, or triangles too many or too large for them, are counted on wider columns, and a column
// crossing the surface too often, or whose inside the surface leaves in doubt (a hole, a stray
// sheet), is counted as if it held no solid under its highest point.
SupportLeaves CountSupportLeaves(const SupportColumnsSetup& setup, const TriangleSource& triangles);

}  // namespace Voxelization
