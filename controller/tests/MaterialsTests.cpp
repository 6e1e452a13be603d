// Colour tables, the colour-to-ratio conversion, and material ratios following the materials of
// the active profile.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "components/ValueComponent.h"
#include "controller/Controller.h"
#include "controller/MaterialRatios.h"
#include "controller/tests/ControllerTestSupport.h"
#include "scenegraph/MasterSceneGraph.h"

namespace {

using namespace ControllerTest;
using SceneGraph::MasterSceneGraph;

// File name of the colour table in the data folder, as the controller looks it up; SetUp writes it
// with 3 samples per axis.
constexpr const char* TableName = "a370d104-ae11-4a57-8f16-72f494b20322";
// Exact what() text of the std::runtime_error expected when the table file is missing or
// unreadable.
constexpr const char* Corrupted = "Required resource missing or installation is corrupted.";

Eigen::VectorXd Vector(std::vector<double> values) {
    // The Map only views values; returning it as a VectorXd copies the numbers into an owned
    // vector before values goes out of scope.
    return Eigen::Map<Eigen::VectorXd>(values.data(), Eigen::Index(values.size()));
}

class MaterialsTests : public ::testing::Test {
protected:
    // The table must exist before Initialize. The folders member is declared before the
    // controller, so it is built first and removed last.
    void SetUp() override {
        WriteColorTable(folders.data() / TableName, 3);
        controller.Initialize();
    }
    void TearDown() override { controller.Shutdown(); }

    // Setting the configuration on the active profile notifies the controller; the later tests
    // show this drops its loaded tables and changes the document's ratios.
    void useMaterials(const Materials::MaterialList& materials) {
        Materials::MaterialConfig config;
        config.materials = materials;
        controller.ActivePrinterProfile().SetMaterialConfig(config);
    }
    // A node with ratios in the controller's document.
    std::uint32_t addRatios(const Eigen::VectorXd& ratios) {
        // Adds a bare node under the root in one edit and commits it; the id is taken from the
        // edited node before the commit.
        MasterSceneGraph& master = controller.SceneGraph();
        auto edit = master.Edit();
        SceneGraph::Node& node = edit.AddNode(SceneGraph::Node(), edit.RootId());
        node.EditComponent<Component::MaterialRatiosComponent>().value = ratios;
        const std::uint32_t id = node.Id();
        master.Commit(edit);
        return id;
    }
    // Reads a fresh snapshot on each call, so it sees every commit made before it.
    Eigen::VectorXd ratiosOf(std::uint32_t id) {
        return controller.SceneGraph()
            .Read()
            .NodeById(id)
            ->GetComponent<Component::MaterialRatiosComponent>()
            ->value;
    }

