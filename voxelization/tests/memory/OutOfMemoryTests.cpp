// Steps of the pipeline that run out of memory. This executable replaces the global operator new
// and delete with a heap limit: an allocation that would take the bytes held since the limit was
// set beyond it fails, and so does every later one but the smallest until 64 KiB have been freed
// again, as in a process that has run out of memory (the sanitizer's allocator never fails that
// way). A step that runs out must end its job failed with a text naming the step, free what it
// held without allocating on the way out, and leave the process and the object's grids as they
// were. Like the library's own operator new, a failing allocation calls the new-handler first.
#include <gtest/gtest.h>
#include <malloc.h>
#include <openvdb/tools/LevelSetUtil.h>
#include <openvdb/tools/MeshToVolume.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/Job.h"
#include "base/MemoryReserve.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/MaterialMixtureHalftoner.h"
#include "voxelization/SlicingSettings.h"
#include "voxelization/SubJobEnd.h"
#include "voxelization/TraySlicingJob.h"
#include "voxelization/VoxelGrids.h"
#include "voxelization/WrapSupportJob.h"
#include "voxelization/tests/SlicingScene.h"

namespace {

std::atomic<bool> limitOn{false};
std::atomic<std::int64_t> limitBytes{0};
// Bytes allocated minus bytes freed since the limit was set, and the most of it so far.
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak{0};
// After a failure: out of memory until this much has been freed, but for blocks of at most
// SmallBlock bytes (a message, a log line).
constexpr std::int64_t Recovery = 64 << 10;
constexpr std::size_t SmallBlock = 256;
std::atomic<bool> exhausted{false};
std::atomic<std::int64_t> freedSinceFailure{0};
std::atomic<std::uint64_t> failures{0};

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (limitOn.load(std::memory_order_relaxed)) {
        const bool small = size <= SmallBlock;
        if (exhausted.load() && freedSinceFailure.load() < Recovery) {
            if (!small) {
                failures.fetch_add(1);
                return nullptr;
            }
        } else {
            exhausted.store(false);
        }
        if (!small && held.load() + std::int64_t(size) > limitBytes.load()) {
            freedSinceFailure.store(0);
            exhausted.store(true);
            failures.fetch_add(1);
            return nullptr;
        }
    }
    if (size == 0) size = 1;
    void* block =
        alignment > alignof(std::max_align_t)
            ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
            : std::malloc(size);
    if (block != nullptr && limitOn.load(std::memory_order_relaxed)) {
        const std::int64_t now = held.fetch_add(std::int64_t(malloc_usable_size(block))) +
                                 std::int64_t(malloc_usable_size(block));
        std::int64_t before = peak.load(std::memory_order_relaxed);
        while (now > before && !peak.compare_exchange_weak(before, now)) {
        }
    }
    return block;
}

