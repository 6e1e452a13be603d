/*
 * Checks that a node map superseded by a commit is destroyed on the DeferredRelease thread, and
 * only once the last snapshot sharing it is gone. Also checks that Shutdown destroys queued maps
 * before it returns and destroys later ones on the caller's thread. A Sentinel component reports,
 * through a promise, the thread that destroyed it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "scenegraph/DeferredRelease.h"
#include "scenegraph/MasterSceneGraph.h"
#include "scenegraph/tests/TestComponents.h"

using SceneGraph::DeferredRelease;
using SceneGraph::MasterSceneGraph;
using SceneGraph::Node;
using SceneGraph::NodeId;
using SceneGraph::NodeMap;
using SceneGraphTest::Sentinel;

namespace {

// A one-node map whose node carries a sentinel reporting the thread that destroyed it.
std::shared_ptr<const NodeMap> mapWithSentinel(std::promise<std::thread::id>& destroyedOn) {
    Node node;
    // The promise is captured by reference, so it has to outlive the returned map.
    node.SetComponent(Sentinel{}).onDestroy = [&destroyedOn] {
        destroyedOn.set_value(std::this_thread::get_id());
    };
    auto map = std::make_shared<NodeMap>();
    NodeId id = node.Id();
    map->emplace(id, std::make_shared<Node>(std::move(node)));
    return map;
}

}  // namespace

TEST(DeferredRelease, SupersededMapsAreDestroyedOnTheReleaseThread) {
    MasterSceneGraph master;
    std::promise<std::thread::id> destroyedOn;
    NodeId id;
    {
        auto edit = master.Edit();
        Node node;
        id = node.Id();
        edit.AddNode(std::move(node)).SetComponent(Sentinel{}).onDestroy = [&destroyedOn] {
            destroyedOn.set_value(std::this_thread::get_id());
        };
        master.Commit(edit);
    }
    auto kept = master.Read();  // still shares the map that holds the node
    {
        auto edit = master.Edit();
        edit.DeleteNode(id);
        master.Commit(edit);  // the returned snapshot is dropped at once
    }
    auto future = destroyedOn.get_future();
    // While kept still shares the old map, the sentinel must not fire; the 200 ms wait only gives
    // an early release time to show up.
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Reassigning kept drops the last reference to the old map, and the test then expects it to be
    // destroyed on the release thread.
    kept = master.Read();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::thread::id thread = future.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(thread, DeferredRelease::Instance().ThreadId());
}

TEST(DeferredRelease, ShutdownDropsPendingEntriesAndLaterOnesInline) {
    std::promise<std::thread::id> first;
    std::promise<std::thread::id> second;
    std::promise<std::thread::id> late;
    {
        DeferredRelease release;
        // A null entry is accepted alongside real maps.
        release.Enqueue(nullptr);
        release.Enqueue(mapWithSentinel(first));
        release.Enqueue(mapWithSentinel(second));
        release.Shutdown();
        // A zero wait checks that both maps were destroyed by the time Shutdown returned.
        EXPECT_EQ(first.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
        // After Shutdown, Enqueue is expected to destroy the map on the calling thread.
        release.Enqueue(mapWithSentinel(late));
        auto lateFuture = late.get_future();
        ASSERT_EQ(lateFuture.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(lateFuture.get(), std::this_thread::get_id());
    }
}

TEST(DeferredRelease, ShutdownWithAnEmptyQueueEnds) {
    DeferredRelease release;
    release.Shutdown();
    // A second Shutdown is expected to return as well.
    release.Shutdown();
    SUCCEED();
}