    ProgramFolders folders;
    Controller::Controller controller;
};

TEST_F(MaterialsTests, ColoursBecomeTheTableValuesAtTheResinsPositions) {
    // The resins in another order among two other materials; one maker spelt in capitals.
    std::vector<Materials::Material> resins = TableResins();
    // The maker is written in capitals here, yet the table is still found, so the resin lookup
    // ignores letter case.
    resins[3].manufacturer = "PRUSA POLYMERS";
    useMaterials({MakeMaterial("Test", "Clear"), resins[4], resins[2], resins[0],
                  MakeMaterial("Test", "Support", true), resins[1], resins[3]});
    EXPECT_TRUE(controller.ColorTableAvailable().success);
    EXPECT_TRUE(controller.ColorTableAvailable().messages.empty());

    // Sample (i, j, k) holds (i, j, k, i + j + k, 100 + i) / 1000 in the order C, M, Y, K, W.
    const auto expect = [](int i, int j, int k) {
        // Seven entries in list order. Clear and Support get 0, White gets the fifth record value
        // (100 + i), Yellow gets k, Cyan i, Magenta j and Black the sum. For example, sample (2,
        // 0, 1) gives (0, 0.102, 0.001, 0.002, 0, 0, 0.003).
        return Vector(
            {0, (100 + i) / 1000.0, k / 1000.0, i / 1000.0, 0, j / 1000.0, (i + j + k) / 1000.0});
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Eigen::Vector3f colour;
        bool srgb;
        Eigen::VectorXd ratios;
    };
    // With 3 samples per axis, red picks i, green j and blue k. A channel of 1 gives index 2, 0.5
    // gives 1 and 0.2 gives 0; negatives and NaN give 0, and values above 1 give 2. An sRGB 0.5
    // falls below the middle once made linear, hence index 0, while sRGB white stays at the top.
    const Case cases[] = {
        {"linear", {1.0f, 0.0f, 0.5f}, false, expect(2, 0, 1)},
        {"clamped", {-3.0f, 7.0f, 0.2f}, false, expect(0, 2, 0)},
        {"NaN as 0", {nan, 1.0f, nan}, false, expect(0, 2, 0)},
        {"sRGB white", {1.0f, 1.0f, 1.0f}, true, expect(2, 2, 2)},
        {"sRGB mid grey is darker", {0.5f, 0.5f, 0.5f}, true, expect(0, 0, 0)},
        {"sRGB beyond the range", {-0.5f, 1.5f, 0.0f}, true, expect(0, 2, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Eigen::VectorXd ratios = c.srgb ? controller.MaterialRatiosFromSrgb(c.colour)
                                              : controller.MaterialRatiosFromLinearRgb(c.colour);
        EXPECT_TRUE(ratios.isApprox(c.ratios)) << ratios.transpose();
    }
}

TEST_F(MaterialsTests, WithoutAllFiveResinsThereIsNoTable) {
    // The single message expected, listing the one supported set: its maker and its five resin
    // names, in the row's order.
    const std::string message =
        "A color profile for the current material configuration could not be found. Supported "
        "options are:\nPrusa Polymers: Prusament Resin Model Bright Cyan, Prusament Resin Model "
        "Bright Magenta, Prusament Resin Model Bright Yellow, Prusament Resin Model Rich Black, "
        "Prusament Resin Model Alabaster White";
    std::vector<Materials::Material> four = TableResins();
    four.pop_back();
    std::vector<Materials::Material> fourAndMore = four;
    fourAndMore.push_back(MakeMaterial("Test", "Other"));
    // This name is a prefix of the white resin's name and does not count, so names must match
    // whole.
    fourAndMore.push_back(MakeMaterial("Prusa Polymers", "Prusament Resin Model Alabaster"));
    // Both lists lack the white resin; the extra materials in the second list do not make up for
    // it.
    for (const auto& materials : {four, fourAndMore}) {
        SCOPED_TRACE(materials.size());
        useMaterials(materials);
        const Controller::QueryResult result = controller.ColorTableAvailable();
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.messages, std::vector<std::string>{message});
        // Without a table, both conversions return an empty vector instead of throwing.
        EXPECT_EQ(controller.MaterialRatiosFromSrgb({0.2f, 0.3f, 0.4f}).size(), 0);
        EXPECT_EQ(controller.MaterialRatiosFromLinearRgb({0.2f, 0.3f, 0.4f}).size(), 0);
    }
}

TEST_F(MaterialsTests, ABrokenTableFailsEveryColourOperationUntilItIsRepaired) {
    useMaterials(TableResins());
    // Five entries, one for each material of the profile.
    EXPECT_EQ(controller.MaterialRatiosFromLinearRgb({0, 0, 0}).size(), 5);
    // The loaded table serves on after its file is gone, until the materials change.
    std::filesystem::remove(folders.data() / TableName);
    EXPECT_EQ(controller.MaterialRatiosFromLinearRgb({0, 0, 0}).size(), 5);
    // The list is the same as before, yet the notification alone drops the cached table. The next
    // call must therefore read the file, which is now gone.
    useMaterials(TableResins());  // a notification drops the loaded tables

    for (const std::string& content :
         {std::string(), std::string("\x03\x00\x00\x00", 4) + "short"}) {
        SCOPED_TRACE(content.size());
        if (!content.empty()) TestSupport::WriteFile(folders.data() / TableName, content);
        // The test fails if the call returns normally, and the exact message is checked if it
        // throws std::runtime_error; any other exception escapes and fails the test.
        const auto expectCorrupted = [](const auto& call) {
            try {
                call();
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), Corrupted);
            }
        };
        expectCorrupted([&] { controller.ColorTableAvailable(); });
        expectCorrupted([&] { controller.MaterialRatiosFromSrgb({0, 0, 0}); });
        expectCorrupted([&] { controller.MaterialRatiosFromLinearRgb({0, 0, 0}); });
    }
    // A failed read is not remembered: once the file is valid again, the table loads.
    WriteColorTable(folders.data() / TableName, 3);
    EXPECT_TRUE(controller.ColorTableAvailable().success);
}

