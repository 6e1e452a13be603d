/*
 * Tests the material mixture list, a widget with one ratio spin box and one percentage label per
 * material, bound to a scene node's stored ratio vector. The fixture starts each test from a
 * cleared scene, three inks, a fresh list with its texts set and a new model node. Three helpers
 * read the rows back: values joined by spaces, percentages joined by pipes, and a check that every
 * spin box has the same enable state. The cases cover loading stored ratios, which are shown
 * clamped and truncated but never written back, storing typed values, having no node or a vector
 * of the wrong length, and rebuilding the rows after the material list changes.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <cmath>
#include <limits>
#include <memory>

#include "gui/slice/MaterialMixtureList.h"
#include "SliceTestSupport.h"

namespace {

class SliceRatioListTest : public testing::Test {
protected:
    // The materials member is initialised when the fixture is constructed, before SetUp runs, so
    // the list built here already sees the three inks.
    void SetUp() override {
        SliceTest::ClearScene();
        list = std::make_unique<Gui::MaterialMixtureList>();
        list->SetTexts();
        node = SliceTest::AddModel(10, false);
    }
    // The list is destroyed before the scene is cleared. Members are destroyed in reverse order,
    // so materials, declared first, goes last.
    void TearDown() override {
        list.reset();
        SliceTest::ClearScene();
    }
    // The values are the spin box integers in row order, for example "250 10000 0".
    QString Values() const {
        QStringList texts;
        for (auto* row : list->Rows()) texts << QString::number(row->RatioSpinBox()->value());
        return texts.join(QLatin1Char(' '));
    }
    // The label texts are kept as shown, for example "2.4 %|97.6 %|0.0 %".
    QString Percentages() const {
        QStringList texts;
        for (auto* row : list->Rows()) texts << row->PercentageLabel()->text();
        return texts.join(QLatin1Char('|'));
    }
    // Returns false at the first spin box whose state differs. With no rows it returns true.
    bool AllEnabled(bool enabled) const {
        for (auto* row : list->Rows())
            if (row->RatioSpinBox()->isEnabled() != enabled) return false;
        return true;
    }

    SliceTest::ScopedMaterials materials{SliceTest::ThreeInks()};
    std::unique_ptr<Gui::MaterialMixtureList> list;
    SceneGraph::NodeId node = 0;
};

TEST_F(SliceRatioListTest, StoredRatiosShowTruncatedAndClampedWithoutBeingWrittenBack) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Eigen::Vector3d stored;
        const char* shown;
        const char* percentages;
    };
    // Shares are computed from the shown integers, not from the stored doubles. In the first case
    // 250.7 truncates to 250, 20000 clamps to 10000 and -5 clamps to 0, so the shares are
    // 250/10250 = 2.4 % and 10000/10250 = 97.6 %. In the third case 1e300 clamps to 10000 and 0.9
    // truncates to 0, giving 10000/10003, which shows as 100.0 %. An all-zero row shows dashes.
    const Case cases[] = {
        {{250.7, 20000, -5}, "250 10000 0", "2.4 %|97.6 %|0.0 %"},
        {{nan, inf, -inf}, "0 10000 0", "0.0 %|100.0 %|0.0 %"},
        {{1e300, 0.9, 3}, "10000 0 3", "100.0 %|0.0 %|0.0 %"},
        {{0, 0, 0}, "0 0 0", "- %|- %|- %"},
    };
    list->Enable();
    for (const Case& c : cases) {
        // The trace is evaluated before SetNode, so it records the values left by the previous
        // case.
        SCOPED_TRACE(Values().toStdString());
        SliceTest::SetRatios(node, c.stored);
        // The spy is created after SetRatios, so it counts only signals raised by loading the
        // node.
        QSignalSpy writes(list.get(), &Gui::MaterialMixtureList::MaterialRatiosChanged);
        list->SetNode(node);
        EXPECT_EQ(Values(), QString::fromLatin1(c.shown));
        EXPECT_EQ(Percentages(), QString::fromLatin1(c.percentages));
        EXPECT_EQ(writes.count(), 0);
        const Eigen::VectorXd kept = *SliceTest::Ratios(node);
        // NaN never compares equal to itself. In the NaN case only two entries match, so a NaN
        // first entry is accepted instead.
        EXPECT_TRUE(kept.cwiseEqual(c.stored).count() == 3 || std::isnan(kept[0]));
        EXPECT_TRUE(AllEnabled(true));
    }
    // Conversion truncates rather than rounds, so a value just below 10000 stays at 9999.
    EXPECT_EQ(Gui::MaterialMixtureList::RatioToSpinValue(9999.99), 9999);
}

TEST_F(SliceRatioListTest, TypedValuesAreStoredAsEnteredWithLiveShares) {
    list->Enable();
    SliceTest::SetRatios(node, Eigen::Vector3d(0, 0, 0));
    list->SetNode(node);
    QSignalSpy writes(list.get(), &Gui::MaterialMixtureList::MaterialRatiosChanged);
    // Each typed value emits exactly one write. After 1 and 3 the shares are 1/4 = 25 % and 3/4 =
    // 75 %.
    list->Rows()[0]->RatioSpinBox()->setValue(1);
    list->Rows()[1]->RatioSpinBox()->setValue(3);
    EXPECT_EQ(Percentages(), QStringLiteral("25.0 %|75.0 %|0.0 %"));
    EXPECT_EQ(writes.count(), 2);
    EXPECT_EQ(*SliceTest::Ratios(node), Eigen::Vector3d(1, 3, 0));

    // A reset writes zeros as one further change, and the labels fall back to dashes.
    list->ResetRatios();
    EXPECT_EQ(writes.count(), 3);
    EXPECT_EQ(*SliceTest::Ratios(node), Eigen::Vector3d(0, 0, 0));
    EXPECT_EQ(Percentages(), QStringLiteral("- %|- %|- %"));
}

// Enable is never called here, so the rows keep their constructed, disabled state.
TEST_F(SliceRatioListTest, WithoutANodeOrComponentNothingChangesUntilAValueDoes) {
    QSignalSpy writes(list.get(), &Gui::MaterialMixtureList::MaterialRatiosChanged);
    list->Rows()[2]->RatioSpinBox()->setValue(5);  // no node: shares only
    // With a single non-zero row, that row gets 5/5 = 100 % and the others 0 %.
    EXPECT_EQ(Percentages(), QStringLiteral("0.0 %|0.0 %|100.0 %"));
    EXPECT_EQ(writes.count(), 0);

    // A node without ratios leaves the values and the enable states as they were.
    list->SetNode(node);
    EXPECT_EQ(Values(), QStringLiteral("0 0 5"));
    EXPECT_TRUE(AllEnabled(false));  // as constructed: disabled
    // Binding to a node that has no ratios stores nothing on it.
    EXPECT_FALSE(SliceTest::Ratios(node).has_value());
    list->Rows()[0]->RatioSpinBox()->setValue(2);
    // The first edit with a node stores the whole row vector, including the 5 typed before the
    // node was set.
    EXPECT_EQ(*SliceTest::Ratios(node), Eigen::Vector3d(2, 0, 5));

    // A vector of another length leaves the fields.
    SliceTest::SetRatios(node, Eigen::Vector2d(7, 7));
    list->Reload();
    EXPECT_EQ(Values(), QStringLiteral("2 0 5"));

    // Clearing empties and disables; a reset without a node writes nothing.
    list->SetNode(0);
    EXPECT_EQ(Values(), QStringLiteral("0 0 0"));
    EXPECT_TRUE(AllEnabled(false));
    // The one write counted is the edit made while the node was set.
    EXPECT_EQ(writes.count(), 1);
}

TEST_F(SliceRatioListTest, NewMaterialsRebuildTheRowsAndReloadTheNode) {
    list->Enable();
    SliceTest::SetRatios(node, Eigen::Vector3d(4, 6, 0));
    list->SetNode(node);
    EXPECT_EQ(Values(), QStringLiteral("4 6 0"));
    // The controller resets the ratios to the new list's length; the rebuild reloads the node.
    ControllerSingleton.ActivePrinterProfile().SetMaterials(
        {SliceTest::MakeMaterial("A", "c", "Cyan", 0, 1, 1), SliceTest::MakeMaterial("A", "m", "Magenta", 1, 0, 1)});
    SliceTest::SetRatios(node, Eigen::Vector2d(4, 6));
    // After the rebuild there are two rows reloaded from the two-entry vector: 4/10 = 40 % and
    // 6/10 = 60 %.
    list->RebuildRows();
    ASSERT_EQ(list->Rows().size(), 2);
    EXPECT_EQ(Values(), QStringLiteral("4 6"));
    EXPECT_EQ(Percentages(), QStringLiteral("40.0 %|60.0 %"));
    EXPECT_TRUE(AllEnabled(true));
    // Each row's tooltip includes a bold Manufacturer heading.
    EXPECT_TRUE(list->Rows()[0]->toolTip().contains(QStringLiteral("<b>Manufacturer</b>")));
}

}  // namespace