void release(void* block) noexcept {
    if (block == nullptr) return;
    if (limitOn.load(std::memory_order_relaxed)) {
        const auto size = std::int64_t(malloc_usable_size(block));
        held.fetch_sub(size);
        freedSinceFailure.fetch_add(size);
    }
    std::free(block);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    for (;;) {
        if (void* block = allocate(size, alignment)) return block;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

// The heap limit for one scope; Unlimited only measures the peak. The process's reserve is
// taken first, outside the limit, as it is while memory is plentiful.
class HeapLimit {
public:
    explicit HeapLimit(std::int64_t bytes) {
        Base::TakeMemoryReserve();
        held = 0;
        peak = 0;
        failures = 0;
        exhausted = false;
        freedSinceFailure = 0;
        limitBytes = bytes;
        limitOn = true;
    }
    ~HeapLimit() { limitOn = false; }
    HeapLimit(const HeapLimit&) = delete;
    HeapLimit& operator=(const HeapLimit&) = delete;
};

}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, std::size_t(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, std::size_t(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, std::size_t(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, std::size_t(alignment));
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release(block);
}

// The volume library's root node creates a child before it makes room for it in its table; when
// that room cannot be allocated the child is lost. Its isovalue-crossing mask holds the leaf it
// fills by a plain pointer, lost when adding that leaf to the mask's tree fails. Nothing outside
// the library can free either, nor what a copy of a tree had made when an allocation in it fails.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:RootNode<*>::setValueAndCache\n"
           "leak:RootNode<*>::touchLeafAndCache\n"
           "leak:RootNode<*>::addLeaf\n"
           "leak:MaskIsovalueCrossingVoxels\n"
           "leak:RootNode<*>::operator=\n"
           "leak:InternalNode<*>::DeepCopy\n";
}

namespace {

using Eigen::Vector3f;
using openvdb::Coord;
using openvdb::CoordBBox;
using Voxelization::LabelGrid;

constexpr std::int64_t Unlimited = std::int64_t(1) << 50;

// Limits below what a step needs: fractions of its peak, which varies from run to run with the
// number of the parallel loops' bodies, but never below what the work before the step takes.
constexpr double Shares[] = {0.1, 0.25};

std::int64_t limitOf(std::int64_t peak, double share) {
    return std::max<std::int64_t>(std::int64_t(double(peak) * share), std::int64_t(1) << 20);
}

// A table: a plate of 80 x 60 voxels, 2 thick, whose top is layer 101, on a post of 4 x 4 voxels
// from layer 0; the support step fills the 80 x 60 x 100 voxels under the plate.
std::shared_ptr<Voxelization::VoxelGrids> table() {
    const Materials::MaterialList materials = SlicingTest::printerMaterials().materials;
    auto labels =
        LabelGrid::create(Voxelization::AirLabel, openvdb::Vec3d(0.25, 0.25, 0.25), materials);
    labels->tree().fill(CoordBBox(Coord(0, 0, 100), Coord(79, 59, 101)), 0, true);
    labels->tree().fill(CoordBBox(Coord(38, 28, 0), Coord(41, 31, 99)), 1, true);
    labels->tree().voxelizeActiveTiles();
    auto grids = std::make_shared<Voxelization::VoxelGrids>();
    grids->CreateNewVersionedGrids().labelGrid = labels;
    auto constant = std::make_shared<Voxelization::ConstantGrids>();
    constant->distanceField = openvdb::FloatGrid::create(1.0f);
    constant->distanceField->setTransform(labels->transform().copy());
    grids->SetConstantGrids(constant);
    grids->SetWrapSupportGrid(LabelGrid::create(*labels, LabelGrid::TagShareTransform()));
    return grids;
}

struct Outcome {
    Base::JobStatus status = Base::JobStatus::NotStarted;
    std::string message;
    std::uint64_t failures = 0;
    std::int64_t peak = 0;
};

// Runs the job with the heap bounded by limit.
Outcome runWithin(Base::Job& job, std::int64_t limit) {
    Outcome outcome;
    {
        HeapLimit heap(limit);
        job.Run();
        outcome.failures = failures;
        outcome.peak = peak;
    }
    outcome.status = job.GetStatus();
    outcome.message = job.GetMessage();
    return outcome;
}

// Support below the table (no shell) under a limit, as the slicing job runs it for an object,
// which names the object before the step's text.
Outcome supportBelow(Voxelization::VoxelGrids& grids, std::int64_t limit) {
    const Voxelization::WrappingSettings wrapping{0.0f, 0.0f};
    const Voxelization::SupportSettings support{1, 0};
    Base::Job job(
        [&](Base::JobHandle handle) {
            try {
                return Voxelization::WrapSupportJob(handle, wrapping, support, grids);
            } catch (const std::bad_alloc& error) {
                return handle.Failed(std::string("Wrapping of table failed. ") + error.what());
            }
        },
        nullptr, nullptr, nullptr, Base::JobType::WrappingAndSupport);
    return runWithin(job, limit);
}

class OutOfMemoryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Voxelization::Init(); }
};