TEST(MaterialRatiosTests, RatiosFollowTheirMaterials) {
    const Materials::Material a = MakeMaterial("Test", "A");
    const Materials::Material b = MakeMaterial("Test", "B");
    const Materials::Material c = MakeMaterial("Test", "C");
    Materials::Material renamed = a;
    renamed.friendlyName = "Other name";
    Materials::Material support = a;
    support.isSupport = true;
    Materials::Material recoloured = a;
    recoloured.displayColor.x() += 0.01f;
    Materials::Material nearlySame = a;
    // This differs from a by far less than the colour tolerance the cases rely on, so it still
    // counts as equal to a.
    nearlySame.displayColor.x() += 1e-6f;
    const Materials::MaterialList abc = {a, b, c};
    struct Case {
        const char* name;
        Materials::MaterialList newList;
        const Materials::MaterialList* oldList;
        Eigen::VectorXd before;
        Eigen::VectorXd after;
    };
    // Each new material takes the ratio at the position of an equal material in the old list, or 0
    // if there is none. For example, old (a, b, c) with (0.2, 0.3, 0.5) and new (c, a) give (0.5,
    // 0.2). Ratios shorter than the old list give 0 past their end, and longer ones lose their
    // extra entries. Equality counts friendly name, support flag and colour, where 1e-6 passes and
    // 0.01 fails. Without an old list, every entry is 0.
    const Case cases[] = {
        {"reordered and shortened", {c, a}, &abc, Vector({0.2, 0.3, 0.5}), Vector({0.5, 0.2})},
        {"nothing shared", {MakeMaterial("Test", "D")}, &abc, Vector({0.2, 0.3, 0.5}), Vector({0})},
        {"shorter vector", {c, a}, &abc, Vector({0.2, 0.3}), Vector({0, 0.2})},
        {"longer vector", {c, a}, &abc, Vector({0.2, 0.3, 0.5, 0.9}), Vector({0.5, 0.2})},
        {"equal twice", {a, nearlySame, b}, &abc, Vector({0.2, 0.3, 0.5}), Vector({0.2, 0.2, 0.3})},
        {"other name, flag or colour",
         {renamed, support, recoloured},
         &abc,
         Vector({0.2, 0.3, 0.5}),
         Vector({0, 0, 0})},
        {"no old list", {a, b, c, b}, nullptr, Vector({0.2, 0.3, 0.5}), Vector({0, 0, 0, 0})},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        MasterSceneGraph master;
        auto edit = master.Edit();
        const std::uint32_t id = edit.AddNode(SceneGraph::Node(), edit.RootId()).Id();
        // A grandchild as well, to show the remap reaches nodes at every depth, not only the top
        // level.
        const std::uint32_t deep = edit.AddNode(SceneGraph::Node(), id).Id();
        edit.EditNode(id).EditComponent<Component::MaterialRatiosComponent>().value = test.before;
        edit.EditNode(deep).EditComponent<Component::MaterialRatiosComponent>().value = test.before;
        master.Commit(edit);
        // Works on the given document directly, with no controller involved.
        Controller::RemapMaterialRatios(master, test.newList, test.oldList);
        const auto snapshot = master.Read();
        for (std::uint32_t node : {id, deep}) {
            EXPECT_EQ(
                snapshot.NodeById(node)->GetComponent<Component::MaterialRatiosComponent>()->value,
                test.after);
        }
    }
}

TEST_F(MaterialsTests, SwitchingProfilesCarriesRatiosAndChangingTheListResetsThem) {
    const Materials::Material a = MakeMaterial("Test", "A");
    const Materials::Material b = MakeMaterial("Test", "B");
    const Materials::Material c = MakeMaterial("Test", "C");
    useMaterials({a, b, c});
    const std::string first = controller.ActivePrinterProfile().UUID();
    // A copy of the active profile under a new UUID with materials (c, a), added as a second
    // profile; the first one stays active.
    Printer::Profile other = controller.ActivePrinterProfile();
    other.SetUUID("other");
    Materials::MaterialConfig ca;
    ca.materials = {c, a};
    other.SetMaterialConfig(ca);
    controller.AddPrinterProfile(other);
    const std::uint32_t id = addRatios(Vector({0.2, 0.3, 0.5}));

    // An unknown UUID returns false and changes nothing. Selecting the already active profile
    // leaves the ratios as they are.
    EXPECT_FALSE(controller.SelectActivePrinterProfile("unknown"));
    EXPECT_TRUE(controller.SelectActivePrinterProfile(first));
    EXPECT_EQ(ratiosOf(id), Vector({0.2, 0.3, 0.5}));
    // Switching profiles remaps by material: (a, b, c) with (0.2, 0.3, 0.5) becomes (c, a) with
    // (0.5, 0.2).
    EXPECT_TRUE(controller.SelectActivePrinterProfile("other"));
    EXPECT_EQ(ratiosOf(id), Vector({0.5, 0.2}));
    EXPECT_EQ(controller.ActivePrinterProfile().UUID(), "other");

    // The first profile no longer calls the controller; the new active one does.
    Printer::Profile* firstProfile = nullptr;
    for (const auto& profile : controller.GetPrinterProfiles()) {
        if (profile.get().UUID() == first)
            firstProfile = const_cast<Printer::Profile*>(&profile.get());
    }
    ASSERT_NE(firstProfile, nullptr);
    firstProfile->SetMaterialConfig(TestMaterials(1));
    EXPECT_EQ(ratiosOf(id), Vector({0.5, 0.2}));
    useMaterials({c, a});  // the same list again: the ratios stay
    EXPECT_EQ(ratiosOf(id), Vector({0.5, 0.2}));
    // A changed list on the active profile resets every node to zeros of the new length, instead
    // of remapping as a profile switch does.
    useMaterials({c, a, b});  // a real change: all reset
    EXPECT_EQ(ratiosOf(id), Vector({0, 0, 0}));
}

}  // namespace
