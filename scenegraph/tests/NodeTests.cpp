/*
 * Tests how Node issues ids and the copy-on-first-edit rules for components, using fresh nodes and
 * private copies taken from a master's edit.
 */
#include <gtest/gtest.h>

#include "scenegraph/MasterSceneGraph.h"
#include "scenegraph/Node.h"
#include "scenegraph/tests/TestComponents.h"

using SceneGraph::MasterSceneGraph;
using SceneGraph::Node;
using SceneGraph::NodeId;
using SceneGraphTest::Counter;
using SceneGraphTest::Label;

namespace {

NodeId commitLabelledNode(MasterSceneGraph& master, const std::string& text) {
    auto edit = master.Edit();
    Node node;
    // On a fresh node, EditComponent creates the Label, since none exists yet.
    node.EditComponent<Label>().text = text;
    NodeId id = node.Id();
    edit.AddNode(std::move(node));
    master.Commit(edit);
    return id;
}

}  // namespace

// The ids are consecutive because no other node is created between the two; the counter is shared
// by every thread.
TEST(Node, NodesCreatedInARowHaveConsecutiveIds) {
    Node first;
    Node second;
    EXPECT_EQ(second.Id(), first.Id() + 1);
    EXPECT_NE(first.Id(), 0u);
    EXPECT_EQ(first.Version(), 0u);
    EXPECT_EQ(first.Parent(), 0u);
}

TEST(Node, EditComponentClonesOnceAndLeavesTheSnapshotAlone) {
    MasterSceneGraph master;
    NodeId id = commitLabelledNode(master, "committed");
    auto snapshot = master.Read();
    const Label* committed = snapshot.NodeById(id)->GetComponent<Label>();

    auto edit = snapshot.Edit();
    Node& copy = edit.EditNode(id);
    EXPECT_TRUE(copy.Events().empty());
    // The private copy shares the committed component pointer until EditComponent is called.
    EXPECT_EQ(copy.GetComponent<Label>(), committed);  // shared until edited

    Label& first = copy.EditComponent<Label>();
    // The second call finds the type in editedComponents and returns the same clone without
    // logging again, so the log holds one event.
    Label& second = copy.EditComponent<Label>();
    EXPECT_EQ(&first, &second);
    EXPECT_NE(&first, committed);
    ASSERT_EQ(copy.Events().size(), 1u);
    EXPECT_EQ(copy.Events()[0].kind, Node::EventKind::ComponentEdited);
    EXPECT_EQ(first.text, "committed");  // the clone starts from the committed value
    first.text = "edited";
    EXPECT_EQ(committed->text, "committed");
}

TEST(Node, EditComponentCreatesADefaultComponentWhenMissing) {
    Node node;
    EXPECT_FALSE(node.HasComponent<Counter<0>>());
    EXPECT_EQ(node.EditComponent<Counter<0>>().value, 0);
    EXPECT_TRUE(node.HasComponent<Counter<0>>());
    EXPECT_EQ(node.ComponentCount(), 1u);
}

TEST(Node, RemoveComponentLogsOnlyWhatItChanged) {
    Node absent;
    // The component is absent and was never edited, so nothing is logged.
    absent.RemoveComponent<Label>();
    EXPECT_TRUE(absent.Events().empty());

    Node present;
    present.EditComponent<Label>();
    present.RemoveComponent<Label>();
    EXPECT_FALSE(present.HasComponent<Label>());
    ASSERT_EQ(present.Events().size(), 2u);
    EXPECT_EQ(present.Events()[1].kind, Node::EventKind::ComponentRemoved);
    // A second removal finds nothing and was not edited any more.
    present.RemoveComponent<Label>();
    EXPECT_EQ(present.Events().size(), 2u);
}

TEST(Node, SetComponentReplacesAndLogs) {
    Node node;
    Label& first = node.EditComponent<Label>();
    Label value;
    value.text = "set";
    // SetComponent always stores a new object and logs, even for a type already edited, which
    // gives two events.
    Label& second = node.SetComponent(std::move(value));
    EXPECT_NE(&first, &second);
    EXPECT_EQ(node.GetComponent<Label>()->text, "set");
    EXPECT_EQ(node.Events().size(), 2u);
}
