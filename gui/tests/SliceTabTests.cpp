/*
 * Tests the slice tab against a fake view link installed through the link factory. The fake
 * records each request the tab makes as a string in a shared state, and returns the slice count
 * and histogram the test has set there. The fixture builds the tab on the real controller with an
 * emptied scene, then each test adds models, refreshes, and compares the recorded calls, the
 * slider's range and the side panel's labels. TakeCalls drains the record, so each check sees only
 * the calls made since the previous drain.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QWheelEvent>
#include <memory>
#include <string>
#include <vector>

#include "base/Job.h"
#include "gui/slice/MaterialConsumption.h"
#include "gui/slice/SliceSidePanel.h"
#include "gui/slice/SliceTab.h"
#include "gui/slice/SliceViewLink.h"
#include "SliceTestSupport.h"

namespace {

// Records what the tab asks of its view.
struct FakeViewState {
    // Returned by each StartSliceRendering; tests set it before a refresh to choose the stack's
    // height.
    std::size_t sliceCount = 0;
    std::vector<std::uint64_t> histogram;
    // Appended in call order, for example "layer 7" or "above on".
    std::vector<std::string> calls;
};

class FakeSliceView : public Gui::SliceViewLink {
public:
    explicit FakeSliceView(FakeViewState& state) : state(state), widget(new QWidget()) {}
    QWidget* Widget() override { return widget; }
    std::size_t StartSliceRendering() override {
        state.calls.push_back("start");
        return state.sliceCount;
    }
    void StopSliceRendering() override { state.calls.push_back("stop"); }
    void SetSliceNumber(std::size_t n) override { state.calls.push_back("layer " + std::to_string(n)); }
    void SetShowGeometryAboveSlice(bool show) override { state.calls.push_back(show ? "above on" : "above off"); }
    void SetShowGeometryBelowSlice(bool show) override { state.calls.push_back(show ? "below on" : "below off"); }
    std::vector<std::uint64_t> VoxelHistogram() const override { return state.histogram; }

private:
    FakeViewState& state;
    QWidget* widget;  // owned by the tab's layout
};

class SliceTabTest : public testing::Test {
protected:
    void SetUp() override {
        SliceTest::EnsureController();
        SliceTest::ClearScene();
        // The lambda captures this, so every view the tab creates writes into this fixture's view
        // member.
        Gui::SliceViewLinkFactory() = [this] { return std::make_unique<FakeSliceView>(view); };
        tab = std::make_unique<Gui::SliceTab>();
        tab->ConnectSignals();
        tab->SetTexts();
        Gui::ForEachUiObject(tab.get(), &Gui::InterfaceUiClass::SetTexts);
        tab->resize(900, 600);
        tab->show();
        // Drops the calls made while the tab was set up and shown, so every test starts from an
        // empty record.
        view.calls.clear();
    }
    void TearDown() override {
        // The tab goes first, while the factory and the state its fake views refer to still exist.
        tab.reset();
        Gui::SliceViewLinkFactory() = nullptr;
        SliceTest::ClearScene();
    }
    std::vector<std::string> TakeCalls() { return std::exchange(view.calls, {}); }
    QString Count() const { return tab->SidePanel()->SlicedObjectsCountLabel()->text(); }
    QString CountStyle() const { return tab->SidePanel()->SlicedObjectsCountLabel()->styleSheet(); }

    FakeViewState view;
    std::unique_ptr<Gui::SliceTab> tab;
};

using CallList = std::vector<std::string>;

TEST_F(SliceTabTest, RangeCountsPrintableObjectsAndEstimatesUnslicedLayers) {
    const float voxelZ = Gui::PrinterVoxelEdges().z();
    struct Case {
        const char* name;
        std::vector<std::pair<float, bool>> models;  // height, sliced
        std::size_t sliceCount;
        int sliderBefore;
        const char* count;
        const char* style;
        int expectedMaximum;
        int expectedValue;
    };
    // The unsliced 10 mm model's layer estimate, rounded up; the case expects whichever of it and
    // the stack's 100 is larger.
    const int tallLayers = static_cast<int>(std::ceil(10.0f / voxelZ));
    const Case cases[] = {
        {"nothing printable", {}, 40, 5, "0/0", "color: green;", 40, 5},
        {"two of three sliced", {{4, true}, {10, false}, {3, true}}, 100, 50, "2/3", "color: red;",
         std::max(100, tallLayers), 50},
        {"all sliced: the stack", {{4, true}, {10, true}}, 30, 500, "2/2", "color: green;", 30, 30},
        {"a tall stack beats the estimate", {{1, false}}, 100000, 0, "0/1", "color: red;", 100000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SliceTest::ClearScene();
        for (auto [height, sliced] : c.models) SliceTest::AddModel(height, sliced);
        SliceTest::AddModel(50, false, /*visible=*/false);  // neither counts nor extends
        // The model outside the tray is left out as well: the first case still shows 0/0.
        SliceTest::AddModel(60, false, true, /*inTray=*/false);
        // The first refresh uses a tall stack so that the slider can take sliderBefore; the second
        // shows how that value survives the case's count, so 500 becomes 30 in the all-sliced
        // case.
        view.sliceCount = 100000;
        tab->FullRefresh();
        tab->LayerSlider()->setValue(c.sliderBefore);
        view.sliceCount = c.sliceCount;
        // Discards the first refresh and the slider move, so only the second refresh is checked.
        TakeCalls();
        tab->FullRefresh();
        EXPECT_EQ(Count(), QString::fromLatin1(c.count));
        EXPECT_EQ(CountStyle(), QString::fromLatin1(c.style));
        EXPECT_EQ(tab->LayerSlider()->Maximum(), c.expectedMaximum);
        EXPECT_EQ(tab->LayerSlider()->Value(), c.expectedValue);
        EXPECT_EQ(tab->LayerSlider()->MaximumLabel()->text(), QString::number(c.expectedMaximum));
        // A full refresh starts rendering once, then sets the kept or clamped layer.
        EXPECT_EQ(TakeCalls(), (CallList{"start", "layer " + std::to_string(c.expectedValue)}));
    }
}

