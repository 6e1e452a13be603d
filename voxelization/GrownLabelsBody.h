// The common part of the parallel bodies that grow an object's labels outwards (the clear and
// support shell, the support below it). Each body writes only a mask of the voxels it added and a
// label grid of its own: a split body starts with empty grids sharing the transforms, a join
// merges the right body's grids into the left one's, and the caller merges the first body's grids
// into the object's after the loop. A body that runs out of memory tells the progress counter and
// stops; the caller raises the failure after the loop.
#pragma once

#include "voxelization/GridTypes.h"
#include <tbb/blocked_range.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "base/PCGRandom.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/ProgressCounter.h"
#include "voxelization/TreeRelease.h"

namespace Voxelization {

class GrownLabelsBody {
public:
    void join(GrownLabelsBody& right) {
        if (tbb::is_current_task_group_canceling()) return;
        try {
            newVoxels->tree().merge(right.newVoxels->tree(), openvdb::MERGE_ACTIVE_STATES);
            labels->merge(*right.labels, openvdb::MERGE_ACTIVE_STATES);
        } catch (const std::bad_alloc&) {
            counter->NoteOutOfMemory();
        }
    }

    openvdb::BoolGrid& NewVoxels() { return *newVoxels; }
    LabelGrid& Labels() { return *labels; }

protected:
    GrownLabelsBody(ProgressCounter* counter, openvdb::BoolGrid::Ptr newVoxels,
                    std::shared_ptr<LabelGrid> labels)
        : counter(counter),
          newVoxels(std::move(newVoxels)),
          labels(std::move(labels)),
          newVoxelAccessor(this->newVoxels->getAccessor()),
          labelAccessor(this->labels->getAccessor()) {}

    GrownLabelsBody(GrownLabelsBody& other, tbb::split)
        : counter(other.counter),
          newVoxels(openvdb::BoolGrid::create(other.newVoxels->background())),
          labels(LabelGrid::create(*other.labels, LabelGrid::TagShareTransform())),
          newVoxelAccessor(newVoxels->getAccessor()),
          labelAccessor(labels->getAccessor()) {
        newVoxels->setTransform(other.newVoxels->transformPtr());
    }

    // Split bodies go inside the loop's tasks, also when it was canceled or ran out of memory:
    // the mask is released without allocating (see TreeRelease.h); the label grid frees itself.
    ~GrownLabelsBody() { ReleaseIfLast(newVoxels); }

    // The seed of one call's draws among several support materials. Not reproducible between
    // runs (thread slot and body address); nothing relies on the draws.
    Base::PCGSeed callSeed(int first, int second) const {
        const auto slot = static_cast<std::uint32_t>(tbb::this_task_arena::current_thread_index());
        const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this));
        return Base::PCGSeed{(std::uint64_t{slot} << 32) | static_cast<std::uint32_t>(first),
                             (std::uint64_t{static_cast<std::uint32_t>(second)} << 32) | address};
    }

    // Runs one call's work; when it cannot allocate, the loop stops (see ProgressCounter).
    template <class Work>
    void guarded(Work&& work) {
        try {
            work();
        } catch (const std::bad_alloc&) {
            counter->NoteOutOfMemory();
        }
    }

    // Marks a voxel as grown with the given label.
    void grow(const openvdb::Coord& xyz, std::uint8_t label) {
        labelAccessor.setValueOn(xyz, label);
        newVoxelAccessor.setValueOn(xyz, true);
    }

    ProgressCounter* counter;

private:
    openvdb::BoolGrid::Ptr newVoxels;
    std::shared_ptr<LabelGrid> labels;
    openvdb::BoolGrid::Accessor newVoxelAccessor;
    LabelGrid::Accessor labelAccessor;
};

}  // namespace Voxelization