TEST_F(OutOfMemoryTest, SupportStepThatRunsOutFailsNamingTheStepAndKeepsTheObjectsGrids) {
    auto grids = table();
    const Outcome full = supportBelow(*grids, Unlimited);
    ASSERT_EQ(full.status, Base::JobStatus::Completed);
    const std::uint64_t supportVoxels = grids->GetWrapSupportGrid()->activeVoxelCount();
    ASSERT_EQ(supportVoxels, 80u * 60u * 100u - 4u * 4u * 100u);

    for (const double share : Shares) {
        SCOPED_TRACE(share);
        auto object = table();
        const LabelGrid* before = object->GetWrapSupportGrid().get();
        const Outcome run = supportBelow(*object, limitOf(full.peak, share));
        EXPECT_GT(run.failures, 0u);
        EXPECT_EQ(run.status, Base::JobStatus::Failed);
        EXPECT_EQ(run.message,
                  "Wrapping of table failed. The memory ran out while generating the support "
                  "below the object.");
        EXPECT_EQ(object->GetWrapSupportGrid().get(), before);
        EXPECT_EQ(object->GetWrapSupportGrid()->activeVoxelCount(), 0u);
    }

    // The process goes on: the same step completes again, with the same support.
    auto again = table();
    ASSERT_EQ(supportBelow(*again, Unlimited).status, Base::JobStatus::Completed);
    EXPECT_EQ(again->GetWrapSupportGrid()->activeVoxelCount(), supportVoxels);
}

struct TraySlice : Outcome {
    bool edit = false;
};

TraySlice sliceTray(const SceneGraph::ImmutableSceneGraph& scene,
                    const Voxelization::SlicingSettings& settings, std::int64_t limit) {
    TraySlice result;
    Voxelization::TraySlicingJob tray(scene, settings);
    {
        Base::Job job([&](Base::JobHandle handle) { return tray.Run(handle); }, nullptr, nullptr,
                      nullptr, Base::JobType::SliceTray);
        static_cast<Outcome&>(result) = runWithin(job, limit);
    }
    result.edit = tray.GetSceneGraph() != nullptr;
    return result;
}

TEST_F(OutOfMemoryTest, SlicingThatRunsOutFailsNamingTheModelAndTheStep) {
    SceneGraph::MasterSceneGraph master;
    {
        auto edit = master.Edit();
        SlicingTest::addRootModel(edit, "Cube", Vector3f(10, 10, 5), Vector3f(10, 10, 10));
        master.Commit(edit);
    }
    const SceneGraph::ImmutableSceneGraph scene = master.Read();
    const Voxelization::SlicingSettings settings = SlicingTest::coarseSettings(0.25f);

    const TraySlice full = sliceTray(scene, settings, Unlimited);
    ASSERT_EQ(full.status, Base::JobStatus::Completed) << full.message;
    ASSERT_TRUE(full.edit);

    const std::string lead = "Slicing of Cube failed. The memory ran out while ";
    for (const double share : Shares) {
        SCOPED_TRACE(share);
        const TraySlice run = sliceTray(scene, settings, limitOf(full.peak, share));
        EXPECT_GT(run.failures, 0u);
        EXPECT_EQ(run.status, Base::JobStatus::Failed);
        EXPECT_EQ(run.message.substr(0, lead.size()), lead) << run.message;
        EXPECT_FALSE(run.edit);
    }

    const TraySlice again = sliceTray(scene, settings, Unlimited);
    EXPECT_EQ(again.status, Base::JobStatus::Completed) << again.message;
}

// Halftoning with an elephant foot starts by gathering the distance field's surface with the
// volume library's own tools, whose loops build and drop trees of their own.
class FirstMaterial : public Component::ValueSampler<Eigen::VectorXd> {
public:
    Eigen::VectorXd Sample(const Eigen::Vector3f&) const override {
        Eigen::VectorXd ratios = Eigen::VectorXd::Zero(4);
        ratios[0] = 1.0;
        return ratios;
    }
};

constexpr double FootVoxel = 0.05;

// The level set of a 10 x 10 x 2 mm block, three voxels to each side of its surface.
openvdb::FloatGrid::Ptr blockField() {
    const auto transform = openvdb::math::Transform::createLinearTransform(FootVoxel);
    return openvdb::tools::createLevelSetBox<openvdb::FloatGrid>(
        openvdb::BBoxd(openvdb::Vec3d(0, 0, 0), openvdb::Vec3d(10, 10, 2)), *transform, 3.0);
}

// A grid that an object held before a step: the step must leave it in place.
LabelGrid::Ptr emptyLabels() {
    return LabelGrid::create(Voxelization::AirLabel, openvdb::Vec3d(FootVoxel),
                             SlicingTest::printerMaterials().materials);
}