TEST_F(SliceTabTest, RefreshesFollowSettingsAndJobsAndFeedTheConsumption) {
    SliceTest::ScopedMaterials materials({SliceTest::MakeMaterial("A", "a", "Cyan", 0, 1, 1),
                                          SliceTest::MakeMaterial("A", "b", "Magenta", 1, 0, 1)});
    tab->SidePanel()->Consumption()->RebuildRows();
    view.sliceCount = 20;
    // Only the first bin is nonzero, so the first material's row shows a value rather than "-".
    view.histogram = {100000000, 0};
    tab->FullRefresh();
    tab->LayerSlider()->setValue(7);
    TakeCalls();
    EXPECT_NE(tab->SidePanel()->Consumption()->Rows()[0]->ValueLabel()->text(), QStringLiteral("-"));

    // Restarts the view and puts the slider back to layer 0, whose field reads "Off".
    tab->ResetRefresh();
    EXPECT_EQ(TakeCalls(), (CallList{"start", "layer 0"}));
    EXPECT_EQ(tab->LayerSlider()->Field()->text(), QStringLiteral("Off"));

    struct Case {
        Base::JobType type;
        CallList expected;
    };
    tab->LayerSlider()->setValue(3);
    TakeCalls();
    const Case cases[] = {
        {Base::JobType::LoadModel, {}},  // range only: the view is not rebuilt
        {Base::JobType::LoadAssembly, {}},
        {Base::JobType::Slicing, {"start", "layer 3"}},
        {Base::JobType::ImportSlices, {"start", "layer 3"}},
        {Base::JobType::Optimization, {"start", "layer 3"}},
        {Base::JobType::ExportSlices, {}},
        {Base::JobType::OpenProject, {}},
    };
    // Only Slicing, ImportSlices and Optimization restart the view, and each keeps layer 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        tab->OnJobFinished(static_cast<int>(c.type));
        EXPECT_EQ(TakeCalls(), c.expected);
    }
    // Once hidden, neither a finished job nor a scene change reaches the view.
    tab->hide();
    tab->OnJobFinished(static_cast<int>(Base::JobType::Slicing));
    tab->UpdateOnSceneGraphChange();
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(SliceTabTest, TheSliderMovesOneLayerPerWheelEventAndClampsTypedValues) {
    view.sliceCount = 50;
    tab->FullRefresh();
    Gui::SliceSlider* slider = tab->LayerSlider();
    slider->setValue(10);
    TakeCalls();
    QSignalSpy changes(slider, &Gui::SliceSlider::valueChanged);
    struct Case {
        QWidget* target;
        QPoint delta;
        int expected;
    };
    const Case cases[] = {
        {slider->Slider(), {0, 120}, 11},
        {slider->Slider(), {0, 960}, 12},  // a big delta is still one layer
        {slider->MaximumLabel(), {0, -15}, 11},
        {slider->Slider(), {120, 0}, 10},  // horizontal: down
        {slider, {0, 1}, 11},
    };
    // Each event moves one layer whatever its size: from 10 the slider goes to 11, 12, 11, 10 and
    // 11. The events are sent to the slider, its maximum label and the slider widget.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), c.delta, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&event);  // as from the window system: propagates
        QCoreApplication::sendEvent(c.target, &event);
        EXPECT_EQ(slider->Value(), c.expected);
        EXPECT_EQ(slider->Field()->value(), c.expected);
    }
    // One valueChanged signal and one layer call per event, with no restart of the view.
    EXPECT_EQ(changes.count(), 5);
    EXPECT_EQ(TakeCalls(), (CallList{"layer 11", "layer 12", "layer 11", "layer 10", "layer 11"}));

    // A typed value is applied on Enter, clamped to the maximum.
    slider->Field()->setFocus();
    // Selecting the current 10 first makes the typed text replace it.
    slider->Field()->selectAll();
    // 75 lies above the maximum of 50, so Enter applies 50.
    QTest::keyClicks(slider->Field(), QStringLiteral("75"));
    QTest::keyClick(slider->Field(), Qt::Key_Return);
    EXPECT_EQ(slider->Value(), 50);
    EXPECT_EQ(slider->Field()->value(), 50);
    EXPECT_EQ(TakeCalls().back(), "layer 50");

    // The geometry switches reach the view.
    tab->SidePanel()->ShowGeometryAboveCheckBox()->setChecked(true);
    tab->SidePanel()->ShowGeometryBelowCheckBox()->setChecked(false);
    // Qt emits a change only when the state changes, so the below switch starts on and the above
    // switch starts off.
    EXPECT_EQ(TakeCalls(), (CallList{"above on", "below off"}));
}

}  // namespace
