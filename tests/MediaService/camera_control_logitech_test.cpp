// The Logitech camera control over a table of V4L2 controls, an extension unit answering
// UVC queries and a virtual clock: which cameras it takes, start/stop pan and tilt, and home
// through the extension unit or the default way. Also the search for the unit in a camera's
// USB descriptors.
#include <gtest/gtest.h>
#include <linux/usb/video.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MediaService/Inputs/zumiCameraControlLogitech.h"
#include "support/LogCapture.h"

namespace {

using zplat::v4l2::ControlRange;

// One Set call on the table, stamped with the virtual time at which it was made, so that tests can
// check spacing as well as values.
struct LogiWrite {
    uint32_t at, control;
    int32_t value;
};

// One extension unit request with its payload as the control passed it in, before an answer is
// written over it.
struct LogiUnitRequest {
    uint8_t unit, selector, query;
    std::vector<uint8_t> data;
};

// The device behind the control under test. writes and now point into the VirtualLogitech that
// owns the table and stay null until its constructor body sets them; Set dereferences both, so it
// must not be called earlier.
struct LogiTableDevice final : zplat::v4l2::ControlDevice {
    std::map<uint32_t, ControlRange> controls;
    std::map<uint32_t, int32_t> values;
    std::vector<LogiWrite>* writes = nullptr;
    const uint32_t* now = nullptr;
    // The home unit's control capabilities (GET_INFO); errno of every request, 0 = answered.
    uint8_t homeInfo = 0x03;
    int unitError = 0;
    std::vector<LogiUnitRequest> unitRequests;
    // Where the camera stands after it went home by itself.
    std::map<uint32_t, int32_t> homePositions;

