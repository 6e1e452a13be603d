/*
 * Tests edits and commits against a master: adding, deleting, moving and duplicating nodes, the
 * messages of refused operations, and how a commit merges an edit onto commits made after its
 * snapshot, including four threads committing at once. Most tests start from Tree, a committed
 * tree of seven nodes. They compare the child lists, labels and versions of the snapshot read
 * after committing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "scenegraph/MasterSceneGraph.h"
#include "scenegraph/tests/TestComponents.h"

using SceneGraph::ImmutableSceneGraph;
using SceneGraph::InvalidOperationException;
using SceneGraph::MasterSceneGraph;
using SceneGraph::MutableSceneGraph;
using SceneGraph::Node;
using SceneGraph::NodeId;
using SceneGraphTest::Counter;
using SceneGraphTest::Label;
using SceneGraphTest::Links;

namespace {

NodeId add(MutableSceneGraph& edit, NodeId parent, const std::string& text = "") {
    Node node;
    // Each added node carries a Label, so tests can compare nodes and their copies by text.
    node.EditComponent<Label>().text = text;
    return edit.AddNode(std::move(node), parent).Id();
}

std::vector<NodeId> childrenOf(const ImmutableSceneGraph& snapshot, NodeId id) {
    return snapshot.NodeById(id)->Children();
}

std::string labelOf(const ImmutableSceneGraph& snapshot, NodeId id) {
    return snapshot.NodeById(id)->GetComponent<Label>()->text;
}

template <class Function>
void expectThrowsWith(Function function, const std::string& message) {
    // Only InvalidOperationException is caught; a call that returns records a failure, and any
    // other exception leaves the test.
    try {
        function();
        ADD_FAILURE() << "expected: " << message;
    } catch (const InvalidOperationException& error) {
        EXPECT_EQ(std::string(error.what()), message);
    }
}

// A committed tree: root -> a (-> a1 -> a11, a2), b, c.
struct Tree {
    MasterSceneGraph master;
    NodeId root, a, a1, a11, a2, b, c;
    // The root plus six nodes, seven in all, committed in one edit.
    Tree() {
        auto edit = master.Edit();
        root = edit.RootId();
        a = add(edit, root, "a");
        a1 = add(edit, a, "a1");
        a11 = add(edit, a1, "a11");
        a2 = add(edit, a, "a2");
        b = add(edit, root, "b");
        c = add(edit, root, "c");
        master.Commit(edit);
    }
};

}  // namespace

TEST(SceneGraph, NewMasterHoldsOnlyItsRoot) {
    MasterSceneGraph master;
    auto snapshot = master.Read();
    // A new master holds just its root, at version 0 and with no components.
    EXPECT_EQ(snapshot.NodeCount(), 1u);
    EXPECT_EQ(snapshot.Version(), 0u);
    ASSERT_NE(snapshot.NodeById(snapshot.RootId()), nullptr);
    EXPECT_EQ(snapshot.NodeById(snapshot.RootId())->ComponentCount(), 0u);
    EXPECT_EQ(snapshot.NodeById(12345678), nullptr);
}

TEST(SceneGraph, CommitReturnsThePreviousStateAndReadShowsTheNewOne) {
    MasterSceneGraph master;
    auto edit = master.Edit();
    NodeId id = add(edit, edit.RootId(), "x");
    // Commit returns the version 0 snapshot, which never sees the new node.
    auto previous = master.Commit(edit);
    EXPECT_EQ(previous.Version(), 0u);
    EXPECT_EQ(previous.NodeById(id), nullptr);
    auto current = master.Read();
    EXPECT_EQ(current.Version(), 1u);
    EXPECT_EQ(labelOf(current, id), "x");
    EXPECT_EQ(current.NodeById(id)->Version(), 0u);  // added nodes keep version 0
    // The root was copied from version 0 for the addChild and ends at version 1.
    EXPECT_EQ(current.NodeById(current.RootId())->Version(), 1u);
}

TEST(SceneGraph, MisuseIsRefusedWithItsMessage) {
    Tree tree;
    MasterSceneGraph other;
    auto edit = tree.master.Edit();
    // Deleting b first lets the later checks reach the deleted-node messages.
    edit.DeleteNode(tree.b);
    expectThrowsWith([&] { edit.EditNode(tree.b); }, "Attempting to edit deleted node");
    expectThrowsWith([&] { edit.EditNode(999999); }, "Attempting to edit non-existing node");
    expectThrowsWith([&] { edit.DeleteNode(tree.root); }, "Attempting to delete root node");
    expectThrowsWith([&] { edit.DeleteNode(tree.b); }, "Attempting to delete already deleted node");
    expectThrowsWith([&] { edit.DeleteNode(999999); }, "Attempting to delete non-existing node");

    Node fresh;
    NodeId freshId = fresh.Id();
    edit.AddNode(std::move(fresh));
    // A node cannot be added under an id that the edit already holds.
    expectThrowsWith(
        [&] {
            // Moving out of the private copy gives the new node freshId, while the edit still
            // holds a non-null entry for that id, so the add is refused as already edited.
            Node duplicate(std::move(edit.EditNode(freshId)));
            edit.AddNode(std::move(duplicate));
        },
        "Attempting to add already edited node");
    auto otherEdit = other.Edit();
    // An edit taken from another master carries a different root id.
    expectThrowsWith([&] { tree.master.Commit(otherEdit); },
                     "Commit to a SG with a different root id");
    expectThrowsWith([&] { edit.DuplicateNode(999999); },
                     "Attempting to duplicate non-existing node");
    expectThrowsWith([&] { edit.DuplicateNode(tree.b); }, "Attempting to duplicate deleted node");
}

TEST(SceneGraph, AddingACommittedIdIsRefusedEvenAfterDeletingIt) {
    Tree tree;
    auto snapshot = tree.master.Read();
    auto edit = snapshot.Edit();
    // Moving a committed node's copy out of the edit and adding it again names a committed id.
    edit.DeleteNode(tree.c);
    // A second edit from the same snapshot hands out a copy of c with c's committed id. The first
    // edit holds c as null, which passes the edited check, but the snapshot still has c.
    MutableSceneGraph second = snapshot.Edit();
    Node copy(std::move(second.EditNode(tree.c)));
    expectThrowsWith([&] { edit.AddNode(std::move(copy)); },
                     "Attempting to add already existing node");
}

TEST(SceneGraph, AFailedAddLeavesNoOrphan) {
    Tree tree;
    auto edit = tree.master.Edit();
    edit.DeleteNode(tree.b);
    Node underDeleted;
    NodeId orphan = underDeleted.Id();
    // AddNode makes the parent editable before storing the node, so both refused adds store
    // nothing.
    expectThrowsWith([&] { edit.AddNode(std::move(underDeleted), tree.b); },
                     "Attempting to edit deleted node");
    Node underMissing;
    expectThrowsWith([&] { edit.AddNode(std::move(underMissing), 999999); },
                     "Attempting to edit non-existing node");
    tree.master.Commit(edit);
    auto snapshot = tree.master.Read();
    EXPECT_EQ(snapshot.NodeById(orphan), nullptr);
    // Seven nodes less the deleted b leave six, and the refused node is not among them.
    EXPECT_EQ(snapshot.NodeCount(), 6u);
}

TEST(SceneGraph, DeleteNodeRemovesTheWholeSubtree) {
    Tree tree;
    auto edit = tree.master.Edit();
    edit.DeleteNode(tree.a);
    for (NodeId id : {tree.a, tree.a1, tree.a11, tree.a2}) {
        expectThrowsWith([&] { edit.EditNode(id); }, "Attempting to edit deleted node");
    }
    tree.master.Commit(edit);
    auto snapshot = tree.master.Read();
    // Deleting a also deletes a1, a11 and a2, leaving root, b and c: three nodes.
    EXPECT_EQ(snapshot.NodeCount(), 3u);
    EXPECT_EQ(childrenOf(snapshot, tree.root), (std::vector<NodeId>{tree.b, tree.c}));
}

TEST(SceneGraph, MoveNodeWithinOneParentUsesPositionsBeforeTheRemoval) {
    struct Case {
        int child;  // index into a, b, c
        std::uint64_t index;
        std::vector<int> expectedOrder;
        std::uint64_t expectedIndex;
    };
    // Traces against [a, b, c]: a (position 0) moved to 2 lands at 1, and moved to 3 lands at 2,
    // the end. c moved to 0 lands at 0. b moved to 1 or to 2 stays at 1, since 1 is not below 1
    // and 2 minus 1 is 1.
    const std::vector<Case> cases = {
        {0, 2, {1, 0, 2}, 1}, {0, 3, {1, 2, 0}, 2}, {2, 0, {2, 0, 1}, 0},
        {1, 1, {0, 1, 2}, 1}, {1, 2, {0, 1, 2}, 1},
    };
    for (const Case& test : cases) {
        Tree tree;
        const NodeId ids[] = {tree.a, tree.b, tree.c};
        auto edit = tree.master.Edit();
        EXPECT_EQ(edit.MoveNode(ids[test.child], tree.root, test.index), test.expectedIndex);
        tree.master.Commit(edit);
        std::vector<NodeId> expected;
        for (int i : test.expectedOrder) expected.push_back(ids[i]);
        EXPECT_EQ(childrenOf(tree.master.Read(), tree.root), expected)
            << "moving child " << test.child << " to " << test.index;
    }
}

TEST(SceneGraph, MoveNodeBetweenParentsKeepsTheIndexAndSetsTheParent) {
    Tree tree;
    auto edit = tree.master.Edit();
    // Across parents the index is taken as given: [a1, a2] with c inserted at 1 gives [a1, c, a2],
    // and the root loses c.
    EXPECT_EQ(edit.MoveNode(tree.c, tree.a, 1), 1u);
    tree.master.Commit(edit);
    auto snapshot = tree.master.Read();
    EXPECT_EQ(childrenOf(snapshot, tree.a), (std::vector<NodeId>{tree.a1, tree.c, tree.a2}));
    EXPECT_EQ(childrenOf(snapshot, tree.root), (std::vector<NodeId>{tree.a, tree.b}));
    EXPECT_EQ(snapshot.NodeById(tree.c)->Parent(), tree.a);
}

TEST(SceneGraph, MoveNodeRefusesCyclesAndPositionsPastTheEnd) {
    Tree tree;
    auto edit = tree.master.Edit();
    const std::string cycle = "Attempting to move node into its own subtree";
    // The ancestor walk starts at the new parent. So a under a is refused, as is a under a11
    // (through a1 to a), and the root under a, where the walk reaches the root.
    expectThrowsWith([&] { edit.MoveNode(tree.a, tree.a, 0); }, cycle);
    expectThrowsWith([&] { edit.MoveNode(tree.a, tree.a11, 0); }, cycle);
    expectThrowsWith([&] { edit.MoveNode(tree.root, tree.a, 0); }, cycle);
    const std::string pastEnd = "Attempting to move node beyond the end of the child list";
    // a has two children, so 3 is past the end; the root has three, so 4 is refused while 3 would
    // be accepted.
    expectThrowsWith([&] { edit.MoveNode(tree.b, tree.a, 3); }, pastEnd);
    expectThrowsWith([&] { edit.MoveNode(tree.b, tree.root, 4); }, pastEnd);
    // The refused moves change no child list or parent, as the checks after this commit show.
    tree.master.Commit(edit);
    auto snapshot = tree.master.Read();
    EXPECT_EQ(childrenOf(snapshot, tree.root), (std::vector<NodeId>{tree.a, tree.b, tree.c}));
    EXPECT_EQ(childrenOf(snapshot, tree.a), (std::vector<NodeId>{tree.a1, tree.a2}));
    EXPECT_EQ(snapshot.NodeById(tree.a)->Parent(), tree.root);
}

TEST(SceneGraph, DuplicateNodeCopiesTheSubtreeAndRemapsLinkedIds) {
    Tree tree;
    {
        auto edit = tree.master.Edit();
        // a links to its child a2 (inside the copied subtree) and to b (outside it).
        edit.EditNode(tree.a).EditComponent<Links>().ids = {tree.a2, tree.b};
        tree.master.Commit(edit);
    }
    auto snapshot = tree.master.Read();
    auto edit = snapshot.Edit();
    Node& copy = edit.DuplicateNode(tree.a);
    NodeId copyId = copy.Id();
    EXPECT_EQ(copy.Version(), 0u);
    tree.master.Commit(edit);
    auto after = tree.master.Read();

    // Four copies are added: of a, a1, a11 and a2.
    EXPECT_EQ(after.NodeCount(), snapshot.NodeCount() + 4);
    EXPECT_EQ(childrenOf(after, tree.root).back(), copyId);  // the root, not the source's parent
    const Node* copied = after.NodeById(copyId);
    ASSERT_EQ(copied->ChildrenCount(), 2u);
    // The copies keep the source's child order because the duplication pushes children onto its
    // stack in reverse.
    NodeId copyOfA1 = copied->Children()[0];
    NodeId copyOfA2 = copied->Children()[1];
    EXPECT_EQ(labelOf(after, copyOfA1), "a1");
    EXPECT_EQ(labelOf(after, copyOfA2), "a2");
    EXPECT_EQ(labelOf(after, childrenOf(after, copyOfA1).at(0)), "a11");
    EXPECT_EQ(after.NodeById(copyOfA1)->Parent(), copyId);
    // Plain components are shared, linked ids follow the copy.
    EXPECT_EQ(copied->GetComponent<Label>(), after.NodeById(tree.a)->GetComponent<Label>());
    // The link to a2 now names a2's copy, the link to b is unchanged, and the source's Links keeps
    // its old ids.
    EXPECT_EQ(copied->GetComponent<Links>()->ids, (std::vector<NodeId>{copyOfA2, tree.b}));
    EXPECT_EQ(after.NodeById(tree.a)->GetComponent<Links>()->ids,
              (std::vector<NodeId>{tree.a2, tree.b}));
}

TEST(SceneGraph, DuplicatingASubtreeIntoItselfCopiesItOnce) {
    for (bool intoChild : {false, true}) {
        Tree tree;
        auto edit = tree.master.Edit();
        NodeId target = intoChild ? tree.a1 : tree.a;
        // With a1 as the target, a1's private copy already lists the copy of a when a1 itself is
        // copied; the firstCopy check skips it, so four nodes are added in both runs.
        NodeId copyId = edit.DuplicateNode(tree.a, target).Id();
        tree.master.Commit(edit);
        auto snapshot = tree.master.Read();
        EXPECT_EQ(snapshot.NodeCount(), 7u + 4u) << "into child: " << intoChild;
        EXPECT_EQ(childrenOf(snapshot, target).back(), copyId);
        EXPECT_EQ(snapshot.NodeById(copyId)->Parent(), target);
    }
}

TEST(SceneGraph, EditsOfDifferentComponentsFromOneSnapshotBothLand) {
    Tree tree;
    auto snapshot = tree.master.Read();
    const std::uint32_t nodeVersion = snapshot.NodeById(tree.b)->Version();
    auto renaming = snapshot.Edit();
    auto counting = snapshot.Edit();
    renaming.EditNode(tree.b).EditComponent<Label>().text = "renamed";
    counting.EditNode(tree.b).EditComponent<Counter<0>>().value = 7;
    tree.master.Commit(renaming);
    // The second commit finds b already raised by the first. It replays its Counter<0> edit onto
    // the renamed node and raises b again, two versions above the snapshot.
    tree.master.Commit(counting);
    auto after = tree.master.Read();
    EXPECT_EQ(after.Version(), snapshot.Version() + 2);
    EXPECT_EQ(labelOf(after, tree.b), "renamed");
    EXPECT_EQ(after.NodeById(tree.b)->GetComponent<Counter<0>>()->value, 7);
    EXPECT_EQ(after.NodeById(tree.b)->Version(), nodeVersion + 2);
}

TEST(SceneGraph, RebaseMergesComponentsAndChildListsOfConcurrentEdits) {
    Tree tree;
    auto snapshot = tree.master.Read();
    auto first = snapshot.Edit();
    auto second = snapshot.Edit();
    NodeId x = add(first, tree.a, "x");
    first.EditNode(tree.a).EditComponent<Counter<1>>().value = 1;
    first.EditNode(tree.a).EditComponent<Label>().text = "first";
    NodeId y = add(second, tree.a, "y");
    NodeId z = add(second, tree.a, "z");
    second.EditNode(tree.a).RemoveComponent<Label>();
    tree.master.Commit(first);
    // first lands as it is: a becomes [a1, a2, x] with Counter<1> and the Label "first". second's
    // log for a then replays ChildAdded y, ChildAdded z and ComponentRemoved for Label, which
    // gives [a1, a2, x, y, z] with no Label.
    tree.master.Commit(second);
    auto after = tree.master.Read();
    EXPECT_EQ(childrenOf(after, tree.a), (std::vector<NodeId>{tree.a1, tree.a2, x, y, z}));
    EXPECT_TRUE(after.NodeById(tree.a)->HasComponent<Counter<1>>());  // only the newer side
    EXPECT_FALSE(after.NodeById(tree.a)->HasComponent<Label>());      // the removal wins
}

TEST(SceneGraph, RebaseKeepsChildListsValidWhenTheyNoLongerFit) {
    Tree tree;
    auto snapshot = tree.master.Read();
    // [a, b, c]: a moves to the end while another commit deletes b and c.
    auto moving = snapshot.Edit();
    // a sits at position 0, so index 3 lands at 2: [b, c, a].
    EXPECT_EQ(moving.MoveNode(tree.a, tree.root, 3), 2u);
    // a2 moves within a while another commit deletes it: its removal finds nothing.
    moving.MoveNode(tree.a2, tree.a, 0);
    auto deleting = snapshot.Edit();
    deleting.DeleteNode(tree.b);
    deleting.DeleteNode(tree.a2);
    tree.master.Commit(deleting);
    // After deleting commits, the root is [a, c] and a is [a1]. Replaying moving's root log
    // removes a and inserts it at 2, clamped to 1, giving [c, a]. On a, removing a2 finds nothing
    // and inserting it at 0 gives [a2, a1].
    tree.master.Commit(moving);
    auto after = tree.master.Read();
    EXPECT_EQ(childrenOf(after, tree.root), (std::vector<NodeId>{tree.c, tree.a}));
    // a2 was edited by the move, so it is put back, once.
    EXPECT_EQ(childrenOf(after, tree.a), (std::vector<NodeId>{tree.a2, tree.a1}));
}

TEST(SceneGraph, NodeMovedByBothSidesIsListedOnce) {
    Tree tree;
    auto snapshot = tree.master.Read();
    auto first = snapshot.Edit();
    auto second = snapshot.Edit();
    first.MoveNode(tree.a11, tree.root, 0);
    second.MoveNode(tree.a11, tree.root, 3);
    tree.master.Commit(first);
    // After first, the root is [a11, a, b, c] and a1 is empty. second's root log holds a
    // ChildInserted at 3; insertInto removes a11 and then inserts it at 3, giving [a, b, c, a11].
    // On a1, the logged removal finds nothing.
    tree.master.Commit(second);
    auto after = tree.master.Read();
    EXPECT_EQ(childrenOf(after, tree.root),
              (std::vector<NodeId>{tree.a, tree.b, tree.c, tree.a11}));
    EXPECT_TRUE(childrenOf(after, tree.a1).empty());
}

// Both cases expect the later commit to decide: an edit followed by a delete leaves b gone, and a
// delete followed by an edit brings b back with the edited label.
TEST(SceneGraph, DeletionAndEditOfOneNodeResolveByTheLaterCommit) {
    {
        Tree tree;
        auto snapshot = tree.master.Read();
        auto deleting = snapshot.Edit();
        auto editing = snapshot.Edit();
        deleting.DeleteNode(tree.b);
        editing.EditNode(tree.b).EditComponent<Label>().text = "edited";
        tree.master.Commit(editing);
        tree.master.Commit(deleting);
        EXPECT_EQ(tree.master.Read().NodeById(tree.b), nullptr);
    }
    {
        Tree tree;
        auto snapshot = tree.master.Read();
        auto deleting = snapshot.Edit();
        auto editing = snapshot.Edit();
        deleting.DeleteNode(tree.b);
        editing.EditNode(tree.b).EditComponent<Label>().text = "edited";
        tree.master.Commit(deleting);
        tree.master.Commit(editing);
        auto after = tree.master.Read();
        ASSERT_NE(after.NodeById(tree.b), nullptr);
        EXPECT_EQ(labelOf(after, tree.b), "edited");
    }
}

template <int Slot>
void incrementMany(MasterSceneGraph& master, NodeId shared, int commits, std::atomic<int>& ready) {
    // The counter holds each thread until all four have started, so their commits overlap and have
    // to be merged.
    ready.fetch_add(1);
    while (ready.load() < 4) std::this_thread::yield();
    for (int i = 0; i < commits; ++i) {
        auto edit = master.Edit();
        // Each thread edits only its own Counter slot on the shared node and adds one root child
        // per commit.
        edit.EditNode(shared).EditComponent<Counter<Slot>>().value += 1;
        add(edit, edit.RootId());
        master.Commit(edit);
    }
}

TEST(SceneGraph, ConcurrentCommitsOfDifferentComponentsAllLand) {
    MasterSceneGraph master;
    NodeId shared;
    {
        auto edit = master.Edit();
        shared = add(edit, edit.RootId(), "shared");
        master.Commit(edit);
    }
    constexpr int commits = 300;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] { incrementMany<0>(master, shared, commits, ready); });
    threads.emplace_back([&] { incrementMany<1>(master, shared, commits, ready); });
    threads.emplace_back([&] { incrementMany<2>(master, shared, commits, ready); });
    threads.emplace_back([&] { incrementMany<3>(master, shared, commits, ready); });
    for (auto& thread : threads) thread.join();

    auto after = master.Read();
    // 300 commits from each of four threads give version 1 + 1200 = 1201, root children 1 + 1200
    // (the shared node plus the added ones), and 2 + 1200 nodes counting the root.
    EXPECT_EQ(after.Version(), 1u + 4u * commits);
    const Node* node = after.NodeById(shared);
    EXPECT_EQ(node->GetComponent<Counter<0>>()->value, commits);
    EXPECT_EQ(node->GetComponent<Counter<1>>()->value, commits);
    EXPECT_EQ(node->GetComponent<Counter<2>>()->value, commits);
    EXPECT_EQ(node->GetComponent<Counter<3>>()->value, commits);
    EXPECT_EQ(node->GetComponent<Label>()->text, "shared");
    EXPECT_EQ(after.NodeById(after.RootId())->ChildrenCount(), 1u + 4u * commits);
    EXPECT_EQ(after.NodeCount(), 2u + 4u * commits);
}