Outcome halftoneWithFoot(const openvdb::FloatGrid::Ptr& field, const openvdb::BoolGrid::Ptr& inside,
                         LabelGrid::Ptr& target, std::int64_t limit) {
    Materials::MaterialConfig config = SlicingTest::printerMaterials();
    config.elephantFoot = {1.0f, 0.5f, 1.0f};
    Voxelization::MaterialMixtureHalftoner halftoner(
        field, inside, Vector3f::Constant(float(FootVoxel)), Base::PCGSeed{1, 2}, config,
        std::make_shared<FirstMaterial>(), &target);
    Base::Job job(Voxelization::FailOnOutOfMemory(
                      [&](Base::JobHandle handle) { return halftoner.Run(handle); },
                      Voxelization::HalftoningOutOfMemoryText),
                  nullptr, nullptr, nullptr, Base::JobType::Halftoning);
    return runWithin(job, limit);
}

TEST_F(OutOfMemoryTest, RunningOutInsideTheVolumeLibrarysToolsFailsTheStep) {
    const openvdb::FloatGrid::Ptr field = blockField();
    const openvdb::BoolGrid::Ptr inside = openvdb::tools::sdfInteriorMask(*field, 0.0f);
    // The surface tool alone; before it the step allocates only a few hundred bytes, so limits
    // below its peak make the first failure one of the tool's.
    std::int64_t toolPeak = 0;
    {
        HeapLimit heap(Unlimited);
        openvdb::tools::extractIsosurfaceMask(*field, 0.0f);
        toolPeak = peak;
    }
    ASSERT_GT(toolPeak, std::int64_t(1) << 20);

    LabelGrid::Ptr whole;
    const Outcome full = halftoneWithFoot(field, inside, whole, Unlimited);
    ASSERT_EQ(full.status, Base::JobStatus::Completed) << full.message;
    ASSERT_NE(whole, nullptr);
    const std::uint64_t labelled = whole->activeVoxelCount();

    for (const double share : {0.2, 0.5, 0.8}) {
        SCOPED_TRACE(share);
        const LabelGrid::Ptr previous = emptyLabels();
        LabelGrid::Ptr target = previous;
        const Outcome run = halftoneWithFoot(field, inside, target, limitOf(toolPeak, share));
        EXPECT_GT(run.failures, 0u);
        EXPECT_EQ(run.status, Base::JobStatus::Failed);
        EXPECT_EQ(run.message, Voxelization::HalftoningOutOfMemoryText);
        EXPECT_EQ(target, previous);
    }

    LabelGrid::Ptr again;
    ASSERT_EQ(halftoneWithFoot(field, inside, again, Unlimited).status, Base::JobStatus::Completed);
    EXPECT_EQ(again->activeVoxelCount(), labelled);
}

// Runs the work inside a task whose group is canceled: each loop the work starts returns at once,
// as one does that the task library canceled because it could not allocate the exception it
// was to carry out of the loop.
void inCanceledGroup(const std::function<void()>& work) {
    tbb::task_group_context group;
    tbb::parallel_for(
        tbb::blocked_range<int>(0, 1),
        [&](const tbb::blocked_range<int>&) {
            group.cancel_group_execution();
            work();
        },
        tbb::simple_partitioner(), group);
}

TEST_F(OutOfMemoryTest, LoopCanceledByTheTaskLibraryFailsTheStepInsteadOfCompletingIt) {
    struct Case {
        const char* step;
        std::function<Outcome()> run;
        std::string message;
        std::function<bool()> unchanged;
    };
    const openvdb::FloatGrid::Ptr field = blockField();
    const openvdb::BoolGrid::Ptr inside = openvdb::tools::sdfInteriorMask(*field, 0.0f);
    const LabelGrid::Ptr previous = emptyLabels();
    LabelGrid::Ptr target = previous;
    // Only a step whose loops all take the job's own context can be run this way: where the
    // volume library's loops inside a step return early, the trees they build are left
    // incomplete, which in a real run goes with a counted allocation failure.
    const Case cases[] = {
        {"halftoning", [&] { return halftoneWithFoot(field, inside, target, Unlimited); },
         Voxelization::HalftoningOutOfMemoryText, [&] { return target == previous; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        Outcome run;
        inCanceledGroup([&] { run = c.run(); });
        EXPECT_EQ(run.status, Base::JobStatus::Failed);
        EXPECT_EQ(run.message, c.message);
        EXPECT_TRUE(c.unchanged());
    }
}

}  // namespace
