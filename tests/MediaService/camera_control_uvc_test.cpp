// The UVC camera control over a table of V4L2 controls and a virtual clock: its command
// list, speeds, USB-id quirks and the bound on queued commands.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "MediaService/Inputs/zumiCameraControlUVC.h"

namespace {

using zplat::v4l2::ControlRange;

struct Write {
    uint32_t at, control;
    int32_t value;
};

// writes and now belong to the VirtualUVC around this table and are null until its constructor
// body runs; Set needs both.
struct TableDevice final : zplat::v4l2::ControlDevice {
    std::map<uint32_t, ControlRange> controls;
    std::map<uint32_t, int32_t> values;
    std::vector<Write>* writes = nullptr;
    const uint32_t* now = nullptr;

    std::optional<ControlRange> Query(uint32_t id) override {
        const auto it = controls.find(id);
        if (it == controls.end()) return std::nullopt;
        return it->second;
    }
    std::optional<int32_t> Get(uint32_t id) override {
        if (!controls.count(id)) return std::nullopt;
        return values[id];
    }
    bool Set(uint32_t id, int32_t value) override {
        // Recorded before the id is looked up, so refused writes are visible as well.
        writes->push_back({*now, id, value});
        if (!controls.count(id)) return false;
        values[id] = value;
        return true;
    }
};

// The real UVC control with the table as its device and a counter as its clock. Commands the
// control defers sit in pending, and the tests decide how far time runs.
class VirtualUVC : public ZumiCameraControlUVC {
public:
    VirtualUVC(std::map<uint32_t, ControlRange> controls, UsbIds ids)
        : ZumiCameraControlUVC(MakeDevice(std::move(controls)), std::move(ids)) {
        // The device is created before this object's own members exist, so it gets their addresses
        // only now.
        auto* d = static_cast<TableDevice*>(device_.get());
        d->writes = &writes;
        d->now = &now;
    }
    static std::unique_ptr<zplat::v4l2::ControlDevice> MakeDevice(std::map<uint32_t, ControlRange> controls) {
        auto d = std::make_unique<TableDevice>();
        d->controls = std::move(controls);
        return d;
    }

    TableDevice& Table() { return *static_cast<TableDevice*>(device_.get()); }
    uint32_t NowMs() const override { return now; }
    // Tasks with the same due time keep the order they were scheduled in, as a multimap inserts
    // equal keys at the end of their group.
    void Schedule(uint32_t delayMs, std::function<void()> task) override {
        pending.emplace(now + delayMs, std::move(task));
    }
    // Runs every task due up to `until` in due order, the clock following them.
    void RunUntil(uint32_t until) {
        while (!pending.empty() && pending.begin()->first <= until) {
            // Taken out before it runs, because a command may schedule the next one into the same
            // map.
            auto node = pending.extract(pending.begin());
            now = node.key();
            node.mapped()();
        }
        now = until;
    }
    // Work that is already due is finished first, so the generation tick sees the state the device
    // would have at that time.
    void Tick(uint32_t at) {
        RunUntil(at);
        GenerateMotionCommands();
    }

