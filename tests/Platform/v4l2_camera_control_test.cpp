// Pan, tilt and zoom over a table of cameras: which controls the driver has, their ranges
// and grids, and where the camera stands, through the control seam in place of the ioctls.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/V4L2CameraControl.h"
#include "support/FakeCameraControls.h"

namespace {

using zplat::v4l2::CameraControl;
using zplat::v4l2::ControlDevice;
using zplat::v4l2::ControlRange;
using zplat::v4l2::PtzAxis;
using zumi_test::FakeControl;
using zumi_test::FakeControlDevice;

// A pan range of the common UVC kind: arc-seconds on a 3600 grid.
const FakeControl kPan{{-36000, 36000, 3600, 0}, 0};
// The inner braces hold minimum, maximum, grid step and default; the last number is where the
// control stands now.
const FakeControl kTilt{{-18000, 18000, 3600, 0}, 0};
// The range does not start at zero and the default is its lower end, so a fraction of the zoom has
// to be counted from 100, not from 0.
const FakeControl kZoom{{100, 500, 1, 100}, 100};
// Speed ranges are symmetric around 0, which means stopped.
const FakeControl kPanSpeed{{-10, 10, 1, 0}, 0};
const FakeControl kZoomSpeed{{-7, 7, 1, 0}, 0};

// Keeps the fake driver's state beside the control under test, so that a test can read back what a
// command did. The device works on these two containers, and they are declared before the control
// so that they outlive it.
struct CameraRig {
    std::map<uint32_t, FakeControl> controls;
    // Writes in the form of control id and value. An empty list proves that a command touched
    // nothing.
    std::vector<std::pair<uint32_t, int32_t>> sets;
    std::shared_ptr<CameraControl> control;
    explicit CameraRig(std::map<uint32_t, FakeControl> c) : controls(std::move(c)) {
        control = CameraControl::Create(std::make_unique<FakeControlDevice>(controls, sets));
    }
    // Throws for an id the camera was not given, so a mistyped control fails the test and does not
    // read as 0.
    int32_t At(uint32_t id) { return controls.at(id).value; }
};

TEST(V4L2CameraControl, OnlyTheAxesTheDriverHasAndCanMoveCount) {
    struct Case {
        const char* name;
        std::map<uint32_t, FakeControl> controls;
        bool pan, tilt, zoom;
    };
    const Case cases[] = {
        {"no PTZ controls", {{V4L2_CID_BRIGHTNESS, {{0, 255, 1, 128}, 128}}}, false, false, false},
        {"zoom only", {{V4L2_CID_ZOOM_ABSOLUTE, kZoom}}, false, false, true},
        {"pan and tilt", {{V4L2_CID_PAN_ABSOLUTE, kPan}, {V4L2_CID_TILT_ABSOLUTE, kTilt}}, true, true, false},
        {"a fixed zoom is none", {{V4L2_CID_ZOOM_ABSOLUTE, {{100, 100, 1, 100}, 100}}}, false, false, false},
        {"all three",
         {{V4L2_CID_PAN_ABSOLUTE, kPan}, {V4L2_CID_TILT_ABSOLUTE, kTilt}, {V4L2_CID_ZOOM_ABSOLUTE, kZoom}},
         true, true, true},
    };
    for (const Case& c : cases) {
        CameraRig rig(c.controls);
        const bool any = c.pan || c.tilt || c.zoom;
        // A camera with no axis that can move gets no control object at all, so those cases must
        // stop here before the pointer is used.
        ASSERT_EQ(rig.control != nullptr, any) << c.name;
        if (!any) continue;
        EXPECT_EQ(rig.control->HasAxis(PtzAxis::Pan), c.pan) << c.name;
        EXPECT_EQ(rig.control->HasAxis(PtzAxis::Tilt), c.tilt) << c.name;
        EXPECT_EQ(rig.control->HasAxis(PtzAxis::Zoom), c.zoom) << c.name;
        // Commands for missing axes reach no control.
        rig.control->StepPanTilt(0.5f, 0.5f);
        rig.control->StepZoom(0.5f);
        // Both step commands go to each camera, even one with zoom only, so a write to an axis
        // that the case does not expect shows up here.
        for (const auto& [id, value] : rig.sets)
            EXPECT_TRUE((id == V4L2_CID_PAN_ABSOLUTE && c.pan) || (id == V4L2_CID_TILT_ABSOLUTE && c.tilt) ||
                        (id == V4L2_CID_ZOOM_ABSOLUTE && c.zoom))
                << c.name << ": control " << id;
    }
    EXPECT_EQ(CameraControl::Create(nullptr), nullptr);
    EXPECT_EQ(zplat::v4l2::OpenControlDevice("/nonexistent/video9"), nullptr);
}

// A step is a fraction of half the range, added to the present position, then put on the grid and
// held within the range.
TEST(V4L2CameraControl, StepsMoveByHalfTheRangeOnTheDriversGridAndStopAtTheEnds) {
    struct Case {
        const char* name;
        int32_t panFrom;
        std::optional<float> pan;
        int32_t panTo;
    };
    // Half the pan range is 36000. A step of 0.07 gives 2520, whose nearest grid point is 3600.
    // From 32400, a step of 0.5 would reach 50400 and is held at 36000.
    const Case cases[] = {
        {"a step of 1 is half the range", 0, 1.0f, 36000},
        {"a negative step pans the other way", 0, -0.5f, -18000},
        {"onto the 3600 grid", 0, 0.07f, 3600},
        {"held at the upper end", 32400, 0.5f, 36000},
        {"held at the lower end", -36000, -0.1f, -36000},
        {"no step, no move", 7200, std::nullopt, 7200},
        {"a step that is no number moves nothing", 7200, std::numeric_limits<float>::quiet_NaN(), 7200},
    };
    for (const Case& c : cases) {
        // A new camera for each case, so that no case starts from where the one before it stopped.
        CameraRig rig({{V4L2_CID_PAN_ABSOLUTE, {kPan.range, c.panFrom}}, {V4L2_CID_TILT_ABSOLUTE, kTilt}});
        ASSERT_TRUE(rig.control) << c.name;
        rig.control->StepPanTilt(c.pan, std::nullopt);
        EXPECT_EQ(rig.At(V4L2_CID_PAN_ABSOLUTE), c.panTo) << c.name;
        EXPECT_EQ(rig.At(V4L2_CID_TILT_ABSOLUTE), 0) << c.name << ": tilt was not asked";
    }
    CameraRig zoom({{V4L2_CID_ZOOM_ABSOLUTE, kZoom}});
    // Half the zoom range is 200, so 0.5 adds 100 to the starting 100. The fraction is then (200 -
    // 100) / 400 = 0.25.
    zoom.control->StepZoom(0.5f);
    EXPECT_EQ(zoom.At(V4L2_CID_ZOOM_ABSOLUTE), 200);
    EXPECT_FLOAT_EQ(zoom.control->ZoomFraction(), 0.25f);
    // An oversized step is cut to the end of the range, not refused: 200 + 1800 ends at 500.
    zoom.control->StepZoom(9.0f);
    EXPECT_EQ(zoom.At(V4L2_CID_ZOOM_ABSOLUTE), 500);
    EXPECT_FLOAT_EQ(zoom.control->ZoomFraction(), 1.0f);
}

TEST(V4L2CameraControl, MovementIsRefusedAtTheEndItHeadsForAndSpeedsNeedTheDriversSpeedControl) {
    // Pan starts at its upper end and zoom at its lower end, so each has one direction that is
    // blocked and one that is free.
    CameraRig rig({{V4L2_CID_PAN_ABSOLUTE, {kPan.range, 36000}},
                   {V4L2_CID_PAN_SPEED, kPanSpeed},
                   {V4L2_CID_ZOOM_ABSOLUTE, kZoom},
                   {V4L2_CID_ZOOM_CONTINUOUS, kZoomSpeed}});
    ASSERT_TRUE(rig.control);
    struct Case {
        // Keyed by axis number: 1 is zoom, 2 is pan and 4 is tilt. One blocked axis refuses the
        // request, while a speed of 0 does not count as movement, even on an axis the camera
        // lacks.
        std::map<int, float> speeds;
        bool canMove;
    };
    const Case cases[] = {
        {{{2, 1.0f}}, false},             // pan right at its right end
        {{{2, -1.0f}}, true},             // pan left from there
        {{{1, -0.5f}}, false},            // zoom out at the widest
        {{{1, 0.5f}, {2, -0.2f}}, true},  // zoom in and pan left
        {{{4, 0.3f}}, false},             // no tilt on this camera
        {{{4, 0.0f}, {2, 0.0f}}, true},   // nothing moves: nothing to refuse
    };
    for (const Case& c : cases) {
        std::string text;
        for (const auto& [axis, speed] : c.speeds) text += std::to_string(axis) + ":" + std::to_string(speed) + " ";
        EXPECT_EQ(rig.control->CanMove(c.speeds), c.canMove) << text;
    }
    // Speeds scale to the driver's own range: -0.5 of 10 is -5, and 1.0 of 7 is 7. The tilt call
    // has no control to act on.
    rig.control->SetSpeed(PtzAxis::Pan, -0.5f);
    rig.control->SetSpeed(PtzAxis::Zoom, 1.0f);
    rig.control->SetSpeed(PtzAxis::Tilt, 1.0f);
    EXPECT_EQ(rig.At(V4L2_CID_PAN_SPEED), -5);
    EXPECT_EQ(rig.At(V4L2_CID_ZOOM_CONTINUOUS), 7);

    // Home: each axis at the driver's default, movement stopped.
    rig.control->SetPosition(0.0f, std::nullopt, 1.0f);
    EXPECT_EQ(rig.At(V4L2_CID_PAN_ABSOLUTE), -36000);
    EXPECT_EQ(rig.At(V4L2_CID_ZOOM_ABSOLUTE), 500);
    // Pan goes from -36000 back to its default of 0, and the speeds of -5 and 7 set above must
    // return to 0 as well.
    rig.control->Reset();
    EXPECT_EQ(rig.At(V4L2_CID_PAN_ABSOLUTE), 0);
    EXPECT_EQ(rig.At(V4L2_CID_ZOOM_ABSOLUTE), 100);
    EXPECT_EQ(rig.At(V4L2_CID_PAN_SPEED), 0);
    EXPECT_EQ(rig.At(V4L2_CID_ZOOM_CONTINUOUS), 0);

    // A camera without speed controls does not move continuously.
    CameraRig still({{V4L2_CID_PAN_ABSOLUTE, kPan}});
    // Nor may the absolute pan control be moved as a substitute, so no write at all is expected.
    still.control->SetSpeed(PtzAxis::Pan, 1.0f);
    EXPECT_TRUE(still.sets.empty());
}

}  // namespace
