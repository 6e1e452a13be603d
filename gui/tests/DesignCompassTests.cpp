/*
 * Tests the design view's compass, a round widget that projects six axis discs from a trackball
 * camera. It aligns the camera with an axis on click, rotates it on drag, and reports hover and
 * tooltip text. The fixture shows an 80x80 compass with no margins or padding, so a disc's
 * normalised position times 80 is its widget position; Send builds mouse events with button states
 * that match a real press, move and release.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QSignalSpy>
#include <cmath>
#include <memory>

#include "core/Camera.h"
#include "GuiTestSupport.h"
#include "gui/design/Compass.h"

namespace {

class CompassTest : public testing::Test {
protected:
    // The eye at (-100,-150,120) looking at the origin gives a start direction that lies along no
    // axis. Zero margins and padding keep DiscCentre's 80-times mapping exact.
    void SetUp() override {
        GuiTest::SharedApplication();
        camera = std::make_shared<Core::TrackballCamera>(Eigen::Vector3f(-100, -150, 120), Eigen::Vector3f(0, 0, 0));
        compass = std::make_unique<Gui::Compass>(camera);
        compass->setContentsMargins(0, 0, 0, 0);
        compass->setStyleSheet(QStringLiteral("padding: 0px;"));
        compass->resize(80, 80);
        compass->show();
        // Processing events lets show and resize take effect before any event is sent.
        QApplication::processEvents();
    }

    // A release holds no buttons, and a press holds the given button. A move holds the left button
    // only while a press is pending, so a move after a press counts as a drag move. pressedButton
    // tracks that state across calls.
    void Send(QEvent::Type type, QPointF position, Qt::MouseButton button = Qt::LeftButton) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, position, compass->mapToGlobal(position.toPoint()), button,
                          type == QEvent::MouseMove ? held & (pressedButton ? Qt::LeftButton : Qt::NoButton) : held,
                          Qt::NoModifier);
        if (type == QEvent::MouseButtonPress) pressedButton = true;
        if (type == QEvent::MouseButtonRelease) pressedButton = false;
        QApplication::sendEvent(compass.get(), &event);
    }

    // The widget position of a disc's centre.
    QPointF DiscCentre(int axis) const {
        // x and y run from 0 to 1 across the widget; for example x = 0.5 gives 40 pixels, the
        // centre.
        const Gui::Compass::AxisState& a = compass->Axes()[axis];
        return {80 * a.x, 80 * a.y};
    }

    std::shared_ptr<Core::TrackballCamera> camera;
    std::unique_ptr<Gui::Compass> compass;
    bool pressedButton = false;
};

// Aligned with +X, disc 0 (+X) is nearest at depth 0 and centred, with size 0.1. Disc 1 (-X) is
// farthest at depth 1, with size 0.085. +Y lies on the 0.4 radius circle. The draw order runs from
// small to large, so the nearest disc is drawn last, on top.
TEST_F(CompassTest, ProjectsAxesByDepthAndDrawsFarToNear) {
    compass->AlignCamera(0, false);  // eye on +X looking along -X
    const auto& axes = compass->Axes();
    EXPECT_NEAR(axes[0].depth, 0.0f, 1e-5);  // +X points at the viewer
    EXPECT_NEAR(axes[1].depth, 1.0f, 1e-5);
    EXPECT_NEAR(axes[0].x, 0.5, 1e-5);
    EXPECT_NEAR(axes[0].size, 0.1f, 1e-5);
    EXPECT_NEAR(axes[1].size, 0.085f, 1e-5);
    // +Y lies across the view, on the circle of radius 0.4 around the centre, to the right.
    EXPECT_NEAR(axes[2].depth, 0.5f, 1e-5);
    EXPECT_NEAR(std::hypot(axes[2].x - 0.5, axes[2].y - 0.5), 0.4, 1e-5);
    EXPECT_GT(axes[2].x, 0.5);
    // +Z up on the screen.
    EXPECT_LT(axes[4].y, 0.5);
    for (int i = 1; i < 6; ++i)
        EXPECT_LE(axes[compass->DrawOrder()[i - 1]].size, axes[compass->DrawOrder()[i]].size);
    EXPECT_EQ(compass->DrawOrder().back(), 0);
}

// Each alignment sets the yaw and pitch in the table, keeps the distance from eye to target, and
// puts the eye on the side of the aligned axis. Each of the six calls emits CameraUpdated once.
TEST_F(CompassTest, AlignSetsTheTabledAngles) {
    struct Case {
        int axis;
        bool negative;
        float yaw;
        float pitch;
    };
    const Case cases[] = {{0, false, 3.1415927f, 0},  {0, true, 0, 0},
                          {1, false, 1.5707964f, 0},  {1, true, -1.5707964f, 0},
                          {2, false, -1.5707964f, -1.553343f}, {2, true, -1.5707964f, 1.553343f}};
    QSignalSpy updated(compass.get(), &Gui::Compass::CameraUpdated);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "axis " << c.axis << (c.negative ? " negative" : ""));
        // The distance is measured before each alignment, so every case checks it against the
        // previous camera.
        const float distance = (camera->Target() - camera->Eye()).norm();
        compass->AlignCamera(c.axis, c.negative);
        EXPECT_FLOAT_EQ(camera->Yaw(), c.yaw);
        EXPECT_FLOAT_EQ(camera->Pitch(), c.pitch);
        EXPECT_NEAR((camera->Target() - camera->Eye()).norm(), distance, 1e-3);
        // The eye sits on the side of the axis it aligns with.
        const float side = camera->Eye()[c.axis] - camera->Target()[c.axis];
        EXPECT_EQ(side > 0, !c.negative);
    }
    EXPECT_EQ(updated.count(), 6);
}

// After aligning with +X, the +X disc sits at the centre (40,40) and covers the hidden -X disc.
// Hovering highlights the X disc, but the hovered axis, tooltip and click all mean -X, so the
// click turns the camera to yaw 0 with the eye at a smaller x than the target.
TEST_F(CompassTest, HoverOverTheCentredDiscRefersToTheHiddenOppositeAxis) {
    compass->AlignCamera(0, false);  // Alt+1
    Send(QEvent::MouseMove, QPointF(40, 40));
    EXPECT_TRUE(compass->IsHovered());
    EXPECT_EQ(compass->HighlightedAxis(), 0);  // the X disc in front is drawn highlighted
    EXPECT_EQ(compass->HoveredAxis(), 1);      // a click and the tooltip mean -X
    EXPECT_TRUE(compass->ToolTipText().startsWith(QStringLiteral("Click: Align camera with -X axis")));
    Send(QEvent::MouseButtonPress, QPointF(40, 40));
    Send(QEvent::MouseButtonRelease, QPointF(40, 40));
    EXPECT_FLOAT_EQ(camera->Yaw(), 0.0f);  // now on the -X side
    EXPECT_LT(camera->Eye().x(), camera->Target().x());
}

// Seen from -Y, the +X disc lies off centre, and its tooltip names the Alt+1 shortcut. The corner
// (1,1) lies outside the circle, so moving there clears the hover and the hovered axis becomes -1.
TEST_F(CompassTest, HoverOverAnOffCentreDiscNamesItsShortcut) {
    compass->AlignCamera(1, true);  // from -Y: +X to the right, Z up
    Send(QEvent::MouseMove, DiscCentre(0));
    EXPECT_EQ(compass->HoveredAxis(), 0);
    EXPECT_EQ(compass->ToolTipText(),
              QStringLiteral("Click: Align camera with X axis\nShortcut: Alt+1\nDrag: Rotate camera"));
    Send(QEvent::MouseMove, QPointF(1, 1));  // a corner, outside the circle
    EXPECT_FALSE(compass->IsHovered());
    EXPECT_EQ(compass->HoveredAxis(), -1);
}

// A press on the X disc followed by a 3-pixel move stays a click, and the release aligns with +X
// (yaw pi). A 4-pixel move starts a drag, and the yaw keeps the -pi/2 value of the -Y alignment,
// with no rotation from the short move showing in it.
TEST_F(CompassTest, MovesUpToThreePixelsAreAClickFourStartADrag) {
    compass->AlignCamera(1, true);
    const QPointF press = DiscCentre(0);
    struct Case {
        double move;
        bool aligns;
    };
    for (const Case c : {Case{3.0, true}, Case{4.0, false}}) {
        SCOPED_TRACE(c.move);
        // Re-aligning with -Y at the start of each case makes both cases start from the same
        // camera.
        compass->AlignCamera(1, true);
        Send(QEvent::MouseMove, press);
        Send(QEvent::MouseButtonPress, press);
        Send(QEvent::MouseMove, press + QPointF(c.move, 0));
        EXPECT_EQ(compass->IsDragging(), !c.aligns);
        Send(QEvent::MouseButtonRelease, press + QPointF(c.move, 0));
        EXPECT_FALSE(compass->IsDragging());
        if (c.aligns)
            EXPECT_FLOAT_EQ(camera->Yaw(), 3.1415927f);  // aligned with +X
        else
            EXPECT_FLOAT_EQ(camera->Yaw(), -1.5707964f);  // a drag never aligns
    }
}

// An event the compass does not accept passes on to its parent view. This covers a press at the
// corner outside the circle, and a right-button press even at the centre.
TEST_F(CompassTest, PressesOutsideTheCircleOrWithTheRightButtonAreLeftToTheView) {
    Send(QEvent::MouseMove, QPointF(1, 1));
    QMouseEvent corner(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(compass.get(), &corner);
    EXPECT_FALSE(corner.isAccepted());
    Send(QEvent::MouseMove, QPointF(40, 40));
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(40, 40), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(compass.get(), &right);
    EXPECT_FALSE(right.isAccepted());
}

// A new camera with the same direction leaves the disc positions unchanged (compared exactly), but
// CameraUpdated is still emitted once.
TEST_F(CompassTest, SetCameraWithTheSameDirectionKeepsDiscsButStillAnnounces) {
    const QVector<Gui::Compass::AxisState> before = compass->Axes();
    QSignalSpy updated(compass.get(), &Gui::Compass::CameraUpdated);
    compass->SetCamera(std::make_shared<Core::TrackballCamera>(*camera));
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(compass->Axes()[0].x, before[0].x);
}

}  // namespace