    uint32_t now = 1000;
    std::multimap<uint32_t, std::function<void()>> pending;
    std::vector<Write> writes;
};

const std::map<uint32_t, ControlRange> kPtzCamera = {
    {V4L2_CID_PAN_ABSOLUTE, {-36000, 36000, 3600, 0}},
    {V4L2_CID_TILT_ABSOLUTE, {-36000, 36000, 3600, 0}},
    {V4L2_CID_ZOOM_ABSOLUTE, {100, 500, 1, 100}},
};

// Hands out an initialised control and fails the test if the camera is refused. A test that
// expects a refusal has to build its control without this helper.
std::shared_ptr<VirtualUVC> Make(std::map<uint32_t, ControlRange> controls, ZumiCameraControlUVC::UsbIds ids = {}) {
    auto c = ZumiCameraControl::Make<VirtualUVC>(std::move(controls), std::move(ids));
    EXPECT_TRUE(c->InitializeImpl());
    return c;
}

TEST(CameraControlUVC, AbsoluteTargetsCoalesceWhileStepsEachGoOut) {
    auto c = Make(kPtzCamera);
    // Three targets queued at one instant; only the newest matters, so a single write of 0.5 x
    // 36000 = 18000 is expected.
    for (const float at : {0.1f, 0.2f, 0.5f}) c->PanTiltAbsoluteImpl(at, std::nullopt);
    c->RunUntil(2000);
    ASSERT_EQ(c->writes.size(), 1u);
    EXPECT_EQ(c->writes[0].control, uint32_t(V4L2_CID_PAN_ABSOLUTE));
    EXPECT_EQ(c->writes[0].value, 18000);

    c->writes.clear();
    auto relative = Make({{V4L2_CID_PAN_RELATIVE, {-10, 10, 1, 0}}});
    ASSERT_TRUE(relative->pan.relativeNative);
    // Relative steps must not be merged like targets here: each is a movement of its own, 0.1 x 10
    // = 1 unit, and they leave 100 ms apart at 1000, 1100 and 1200.
    for (int i = 0; i < 3; ++i) relative->PanTiltRelativeImpl(0.1f, std::nullopt);
    relative->RunUntil(5000);
    ASSERT_EQ(relative->writes.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(relative->writes[i].control, uint32_t(V4L2_CID_PAN_RELATIVE));
        EXPECT_EQ(relative->writes[i].value, 1);
        EXPECT_EQ(relative->writes[i].at, 1000u + 100u * i);
    }
}

// Fewer steps allow a higher speed. 72000 / 3600 = 20 steps give 0.2; 360 units with a step of 0
// count as 360 steps and give 0.2 - (360 - 100) / 4900 x 0.17, about 0.191; 100000 steps end at
// the lower bound of 0.03.
TEST(CameraControlUVC, SpeedFollowsTheNumberOfDeviceSteps) {
    struct Case {
        int32_t min, max, step;
        float speed;
    } cases[] = {{-36000, 36000, 3600, 0.2f}, {-180, 180, 0, 0.2f - 260.0f / 4900 * 0.17f}, {0, 100000, 1, 0.03f}};
    for (const Case& k : cases) {
        auto c = Make({{V4L2_CID_PAN_ABSOLUTE, {k.min, k.max, k.step, 0}}});
        EXPECT_NEAR(c->pan.baseSpeed, k.speed, 1e-5) << k.min << ".." << k.max << " step " << k.step;
        // The requested speed starts out equal to the base speed.
        EXPECT_NEAR(c->pan.requestedSpeed, k.speed, 1e-5);
    }
}

// The pan inversion needs both ids to match, and the product id matches in either letter case; the
// vendor alone is not enough.
TEST(CameraControlUVC, UsbIdsPickTheQuirks) {
    struct Case {
        const char *vendor, *product;
        bool inverted;
    } cases[] = {{"3564", "FEF9", true}, {"3564", "fef9", true}, {"04b4", "00f9", false}, {"046d", "085e", false},
                 {"3564", "", false}};
    for (const Case& k : cases) {
        auto c = Make(kPtzCamera, {k.vendor, k.product});
        EXPECT_EQ(c->pan.inverted, k.inverted) << k.vendor << ":" << k.product;
        EXPECT_FALSE(c->tilt.inverted);
    }
    auto inverted = Make(kPtzCamera, {"3564", "fef9"});
    inverted->PanTiltAbsoluteImpl(0.5f, std::nullopt);
    inverted->RunUntil(2000);
    ASSERT_EQ(inverted->writes.size(), 1u);
    // The sign is turned only on the way to the device: 0.5 x 36000 goes out as -18000.
    EXPECT_EQ(inverted->writes[0].value, -18000);
}

// Steps arrive far faster than they can be sent. The queue may not exceed its limit, and since the
// full distance must still come out, steps that do not fit have to be combined rather than
// discarded.
TEST(CameraControlUVC, APeersStreamOfStepsStaysBoundedAndLosesNoMovement) {
    auto c = Make({{V4L2_CID_PAN_RELATIVE, {-4000, 4000, 1, 0}}});
    for (int i = 0; i < 1000; ++i) {
        c->PanTiltRelativeImpl(0.0005f, std::nullopt);  // 2 device units a step
        EXPECT_LE(c->QueuedCommands(), ZumiCameraControlUVC::kMaxQueuedCommands);
    }
    // Far more virtual time than the queue needs, so that it is empty when the writes are added
    // up.
    c->RunUntil(1000000);
    int32_t moved = 0;
    for (const Write& w : c->writes) moved += w.value;
    // 1000 steps of 0.0005 x 4000 = 2 units each.
    EXPECT_EQ(moved, 2000);
    EXPECT_EQ(c->QueuedCommands(), 0u);
}

// A target on an axis that knows only steps: the tick turns the distance from the estimate into
// one relative command, 0.25 x 100 = 25.
TEST(CameraControlUVC, TheMotionModelDrivesARelativeOnlyCameraByTargets) {
    auto c = Make({{V4L2_CID_PAN_RELATIVE, {-100, 100, 1, 0}}});
    c->pan.AddToTarget(0.25f);
    c->Tick(1000);
    // Leaves time for the queued command to go out; the tick alone need not have written it.
    c->RunUntil(1500);
    ASSERT_EQ(c->writes.size(), 1u);
    EXPECT_EQ(c->writes[0].control, uint32_t(V4L2_CID_PAN_RELATIVE));
    EXPECT_EQ(c->writes[0].value, 25);
}

// Zoom is driven by speed alone, so both the start and the stop have to reach the device as
// separate writes.
TEST(CameraControlUVC, ASpeedOnlyAxisStartsAndStops) {
    auto c = Make({{V4L2_CID_ZOOM_CONTINUOUS, {-7, 7, 1, 0}}});
    ASSERT_TRUE(c->zoom.velocityNative);
    c->RequestVelocity({{EPTZMotion::Zoom, 0.5f}});
    c->Tick(1000);
    c->RequestVelocity({{EPTZMotion::Zoom, 0}});
    c->Tick(1050);
    c->RunUntil(3000);
    ASSERT_EQ(c->writes.size(), 2u);
    // 0.5 x 7 = 3.5, sent as the whole number 4.
    EXPECT_EQ(c->writes[0].value, 4);
    EXPECT_EQ(c->writes[1].value, 0);
    EXPECT_EQ(c->writes[1].at, 1000u + 530u) << "the stop waits out the zoom's busy time";
}

TEST(CameraControlUVC, ReadsComeFromTheDeviceAndCameraWithoutControlsHasNone) {
    auto c = Make(kPtzCamera);
    // Placed in the table directly, as if the camera had been zoomed by other means. The read
    // gives (300 - 100) / 400 = 0.5, which the control could not know from its own commands.
    c->Table().values[V4L2_CID_ZOOM_ABSOLUTE] = 300;
    float zoomAt = 0;
    ASSERT_TRUE(c->GetZoomValue(zoomAt));
    EXPECT_FLOAT_EQ(zoomAt, 0.5f);

    // Brightness is a valid control but moves nothing, so initialisation must refuse the camera.
    // It is built without the helper above, which expects success.
    auto none = ZumiCameraControl::Make<VirtualUVC>(std::map<uint32_t, ControlRange>{{V4L2_CID_BRIGHTNESS, {0, 255, 1, 128}}},
                                                   ZumiCameraControlUVC::UsbIds{});
    EXPECT_FALSE(none->InitializeImpl());
}

}  // namespace
