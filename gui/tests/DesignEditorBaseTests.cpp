/*
 * Tests the base class of design component editors: its default widget setup, and which of its
 * four hooks each owner call runs. The hooks are enable, disable, load and clear, and the calls
 * are SetNode, Reload, Enable and Disable; the outcome depends on the enabled flag and on whether
 * a node is set. A recording subclass logs every hook in order, and the fixture commits one model
 * node into a cleared scene for the editor to point at.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DesignTestSupport.h"
#include "gui/design/AbstractComponentWidget.h"

namespace {

// Records the hooks the base runs, in order.
class RecordingEditor : public Gui::AbstractComponentWidget {
public:
    // Hook log in call order. Load entries carry the node id, so a test can tell which node was
    // loaded.
    std::vector<std::string> calls;

protected:
    void EnableFields() override { calls.push_back("enable"); }
    void DisableFields() override { calls.push_back("disable"); }
    void LoadFromNode() override { calls.push_back("load " + std::to_string(NodeId())); }
    void ClearFields() override { calls.push_back("clear"); }
};

class EditorBaseTest : public testing::Test {
protected:
    // Commits one model under the root, so SetNode refers to a node that exists in the committed
    // scene.
    void SetUp() override {
        DesignTest::ClearScene();
        SceneGraph::MutableSceneGraph edit = DesignTest::Master().Edit();
        node = DesignTest::AddModel(edit, edit.RootId(), {"Part"});
        DesignTest::Master().Commit(edit);
    }
    SceneGraph::NodeId node = 0;
};

// A new editor has no node, is disabled and has empty info text. None of its hooks have run, so
// building it loads nothing.
TEST_F(EditorBaseTest, StartsWithoutNodeDisabledAndNamed) {
    QWidget owner;
    RecordingEditor editor;
    editor.setParent(&owner);
    EXPECT_EQ(editor.objectName(), QStringLiteral("AbstractComponentWidget"));
    EXPECT_EQ(editor.features(), QDockWidget::NoDockWidgetFeatures);
    EXPECT_FALSE(editor.isFloating());
    EXPECT_EQ(editor.focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(editor.sizePolicy().verticalPolicy(), QSizePolicy::Maximum);
    EXPECT_FALSE(editor.HasNode());
    EXPECT_FALSE(editor.IsEnabled());
    EXPECT_TRUE(editor.InfoText().isEmpty());
    EXPECT_TRUE(editor.calls.empty());
}

// Each case runs a sequence of owner calls on a fresh editor and names the hooks that must run.
TEST_F(EditorBaseTest, OwnerCallsRunTheirHooks) {
    // Each case runs on a fresh editor. Enable without a node only sets the flag, so a later Set
    // loads but runs no enable hook. SetNode(0) clears and keeps the flag, so the next Set loads
    // without a new enable. Setting the same node loads again, and a repeated Enable or Disable
    // runs its hook at most once.
    const std::string load = "load " + std::to_string(node);
    enum Call { Set, SetZero, Reload, Enable, Disable };
    struct Case {
        const char* name;
        std::vector<Call> sequence;
        std::vector<std::string> expected;
        bool enabledAfter;
    };
    const Case cases[] = {
        {"enable twice runs the hook once", {Set, Enable, Enable}, {load, "enable"}, true},
        {"disable while disabled runs nothing", {Disable}, {}, false},
        {"enable without node sets only the flag", {Enable, Set}, {load}, true},
        {"setting the same node loads again", {Set, Set}, {load, load}, false},
        {"set 0 keeps the enabled flag", {Set, Enable, SetZero, Set}, {load, "enable", "clear", load}, true},
        {"reload without node clears", {Reload}, {"clear"}, false},
        {"reload with node loads", {Set, Reload}, {load, load}, false},
        {"disable after enable", {Set, Enable, Disable, Disable}, {load, "enable", "disable"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh editor for each case keeps the flag and the node from carrying over between
        // cases.
        RecordingEditor editor;
        for (Call call : c.sequence) {
            switch (call) {
            case Set: editor.SetNode(node); break;
            case SetZero: editor.SetNode(0); break;
            case Reload: editor.Reload(); break;
            case Enable: editor.Enable(); break;
            case Disable: editor.Disable(); break;
            }
        }
        EXPECT_EQ(editor.calls, c.expected);
        EXPECT_EQ(editor.IsEnabled(), c.enabledAfter);
    }
}

// Once the node is deleted in the committed scene, Reload runs clear instead of load, and the
// editor drops the node.
TEST_F(EditorBaseTest, ANodeDeletedBehindTheEditorClearsInsteadOfLoading) {
    RecordingEditor editor;
    editor.SetNode(node);
    SceneGraph::MutableSceneGraph edit = DesignTest::Master().Edit();
    edit.DeleteNode(node);
    DesignTest::Master().Commit(edit);
    editor.Reload();
    EXPECT_EQ(editor.calls, (std::vector<std::string>{"load " + std::to_string(node), "clear"}));
    EXPECT_FALSE(editor.HasNode());
}

}  // namespace