    std::optional<ControlRange> Query(uint32_t id) override {
        const auto it = controls.find(id);
        if (it == controls.end()) return std::nullopt;
        return it->second;
    }
    std::optional<int32_t> Get(uint32_t id) override {
        if (!controls.count(id)) return std::nullopt;
        // A control that is listed but was never written reads 0, because operator[] creates the
        // entry.
        return values[id];
    }
    bool Set(uint32_t id, int32_t value) override {
        // Recorded before the id is checked, so a refused write also counts in the tests' totals.
        writes->push_back({*now, id, value});
        if (!controls.count(id)) return false;
        values[id] = value;
        return true;
    }
    int UnitQuery(uint8_t unit, uint8_t selector, uint8_t query, std::vector<uint8_t>& data) override {
        // Recorded ahead of the error return, so a request that fails can still be counted, and
        // with a copy of data taken before GET_INFO overwrites its first byte.
        unitRequests.push_back({unit, selector, query, data});
        if (unitError) return unitError;
        if (query == UVC_GET_INFO && !data.empty()) data[0] = homeInfo;
        // A SET_CUR makes the camera move by itself: the new positions go straight into values,
        // not through Set, so writes shows only what the control itself sent.
        if (query == UVC_SET_CUR)
            for (const auto& [id, v] : homePositions) values[id] = v;
        return 0;
    }
};

// Reads the whole binary file. If it cannot be opened, the result is an empty vector rather than
// an error, which is why the descriptor test checks the size first.
std::vector<uint8_t> LogiRecordedDescriptors() {
    std::ifstream in(std::string(ZUMI_TEST_DATA_DIR) + "/v4l2/ptz/logitech-ptz/sys/bus/usb/devices/1-1/descriptors",
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The real control on the table device, with time replaced by a counter. Tasks the control
// schedules wait in pending until RunUntil reaches their due time, so delays cost no real time and
// come out the same on every run.
class VirtualLogitech : public ZumiCameraControlLogitech {
public:
    VirtualLogitech(std::map<uint32_t, ControlRange> controls, std::vector<uint8_t> descriptors,
                    std::function<void(LogiTableDevice&)> adjust)
        : ZumiCameraControlLogitech(MakeDevice(std::move(controls), adjust), {"046d", "0853"},
                                    std::move(descriptors)) {
        // MakeDevice runs while the base class is being built, before writes and now exist in this
        // object, so the pointers can only be handed to the device here.
        auto* d = static_cast<LogiTableDevice*>(device_.get());
        d->writes = &writes;
        d->now = &now;
    }
    // Static because it is called for a base class argument, when there is no object to call it on
    // yet.
    static std::unique_ptr<zplat::v4l2::ControlDevice> MakeDevice(std::map<uint32_t, ControlRange> controls,
                                                                  const std::function<void(LogiTableDevice&)>& adjust) {
        auto d = std::make_unique<LogiTableDevice>();
        d->controls = std::move(controls);
        // The adjustment is made before the control owns the device, so InitializeImpl already
        // sees it. An empty function tests false and is skipped.
        if (adjust) adjust(*d);
        return d;
    }
    // The cast holds because MakeDevice is the source of the device and creates this very type.
    LogiTableDevice& Table() { return *static_cast<LogiTableDevice*>(device_.get()); }
    int32_t CommandGap() const { return minCommandGapMs_; }
    uint32_t NowMs() const override { return now; }
    // Keyed by due time. A multimap keeps equal keys in insertion order, so tasks due at the same
    // millisecond run in the order they were scheduled.
    void Schedule(uint32_t delayMs, std::function<void()> task) override {
        pending.emplace(now + delayMs, std::move(task));
    }
    // Steps the clock from one due task to the next and leaves it at until. Tasks that running
    // tasks add are picked up in the same call if they fall due in time.
    void RunUntil(uint32_t until) {
        while (!pending.empty() && pending.begin()->first <= until) {
            // The task is taken out of the map before it runs, since it may schedule others; the
            // extracted node keeps it alive during the call.
            auto node = pending.extract(pending.begin());
            now = node.key();
            node.mapped()();
        }
        now = until;
    }

    uint32_t now = 1000;
    std::multimap<uint32_t, std::function<void()>> pending;
    std::vector<LogiWrite> writes;
};

// A camera with positions for all three axes and start/stop speeds for pan and tilt. Speeds of -1
// to 1 in steps of 1 can carry a direction or a stop, but no magnitude. Normalised pan 0.5 is
// 18000 on the position control.
const std::map<uint32_t, ControlRange> kLogitechPtz = {
    {V4L2_CID_PAN_ABSOLUTE, {-36000, 36000, 3600, 0}}, {V4L2_CID_TILT_ABSOLUTE, {-36000, 36000, 3600, 0}},
    {V4L2_CID_ZOOM_ABSOLUTE, {100, 500, 1, 100}},      {V4L2_CID_PAN_SPEED, {-1, 1, 1, 0}},
    {V4L2_CID_TILT_SPEED, {-1, 1, 1, 0}},
};

// Returns the control before InitializeImpl, so a test can check that call's result or change the
// table first.
std::shared_ptr<VirtualLogitech> MakeLogitech(std::map<uint32_t, ControlRange> controls = kLogitechPtz,
                                              std::vector<uint8_t> descriptors = LogiRecordedDescriptors(),
                                              std::function<void(LogiTableDevice&)> adjust = nullptr) {
    return ZumiCameraControl::Make<VirtualLogitech>(std::move(controls), std::move(descriptors), std::move(adjust));
}

// The start/stop speeds decide: a camera with just those is taken, while positions alone or zoom
// alone are refused. The expected command gap is 10 ms where the full table is present and 200 ms
// for the speed-only camera.
TEST(CameraControlLogitech, WhichCamerasItTakes) {
    struct Case {
        const char* name;
        std::map<uint32_t, ControlRange> controls;
        bool taken;
        int32_t gap;
    } cases[] = {
        {"pan, tilt, zoom and start/stop", kLogitechPtz, true, 10},
        {"pan and tilt by speed only, no zoom",
         {{V4L2_CID_PAN_SPEED, {-1, 1, 1, 0}}, {V4L2_CID_TILT_SPEED, {-1, 1, 1, 0}}},
         true,
         200},
        {"zoom only", {{V4L2_CID_ZOOM_ABSOLUTE, {100, 500, 1, 100}}}, false, 200},
        {"pan by positions alone",
         {{V4L2_CID_PAN_ABSOLUTE, {-36000, 36000, 3600, 0}}, {V4L2_CID_TILT_ABSOLUTE, {-36000, 36000, 3600, 0}}},
         false,
         10},
        {"nothing", {{V4L2_CID_BRIGHTNESS, {0, 255, 1, 128}}}, false, 10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = MakeLogitech(k.controls);
        EXPECT_EQ(c->InitializeImpl(), k.taken);
        // The gap is compared only for cameras that are taken, as a refused control is never used
        // to send commands.
        if (k.taken) {
            EXPECT_EQ(c->CommandGap(), k.gap);
        }
    }
    auto ptz = MakeLogitech();
    // Set up before InitializeImpl because the two capability messages are logged there.
    zumi_test::LogCapture log;
    ASSERT_TRUE(ptz->InitializeImpl());
    EXPECT_TRUE(ptz->pan.velocityNative && ptz->tilt.velocityNative);
    // The table offers zoom by position only, so the axis must not claim native speed.
    EXPECT_FALSE(ptz->zoom.velocityNative);
    EXPECT_TRUE(log.Has("ZumiDSCameraControlLogitech supports start stop pan"));
    EXPECT_TRUE(log.Has("ZumiDSCameraControlLogitech supports using default UVC api to control pan and tilt"));
}

TEST(CameraControlLogitech, StartStopSendsOnlyTheDirection) {
    auto c = MakeLogitech();
    ASSERT_TRUE(c->InitializeImpl());
    // Magnitudes are lost on the way to the device: 0.3 becomes 1 and -0.7 becomes -1. The second
    // call names pan alone, so tilt must keep running.
    c->VelocityImpl({{EPTZMotion::Pan, 0.3f}, {EPTZMotion::Tilt, -0.7f}});
    c->VelocityImpl({{EPTZMotion::Pan, 0.0f}});
    c->RunUntil(5000);
    // Two starts from the first call and one stop from the second; a tilt stop would show up as a
    // fourth write.
    ASSERT_EQ(c->writes.size(), 3u);
    EXPECT_EQ(c->writes[0].control, uint32_t(V4L2_CID_PAN_SPEED));
    EXPECT_EQ(c->writes[0].value, 1);
    EXPECT_EQ(c->writes[1].control, uint32_t(V4L2_CID_TILT_SPEED));
    EXPECT_EQ(c->writes[1].value, -1);
    EXPECT_EQ(c->writes[2].value, 0);
    // The stop is requested at the same virtual instant as the starts, yet it must go out 100 ms
    // after the tilt start instead of overtaking or replacing it.
    EXPECT_EQ(c->writes[2].at, c->writes[1].at + 100);
    EXPECT_FLOAT_EQ(c->pan.commandedSpeed, 0.3f) << "a stop keeps the last speed";
    EXPECT_FLOAT_EQ(c->pan.commandedDirection, 0.0f);
    EXPECT_FLOAT_EQ(c->tilt.commandedDirection, -1.0f);
}

TEST(CameraControlLogitech, HomeThroughTheExtensionUnitWritesOneRequestAndReadsPanAndTiltAgain) {
    // These are raw device values, which the range of 36000 either side turns into 7200 / 36000 =
    // 0.2 for pan and -3600 / 36000 = -0.1 for tilt.
    auto c = MakeLogitech(kLogitechPtz, LogiRecordedDescriptors(), [](LogiTableDevice& d) {
        d.homePositions = {{V4L2_CID_PAN_ABSOLUTE, 7200}, {V4L2_CID_TILT_ABSOLUTE, -3600}};
    });
    ASSERT_TRUE(c->InitializeImpl());
    ASSERT_TRUE(c->customHome);
    // Drops whatever was asked of the unit during initialisation, so that the count below covers
    // the home call alone.
    c->Table().unitRequests.clear();
    // A starting estimate away from the home position: 0.2 can then come only from reading the
    // device again.
    c->pan.position = 0.5f;
    c->HomeImpl();
    c->RunUntil(5000);
    ASSERT_EQ(c->Table().unitRequests.size(), 1u);
    const LogiUnitRequest& r = c->Table().unitRequests[0];
    EXPECT_EQ(r.unit, 9) << "the unit's id from the descriptors";
    EXPECT_EQ(r.selector, 2);
    EXPECT_EQ(r.query, UVC_SET_CUR);
    EXPECT_EQ(r.data, (std::vector<uint8_t>{3, 0, 0, 0}));
    EXPECT_TRUE(c->writes.empty()) << "no control write besides the unit's";
    EXPECT_FLOAT_EQ(c->pan.position, 0.2f);
    // The target has to follow the position read back; left elsewhere, it would ask for a move
    // away from home.
    EXPECT_FLOAT_EQ(c->pan.target, 0.2f);
    EXPECT_FLOAT_EQ(c->tilt.position, -0.1f);
}

// The first three cases find out during InitializeImpl that the unit cannot be used and leave
// customHome false. The last one passes that check and fails on the home request itself, so it
// covers the fallback inside HomeImpl.
TEST(CameraControlLogitech, WithoutAWorkingUnitHomeGoesTheDefaultWay) {
    struct Case {
        const char* name;
        std::vector<uint8_t> descriptors;
        std::function<void(LogiTableDevice&)> adjust;
        bool customHome;
    } cases[] = {
        {"no unit in the descriptors", {}, nullptr, false},
        {"the unit refuses SET_CUR", LogiRecordedDescriptors(), [](LogiTableDevice& d) { d.homeInfo = 0x01; }, false},
        {"the driver refuses the query", LogiRecordedDescriptors(), [](LogiTableDevice& d) { d.unitError = ENOENT; },
         false},
        {"the home write fails", LogiRecordedDescriptors(), nullptr, true},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = MakeLogitech(kLogitechPtz, k.descriptors, k.adjust);
        ASSERT_TRUE(c->InitializeImpl());
        EXPECT_EQ(c->customHome, k.customHome);
        // The error is switched on only after initialisation; set earlier, it would make the unit
        // look unusable and repeat the case above.
        if (k.customHome) c->Table().unitError = EIO;
        // All three starting values differ from the home position, so an axis that HomeImpl skips
        // would be noticed.
        c->pan.position = 0.5f;
        c->pan.target = 0.5f;
        c->zoom.position = 0.5f;
        zumi_test::LogCapture log;
        c->HomeImpl();
        c->RunUntil(5000);
        EXPECT_TRUE(log.Has("ZumiDSCameraControlLogitech::HomeImpl() default home"));
        // Zoom goes to its normalised 0 (all the way out, 100 of 100..500); pan and tilt, which
        // take positions, are left to the motion task through their targets.
        ASSERT_EQ(c->writes.size(), 1u);
        EXPECT_EQ(c->writes[0].control, uint32_t(V4L2_CID_ZOOM_ABSOLUTE));
        EXPECT_EQ(c->writes[0].value, 100);
        EXPECT_FLOAT_EQ(c->pan.target, 0.0f);
        EXPECT_FLOAT_EQ(c->tilt.target, 0.0f);
        EXPECT_FLOAT_EQ(c->zoom.target, 0.0f);
        // The estimate keeps its old value while the target is already 0, because no pan command
        // has been sent yet.
        EXPECT_FLOAT_EQ(c->pan.position, 0.5f);
    }
}

// Feeds the search with hand-built descriptor lists around the recorded unit: an interface
// descriptor of 9 bytes, then the 28 bytes of the unit, each list spoiled in one way except the
// last.
TEST(CameraControlLogitech, TheExtensionUnitIsFoundOnlyInTheVideoControlInterface) {
    const std::vector<uint8_t> recorded = LogiRecordedDescriptors();
    // Stops here if the recorded file was missing or cut short, since everything below is built
    // from its bytes.
    ASSERT_GT(recorded.size(), 100u);
    EXPECT_EQ(zplat::v4l2::FindExtensionUnit(recorded, WebcamExtensionUnit::kGuid), std::optional<uint8_t>(9));

    // The same unit descriptor after a video-streaming interface, with no video-control
    // interface before it, names no unit.
    const uint8_t head[] = {28, 0x24, UVC_VC_EXTENSION_UNIT, 9};
    // Locates the unit by its first four bytes: length, class-specific interface type, extension
    // unit subtype and unit id.
    const auto at = std::search(recorded.begin(), recorded.end(), std::begin(head), std::end(head));
    ASSERT_NE(at, recorded.end());
    const std::vector<uint8_t> unit(at, at + 28);
    ASSERT_EQ(unit[0], 28);
    ASSERT_EQ(unit[2], UVC_VC_EXTENSION_UNIT);
    // A standard interface descriptor of 9 bytes: type 4, interface 1, video class 0x0e, subclass
    // 0x02 for streaming. The accepted list differs in subclass 0x01, which marks the control
    // interface.
    std::vector<uint8_t> streaming = {9, 4, 1, 0, 0, 0x0e, 0x02, 0, 0};
    streaming.insert(streaming.end(), unit.begin(), unit.end());

    std::vector<uint8_t> control = {9, 4, 0, 0, 1, 0x0e, 0x01, 0, 0};
    std::vector<uint8_t> truncated = control;
    // One byte short: the unit still states a length of 28 but only 27 bytes follow, so accepting
    // it would mean reading past the end.
    truncated.insert(truncated.end(), unit.begin(), unit.end() - 1);
    std::vector<uint8_t> zeroLength = control;
    // A descriptor length of 0 gives a walk through the list nothing to advance by. The search
    // must end there, even though a complete unit comes right after.
    zeroLength.push_back(0);
    zeroLength.insert(zeroLength.end(), unit.begin(), unit.end());
    std::vector<uint8_t> otherCode = control;
    otherCode.insert(otherCode.end(), unit.begin(), unit.end());
    // Skips the 9 interface bytes and the unit's 4 leading bytes to reach the first byte of its
    // GUID. Flipping all bits is certain to change it.
    otherCode[9 + 4] ^= 0xff;
    std::vector<uint8_t> found = control;
    found.insert(found.end(), unit.begin(), unit.end());

    // bytes is a reference, so the vectors above have to stay alive and unchanged while the table
    // is in use.
    struct Case {
        const char* name;
        const std::vector<uint8_t>& bytes;
        std::optional<uint8_t> id;
    } cases[] = {
        {"streaming interface", streaming, std::nullopt}, {"truncated", truncated, std::nullopt},
        {"zero length", zeroLength, std::nullopt},        {"another code", otherCode, std::nullopt},
        {"control interface", found, uint8_t(9)},
    };
    for (const Case& k : cases)
        EXPECT_EQ(zplat::v4l2::FindExtensionUnit(k.bytes, WebcamExtensionUnit::kGuid), k.id) << k.name;
    // An empty list is valid input and names no unit.
    EXPECT_EQ(zplat::v4l2::FindExtensionUnit({}, WebcamExtensionUnit::kGuid), std::nullopt);
}

}  // namespace
